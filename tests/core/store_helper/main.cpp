// A second process for the store's tests: it takes a lock, creates a marker
// or stops in the middle of a write, reports on standard output, and waits
// on standard input for its cue.
//
//   lock <data> <udid>              hold the phone's write lock until input ends
//   memory-lock <data> <udid>       hold memory.lock until input ends
//   marker <data> <udid> <backup>   after a "go" line, try to create the marker
//   remember <data> <udid> <id>     after a "go" line, remember a web clip
//                                   named <id> in the phone's memory
//   crash-write <path> <text>       stop for good between the flushed temporary
//                                   file and the rename; the test kills it
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "core/device_memory.h"
#include "core/model.h"
#include "core/pending_write.h"
#include "core/store.h"
#include "core/store_internal.h"

namespace {

void say(std::string_view line) {
  std::cout << line << '\n' << std::flush;
}

void wait_for_end_of_input() {
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

int hold(const core::StoreResult<core::DeviceLock>& lock) {
  if (!lock) {
    say(lock.error().kind == core::StoreError::Kind::busy ? "busy" : "error " + lock.error().text());
    return 1;
  }
  say("locked");
  wait_for_end_of_input();
  return 0;
}

int hold_memory_lock(const std::filesystem::path& data, std::string_view udid) {
  auto folder = core::device_folder(data, udid);
  if (!folder) {
    say("error " + folder.error().text());
    return 1;
  }
  auto fd = core::store_internal::open_lock(*folder / "memory.lock", base::LockWait::wait);
  if (!fd) {
    say("error " + fd.error().message());
    return 1;
  }
  say("locked");
  wait_for_end_of_input();
  return 0;
}

int race_marker(const std::filesystem::path& data, std::string udid, std::string backup) {
  say("ready");
  std::string line;
  if (!std::getline(std::cin, line) || line != "go") return 2;
  const core::PendingWrite marker{std::move(udid), "2026-03-01T09:30:00Z", "apply", std::move(backup), "b", "t"};
  auto r = core::create_pending_write(data, marker);
  if (r) say("created");
  else if (r.error().kind == core::StoreError::Kind::pending_exists) say("exists");
  else say("error " + r.error().text());
  return 0;
}

int remember_clip(const std::filesystem::path& data, std::string_view udid, const std::string& id) {
  say("ready");
  std::string line;
  if (!std::getline(std::cin, line) || line != "go") return 2;
  core::Layout layout;
  layout.pages.push_back({core::Item{core::ItemKind::web_clip, id,
                                     plist::Value(plist::Dictionary{{"displayName", plist::Value(id)}}), {}, {}}});
  // Long enough that a busy machine never turns the test into a timing test.
  auto r = core::update_device_memory(data, udid, layout, std::chrono::minutes(1));
  say(r ? "remembered" : "error " + r.error().text());
  return 0;
}

int crash_write(const std::filesystem::path& path, const std::string& text) {
  core::store_internal::ScopedFaultHook hook(
      [](core::store_internal::StoreStep step, const std::filesystem::path&) -> std::optional<std::error_code> {
        if (step == core::store_internal::StoreStep::rename) {
          say("ready");
          for (;;) ::pause();
        }
        return std::nullopt;
      });
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["text"] = text;
  auto r = core::write_json(path, record);
  say(r ? "written" : "error " + r.error().text());
  return 1;  // never reached when the test kills it as it should
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "lock" && argc == 4) return hold(core::lock_device(argv[2], argv[3]));
  if (command == "memory-lock" && argc == 4) return hold_memory_lock(argv[2], argv[3]);
  if (command == "marker" && argc == 5) return race_marker(argv[2], argv[3], argv[4]);
  if (command == "remember" && argc == 5) return remember_clip(argv[2], argv[3], argv[4]);
  if (command == "crash-write" && argc == 4) return crash_write(argv[2], argv[3]);
  std::cerr << "usage: store_helper lock|memory-lock|marker|remember|crash-write ...\n";
  return 2;
}
