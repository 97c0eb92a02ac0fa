/*
 * Remembers, per device, details of widgets, web clips and Safari web apps seen in its layouts,
 * and keeps them in a JSON file in the device's folder. An update takes the folder's lock, reads
 * the file, merges the layout in and writes the file back only if something changed. The lock
 * spans the whole read and rewrite, so two updates cannot lose each other's entries. A damaged
 * file is moved aside and reported in a note instead of failing the update, while other read
 * errors are returned.
 */
#include "core/device_memory.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "base/result.h"
#include "base/time.h"
#include "core/model.h"
#include "core/store_internal.h"

namespace core {

using namespace store_internal;

namespace {

using base::JsonNode;
using base::JsonResult;

// Pauses between tries of memory.lock: short at first, since the holder
// only reads and rewrites a small file, growing so a long wait does not spin.
constexpr std::chrono::milliseconds first_pause{1};
// Doubling from 1 ms gives 1, 2, 4, 8, 16 and then 25 for every later pause.
constexpr std::chrono::milliseconds longest_pause{25};

// An absent name or url is left out rather than written as null; read_clip takes both forms as
// absent.
nlohmann::ordered_json clip_json(const RememberedWebClip& clip) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (clip.name) out["name"] = *clip.name;
  if (clip.url) out["url"] = *clip.url;
  return out;
}

JsonResult<std::optional<std::string>> optional_text(const JsonNode& node) {
  if (node.is_null()) return std::optional<std::string>();
  return std::optional<std::string>(TRY(base::read_json_string(node)));
}

// Both fields may be missing and unknown ones are skipped, so an empty object is a valid clip.
JsonResult<RememberedWebClip> read_clip(const JsonNode& node) {
  static constexpr base::JsonField fields[] = {{"name", false}, {"url", false}};
  RememberedWebClip clip;
  TRY_VOID(base::read_json_fields(node, "struct RememberedWebClip", fields, base::UnknownFields::skip,
                                  [&](std::size_t field, const JsonNode& value) -> JsonResult<void> {
                                    (field == 0 ? clip.name : clip.url) = TRY(optional_text(value));
                                    return {};
                                  }));
  return clip;
}

// The first member that `read` rejects fails the whole map. Should a key occur twice among the
// members, the later one wins.
template <class T, class Read>
JsonResult<std::map<std::string, T>> read_map(const JsonNode& node, Read read) {
  if (!node.is_object()) return std::unexpected(base::invalid_type(node, "a map"));
  std::map<std::string, T> out;
  for (const auto& member : node.members) out[member.key] = TRY(read(member.value));
  return out;
}

// Sets map[id] to `value`; true when that changed it.
template <class Map, class T>
bool remember(Map& map, const std::string& id, T value) {
  // `value` is passed as a copy because it is still needed for the comparison when the id is
  // already there.
  auto [it, inserted] = map.try_emplace(id, value);
  if (inserted) return true;
  if (it->second == value) return false;
  it->second = std::move(value);
  return true;
}

// Moves a damaged memory.json aside under a name no other file has, so
// nothing is lost and the memory can start again.
StoreResult<std::filesystem::path> keep_damaged(const std::filesystem::path& path) {
  std::string stamp;
  for (char c : base::now_date())
    if (c != '-' && c != ':') stamp += c;
  const auto folder = path.parent_path();
  // The first try has no number, later ones end in "-2", "-3" and so on.
  for (std::uint64_t n = 1;; ++n) {
    auto kept = folder / ("memory-damaged-" + stamp + (n == 1 ? "" : "-" + std::to_string(n)) + ".json");
    // Linking fails when the name is taken, where a plain rename could replace an earlier damaged
    // file.
    auto linked = link_file(path, kept);
    if (!linked) {
      if (linked.error() == std::errc::file_exists) continue;
      return std::unexpected(StoreError::io(kept, linked.error()));
    }
    // The old name goes only after the new one exists, so a failure in between leaves the content
    // under at least one name.
    if (auto r = remove_file(path); !r) return std::unexpected(StoreError::io(path, r.error()));
    TRY_VOID(sync_folder(folder));
    return kept;
  }
}

// The update itself; the caller holds memory.lock.
StoreResult<MemoryUpdate> update_locked(const std::filesystem::path& path, const Layout& layout) {
  // Starts empty and stays so when there is no file yet or the file is damaged.
  MemoryUpdate update;
  bool can_save = true;
  auto stored = read_device_memory(path);
  if (stored) {
    if (*stored) update.memory = std::move(**stored);
  } else if (stored.error().kind == StoreError::Kind::format) {
    const std::string damage = stored.error().message;
    auto kept = keep_damaged(path);
    if (kept) {
      update.note = fmt::format(
          "The device memory {} could not be read ({}); it was kept as {} and the memory starts again empty.",
          path.string(), damage, kept->filename().string());
    } else {
      // Leave the damaged file where it is rather than write over it.
      can_save = false;
      update.note = fmt::format(
          "The device memory {} could not be read ({}) nor moved aside ({}); it is not updated until the file is "
          "repaired or removed.",
          path.string(), damage, kept.error().text());
    }
  } else {
    // An I/O error says nothing about the content, so the file is neither moved nor replaced.
    return std::unexpected(stored.error());
  }
  // The merge stands first so that the returned memory includes this layout even when it cannot be
  // saved. An unchanged memory causes no write.
  if (remember_from_layout(update.memory, layout) && can_save) TRY_VOID(write_device_memory(path, update.memory));
  return update;
}

}  // namespace

nlohmann::ordered_json to_json(const DeviceMemory& memory) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // ordered_json keeps its members in a vector, so adding a key can move the others. Each
  // reference is therefore filled before the next key is added.
  auto& widgets = out["widget_element_ids"] = nlohmann::ordered_json::object();
  for (const auto& [id, element] : memory.widget_element_ids) widgets[id] = element;
  auto& clips = out["web_clips"] = nlohmann::ordered_json::object();
  for (const auto& [id, clip] : memory.web_clips) clips[id] = clip_json(clip);
  auto& apps = out["web_apps"] = nlohmann::ordered_json::object();
  for (const auto& [id, clip] : memory.web_apps) apps[id] = clip_json(clip);
  return out;
}

// A missing map stays empty, so a file with only some of the three still reads.
JsonResult<DeviceMemory> read_device_memory_json(const JsonNode& node) {
  static constexpr base::JsonField fields[] = {
      {"widget_element_ids", false}, {"web_clips", false}, {"web_apps", false}};
  DeviceMemory memory;
  TRY_VOID(base::read_json_fields(
      node, "struct DeviceMemory", fields, base::UnknownFields::skip,
      [&](std::size_t field, const JsonNode& value) -> JsonResult<void> {
        // The case numbers are positions in `fields`; reordering one means reordering the other.
        switch (field) {
          case 0:
            memory.widget_element_ids =
                TRY(read_map<std::string>(value, [](const JsonNode& n) { return base::read_json_string(n); }));
            return {};
          case 1: memory.web_clips = TRY(read_map<RememberedWebClip>(value, read_clip)); return {};
          default: memory.web_apps = TRY(read_map<RememberedWebClip>(value, read_clip)); return {};
        }
      }));
  return memory;
}

// Keeps three outcomes apart for update_locked: no file is an empty optional, unreadable content a
// format error, and a failed read the error of read_whole_file.
StoreResult<std::optional<DeviceMemory>> read_device_memory(const std::filesystem::path& path) {
  const auto text = TRY(read_whole_file(path));
  if (!text) return std::optional<DeviceMemory>();
  const auto node = TRY(parse_store_json(path, *text));
  // Not unwrapped with TRY, since the JSON error needs the path and text to become a StoreError.
  auto memory = read_device_memory_json(node);
  if (!memory) return std::unexpected(format_error(path, memory.error(), *text));
  return std::optional<DeviceMemory>(std::move(*memory));
}

StoreResult<void> write_device_memory(const std::filesystem::path& path, const DeviceMemory& memory) {
  return write_json(path, to_json(memory));
}

// Adds and replaces but never removes: an item gone from the layout keeps its entry. True when any
// entry was new or different.
bool remember_from_layout(DeviceMemory& memory, const Layout& layout) {
  bool changed = false;
  for (const auto& placed : items_with_places(layout)) {
    const Item& item = *placed.item;
    switch (item.kind) {
      case ItemKind::widget:
        // A widget without a selected element leaves what was remembered for it untouched.
        if (auto element = selected_element_id(item))
          changed |= remember(memory.widget_element_ids, item.id, std::string(*element));
        break;
      case ItemKind::web_clip: {
        // The clip is compared and replaced as a whole, so one without "webClipURL" is stored
        // without a url even if an earlier one had it.
        RememberedWebClip clip{item_display_name(item), std::nullopt};
        if (auto url = raw_text(item, "webClipURL")) clip.url = std::string(*url);
        changed |= remember(memory.web_clips, item.id, std::move(clip));
        break;
      }
      case ItemKind::app:
        // Ordinary apps are not remembered.
        if (is_safari_web_app(item))
          changed |= remember(memory.web_apps, item.id, RememberedWebClip{item_display_name(item), std::nullopt});
        break;
      default: break;
    }
  }
  return changed;
}

// Makes one try without waiting. An empty optional means that another holder has the lock and
// nothing was read or written.
StoreResult<std::optional<MemoryUpdate>> try_update_device_memory(const std::filesystem::path& data_folder,
                                                                  std::string_view udid, const Layout& layout) {
  const auto folder = TRY(device_folder(data_folder, udid));
  const auto lock_path = folder / "memory.lock";
  auto lock = open_lock(lock_path, base::LockWait::no_wait);
  if (!lock) {
    if (base::is_lock_held(lock.error())) return std::optional<MemoryUpdate>();
    return std::unexpected(StoreError::io(lock_path, lock.error()));
  }
  // The lock is released when `lock` closes, whatever the update's result.
  return std::optional<MemoryUpdate>(TRY(update_locked(folder / "memory.json", layout)));
}

// Blocks the calling thread while it waits. The first try comes before any look at the clock, so a
// `max_wait` of zero still makes one.
StoreResult<MemoryUpdate> update_device_memory(const std::filesystem::path& data_folder, std::string_view udid,
                                               const Layout& layout, std::chrono::milliseconds max_wait) {
  const auto deadline = base::MonoClock::now() + max_wait;
  auto pause = first_pause;
  for (;;) {
    // Only a held lock is retried; any other error ends the wait at once.
    auto update = TRY(try_update_device_memory(data_folder, udid, layout));
    if (update) return std::move(*update);
    const auto now = base::MonoClock::now();
    if (now >= deadline) return std::unexpected(StoreError::memory_busy());
    // The pause is cut to the time left, so a last try falls at about the deadline. With 10 ms and
    // instant tries the pauses are 1, 2, 4 and 3.
    std::this_thread::sleep_for(std::min<base::MonoClock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, longest_pause);
  }
}

}  // namespace core
