// How the demo phone takes in a new icon state, the way a phone does:
// entries are stored in the phone's own form, empty pages are dropped, and
// apps and web clips that the write left out come back on new pages.

#include "core/fake_internal.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "core/grid.h"
#include "core/model.h"
#include "core/payload.h"
#include "core/reconcile.h"
#include "plist/codec.h"

namespace core::fake_detail {
namespace {

using Kind = WriteBehaviour::Kind;

// Finds the first installed app with this bundle id that also has a name; one without a name is
// passed over, and null tells the caller to leave displayName out. The pointer leads into
// installed_apps, so it holds only until that vector changes.
const InstalledApp* named_app(const FakePhoneState& state, std::string_view bundle_id) {
  for (const InstalledApp& app : state.installed_apps)
    if (app.bundle_id == bundle_id && app.name) return &app;
  return nullptr;
}

// Declared ahead because this function and store_folder_pages call each other, one level of folder
// at a time.
plist::Value store_entry_at(const FakePhoneState& state, const plist::Value& entry, std::size_t depth);

// A folder's pages as the phone keeps them: only non-empty arrays, each
// with its entries stored.
plist::Array store_folder_pages(const FakePhoneState& state, const plist::Array& pages, std::size_t depth) {
  plist::Array kept;
  for (const plist::Value& page : pages) {
    const plist::Array* entries = page.as_array();
    // A folder page that is not an array is dropped like an empty one, whereas such a page at the
    // top level makes apply_sent refuse the whole write.
    if (!entries || entries->empty()) continue;
    plist::Array stored;
    stored.reserve(entries->size());
    for (const plist::Value& entry : *entries) stored.push_back(store_entry_at(state, entry, depth + 1));
    kept.push_back(std::move(stored));
  }
  return kept;
}

// depth counts the folders around the entry: 0 in the Dock or on a page, 1 inside a folder there.
// A value that is neither a string nor a dictionary comes back unchanged.
plist::Value store_entry_at(const FakePhoneState& state, const plist::Value& entry, std::size_t depth) {
  if (const std::string* bare = entry.as_string()) {
    plist::Dictionary app;
    app.set("bundleIdentifier", *bare);
    app.set("displayIdentifier", *bare);
    if (const InstalledApp* installed = named_app(state, *bare)) app.set("displayName", *installed->name);
    return app;
  }
  const plist::Dictionary* original = entry.as_dict();
  if (!original) return entry;

  // Works on a copy, since the entry belongs to the caller and the write must stay as it was sent.
  plist::Dictionary dict = *original;
  const ItemKind kind = icon_item_kind(dict);
  // The suffix is the number of writes received, this one included, because receive_icon_state
  // records the write first. In the third write the id "A" becomes "A-w3"; sent back in the
  // fourth, it becomes "A-w3-w4".
  if (state.renumber_widgets && (kind == ItemKind::widget || kind == ItemKind::stack)) {
    if (const std::string* id = dict.find_string("displayIdentifier"))
      dict.set("displayIdentifier", fmt::format("{}-w{}", *id, state.received.size()));
  }
  switch (kind) {
    case ItemKind::app:
      // A displayName that was sent is kept, even if it differs from the installed app's name.
      if (!dict.contains("displayName")) {
        const std::string* key = dict.find_string("bundleIdentifier");
        if (!key) key = dict.find_string("displayIdentifier");
        if (key) {
          if (const InstalledApp* installed = named_app(state, *key)) dict.set("displayName", *installed->name);
        }
      }
      break;
    case ItemKind::folder:
      // Folders deeper than the model reads are kept as they came.
      if (depth < max_folder_depth) {
        // The dereference relies on icon_item_kind calling an entry a folder only when iconLists
        // is an array. The new pages are built completely before set replaces the array they are
        // read from.
        plist::Array pages = store_folder_pages(state, *dict.find_array("iconLists"), depth);
        dict.set("iconLists", std::move(pages));
      }
      break;
    case ItemKind::widget:
      if (const plist::Value* unique = dict.find("uniqueIdentifier")) {
        // Copied before the remove, because unique points into the dictionary and would dangle
        // after it.
        plist::Value element = *unique;
        dict.remove("uniqueIdentifier");
        dict.set("userSelectedElementIdentifier", std::move(element));
      } else {
        // Without a uniqueIdentifier the phone keeps no element choice, so a widget sent back just
        // as it was read, with only userSelectedElementIdentifier, loses it.
        dict.remove("userSelectedElementIdentifier");
      }
      break;
    default:
      break;
  }
  return dict;
}

// The Dock, the pages and the ignored bundle ids of a write, in either form.
struct Sent {
  // Borrowed, like the pages: both point into the icon state given to read_sent, which must
  // outlive this. After a successful read_sent the dock is not null.
  const plist::Array* dock = nullptr;
  std::vector<const plist::Value*> pages;
  std::unordered_set<std::string> ignored;
};

// The list form needs an array as its first element and carries no ignored ids. The dictionary
// form may leave out any of its three keys; a missing buttonBar means an empty Dock. Pages are not
// checked here but in apply_sent.
std::optional<Sent> read_sent(const plist::Value& icon_state) {
  // Static because the result may keep a pointer to it after the return.
  static const plist::Array empty;
  Sent sent;
  if (const plist::Array* list = icon_state.as_array()) {
    if (list->empty() || !(*list)[0].is_array()) return std::nullopt;
    sent.dock = (*list)[0].as_array();
    for (std::size_t i = 1; i < list->size(); ++i) sent.pages.push_back(&(*list)[i]);
    return sent;
  }
  const plist::Dictionary* dict = icon_state.as_dict();
  if (!dict) return std::nullopt;
  sent.dock = dict->find_array("buttonBar");
  if (!sent.dock) sent.dock = &empty;
  if (const plist::Array* pages = dict->find_array("iconLists"))
    for (const plist::Value& page : *pages) sent.pages.push_back(&page);
  if (const plist::Array* ignored = dict->find_array("ignored"))
    for (const plist::Value& id : *ignored)
      if (const std::string* text = id.as_string()) sent.ignored.insert(*text);
  return sent;
}

// Needs at least two entries; callers check the size first.
void swap_first_two(plist::Array& entries) { std::swap(entries[0], entries[1]); }

// The new list-form icon state that applying `sent` gives, or none when the
// write cannot be applied (the phone then keeps its layout).
std::optional<plist::Value> apply_sent(const FakePhoneState& state, const Sent& sent, Kind behaviour) {
  plist::Array result;
  plist::Array dock;
  for (const plist::Value& entry : *sent.dock) dock.push_back(store_entry_at(state, entry, 0));
  result.push_back(std::move(dock));
  for (const plist::Value* page : sent.pages) {
    const plist::Array* entries = page->as_array();
    if (!entries) return std::nullopt;
    if (entries->empty()) continue;
    plist::Array stored;
    for (const plist::Value& entry : *entries) stored.push_back(store_entry_at(state, entry, 0));
    result.push_back(std::move(stored));
  }

  // Parsed from a copy, since result still grows by the restored pages. Reading the stored form
  // back shows what the write placed, folder contents included, and a layout that does not parse
  // is refused.
  auto layout = parse_icon_state(plist::Value(result));
  if (!layout) return std::nullopt;
  std::unordered_set<std::string> placed;
  // Both ids are kept because the checks below look up apps by bundle id and web clips by
  // displayIdentifier.
  for (const PlacedItem& placed_item : items_with_places(*layout)) {
    placed.insert(placed_item.item->id);
    if (auto bundle = app_bundle_id(*placed_item.item)) placed.insert(std::string(*bundle));
  }
  auto left_out = [&](const std::string& id) { return !placed.contains(id) && !sent.ignored.contains(id); };

  std::vector<plist::Value> restored;
  // Left-out apps come first, in installed order, then web clips in the order of their ids. A bare
  // bundle id passed to store_entry_at becomes a full app dictionary with its name.
  for (const InstalledApp& app : state.installed_apps)
    if (!app.hidden && left_out(app.bundle_id)) restored.push_back(store_entry_at(state, app.bundle_id, 0));
  for (const auto& [id, clip] : state.remembered_web_clips)
    if (left_out(id)) restored.push_back(clip);

  const Grid grid = grid_metrics(state.metrics, state.device.device_class);
  // With 4 columns and 6 rows a page takes 24, so 30 restored entries give one page of 24 and one
  // of 6. The minimum of 1 keeps the loop advancing.
  const std::size_t per_page = std::max<std::size_t>(1, std::size_t{grid.columns} * grid.rows);
  for (std::size_t at = 0; at < restored.size(); at += per_page) {
    const std::size_t end = std::min(restored.size(), at + per_page);
    result.push_back(plist::Array(restored.begin() + static_cast<std::ptrdiff_t>(at),
                                  restored.begin() + static_cast<std::ptrdiff_t>(end)));
  }

  if (behaviour == Kind::land_wrongly) {
    // Starts after the Dock and swaps on the first page with two or more entries, restored pages
    // included. If there is none, the write lands unchanged.
    for (std::size_t i = 1; i < result.size(); ++i) {
      plist::Array* page = result[i].as_array_mut();
      if (page->size() > 1) {
        swap_first_two(*page);
        break;
      }
    }
  }
  return plist::Value(std::move(result));
}

void remember_clips_in(FakePhoneState& state, const plist::Array& entries, std::size_t depth) {
  for (const plist::Value& entry : entries) {
    const plist::Dictionary* dict = entry.as_dict();
    if (!dict) continue;
    if (icon_item_kind(*dict) == ItemKind::web_clip) {
      // A clip seen again replaces the remembered one, so a restored clip has its latest content.
      if (const std::string* id = dict->find_string("displayIdentifier")) state.remembered_web_clips[*id] = *dict;
    }
    // Entries at the depth limit are still looked at, but not what lies inside them.
    if (depth >= max_folder_depth) continue;
    if (const plist::Array* pages = dict->find_array("iconLists"))
      for (const plist::Value& page : *pages)
        if (const plist::Array* inner = page.as_array()) remember_clips_in(state, *inner, depth + 1);
  }
}

// Every layout a write brings goes through here, so that its web clips are remembered and can be
// restored when a later write leaves them out.
void show(FakePhoneState& state, plist::Value icon_state) {
  state.icon_state = std::move(icon_state);
  remember_web_clips(state);
}

}  // namespace

plist::Value store_entry(const FakePhoneState& state, const plist::Value& entry) {
  return store_entry_at(state, entry, 0);
}

void remember_web_clips(FakePhoneState& state) {
  const plist::Array* lists = state.icon_state.as_array();
  if (!lists) return;
  for (const plist::Value& list : *lists)
    if (const plist::Array* entries = list.as_array()) remember_clips_in(state, *entries, 0);
}

void count_down_landing(FakePhoneState& state) {
  if (!state.pending_landing) return;
  PendingLanding& landing = *state.pending_landing;
  // With 2 reads left, the first call leaves 1 and the old layout stays; the second reaches 0 and
  // the new layout shows.
  if (landing.reads_left > 0) --landing.reads_left;
  if (landing.reads_left > 0) return;
  // Moved out before the reset, which destroys what landing refers to.
  plist::Value landed = std::move(landing.icon_state);
  state.pending_landing.reset();
  show(state, std::move(landed));
}

// The order matters: the write is recorded before widget ids are derived from the count, and
// waiting apps are installed before it is applied, so a new app that the write lacks appears on a
// restored page at once.
SetIconStateReply receive_icon_state(FakePhoneState& state, const plist::Value& icon_state) {
  state.received.push_back(icon_state);
  state.installed_apps.insert(state.installed_apps.end(), std::make_move_iterator(state.apps_to_install.begin()),
                              std::make_move_iterator(state.apps_to_install.end()));
  state.apps_to_install.clear();

  WriteBehaviour behaviour = WriteBehaviour::apply();
  // A behaviour is used up by each write that gets here, even one that is then not applied because
  // the phone is locked or refuses writes.
  if (!state.behaviours.empty()) {
    behaviour = state.behaviours.front();
    state.behaviours.pop_front();
  }

  if (behaviour.kind == Kind::disturb) {
    if (plist::Array* lists = state.icon_state.as_array_mut(); lists && !lists->empty()) {
      // The last list is the Dock when there are no pages.
      plist::Array* last = lists->back().as_array_mut();
      if (last && last->size() > 1) swap_first_two(*last);
    }
  } else if (behaviour.kind != Kind::ignore && !state.refuse_writes && !state.locked &&
             !(state.ignore_fractional_dates && has_subsecond_dates(icon_state))) {
    // A write that cannot be read or applied leaves the layout alone and does not change the
    // answer, so the sender can tell only by reading back.
    if (auto sent = read_sent(icon_state)) {
      if (auto applied = apply_sent(state, *sent, behaviour.kind)) {
        if (behaviour.kind == Kind::land_after_reads && behaviour.reads > 0) {
          // Replaces an earlier landing that is still waiting, so at most one is pending.
          state.pending_landing = PendingLanding{std::move(*applied), behaviour.reads};
        } else {
          // A later write that shows at once supersedes one still waiting
          // to land; letting the older one land afterwards would undo it.
          state.pending_landing.reset();
          show(state, std::move(*applied));
        }
      }
    }
  }

  SetIconStateReply answer;
  if (state.withhold_reply) {
    answer.ending = ReplyEnding::no_reply;
    return answer;
  }
  answer.ending = ReplyEnding::replied;
  // Without a scripted reply the exchange still counts as replied, with nothing in it. Only a
  // string under "Error" at the top of a dictionary reply sets the error.
  if (state.reply) {
    answer.reply = plist::write_binary(*state.reply);
    if (const plist::Dictionary* dict = state.reply->as_dict())
      if (const std::string* error = dict->find_string("Error")) answer.error = *error;
  }
  return answer;
}

}  // namespace core::fake_detail
