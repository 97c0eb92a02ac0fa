// Putting one layout on the phone and finding out what the phone then shows.

#include <fmt/format.h>

#include <set>
#include <utility>

#include "base/result.h"
#include "core/clock_within.h"
#include "core/engine_internal.h"
#include "core/fingerprint.h"
#include "core/payload.h"
#include "core/reconcile.h"

namespace core::engine_detail {
namespace {

namespace asio = boost::asio;

// What the target places, for the App Library list.
struct Placed {
  // Bundle ids, item ids and display identifiers of every item, and app ids
  // found inside unknown entries: an installed app with one of these is on
  // the Home Screen.
  std::set<std::string> apps;
  // Item ids and display identifiers, and ids inside unknown entries: a
  // remembered web clip or web app with one of these is on the Home Screen.
  std::set<std::string> entries;
};

Placed placed_in(const Layout& target) {
  Placed placed;
  for (const PlacedItem& p : items_with_places(target)) {
    const Item& item = *p.item;
    placed.entries.insert(item.id);
    if (auto display = display_identifier(item)) placed.entries.emplace(*display);
    if (item.kind == ItemKind::unknown) collect_folder_app_ids(item.raw, placed.entries);
  }
  placed.apps = placed.entries;
  for (const PlacedItem& p : items_with_places(target))
    if (auto bundle = app_bundle_id(*p.item)) placed.apps.emplace(*bundle);
  return placed;
}

// One read-back try: a fresh connection, the icon state, parsed. The
// session is closed when the try ends.
asio::awaitable<EngineResult<Layout>> read_back_once(const Engine& engine, ListedDevice device) {
  CO_TRY(auto connected, co_await connect_and_identify(engine, std::move(device)));
  auto icon_state = co_await connected.session->icon_state();
  if (!icon_state) co_return std::unexpected(EngineError::device(std::move(icon_state).error()));
  auto layout = parse_icon_state(*icon_state);
  if (!layout) co_return std::unexpected(EngineError::payload(std::move(layout).error()));
  co_return std::move(*layout);
}

}  // namespace

std::vector<std::string> app_library_list(const Layout& target, const std::vector<InstalledApp>& installed_apps,
                                          const DeviceMemory& memory) {
  const Placed placed = placed_in(target);
  std::set<std::string> library;
  for (const InstalledApp& app : installed_apps)
    if (!placed.apps.contains(app.bundle_id)) library.insert(app.bundle_id);
  for (const auto& [id, clip] : memory.web_clips)
    if (!placed.entries.contains(id)) library.insert(id);
  for (const auto& [id, clip] : memory.web_apps)
    if (!placed.entries.contains(id)) library.insert(id);
  return {library.begin(), library.end()};
}

plist::Value send_icon_state(const Layout& target, const std::vector<InstalledApp>& installed_apps,
                             const DeviceMemory& memory) {
  const ElementIds element_ids(memory.widget_element_ids.begin(), memory.widget_element_ids.end());
  plist::Array dock;
  for (const Item& item : target.dock) dock.push_back(encode_item(item, element_ids));
  plist::Array ignored;
  for (std::string& id : app_library_list(target, installed_apps, memory)) ignored.push_back(std::move(id));
  plist::Value state = plist::Dictionary{
      {"buttonBar", std::move(dock)},
      {"iconLists", encode_page(target, element_ids)},
      {"ignored", std::move(ignored)},
  };
  // Phones ignore an icon state whose dates carry fractions of a second.
  truncate_dates(state);
  return state;
}

asio::awaitable<ReadBackResult> send_layout_and_check(const Engine& engine, StepLog& trace, std::string prefix,
                                                      ListedDevice device, std::unique_ptr<Session> session,
                                                      const std::vector<InstalledApp>& installed_apps,
                                                      const DeviceMemory& memory, const Layout& target,
                                                      const Layout& previous) {
  const EngineSettings& settings = engine.settings();
  Clock& clock = engine.clock();
  ReadBackResult out{ReadBackResult::Unread{}, std::nullopt, std::nullopt};

  // <prefix>_payload.
  Instant began = clock.now();
  plist::Value payload = send_icon_state(target, installed_apps, memory);
  const plist::Dictionary& dict = *payload.as_dict();
  const std::size_t pages = dict.find_array("iconLists")->size();
  const std::size_t library = dict.find_array("ignored")->size();
  trace.record(prefix + "_payload", began, true,
               fmt::format("{} pages, {} apps and clips in the App Library", pages, library));

  // <prefix>_send, under the send limit. Whatever happens the phone is read back:
  // a failed or unfinished send may still have reached it. A session that
  // already knows its way to the phone is gone sends nothing, so there is
  // nothing to read back.
  began = clock.now();
  if (session->closed()) {
    trace.record(prefix + "_send", began, false, "the connection to the phone was lost before the send; nothing was sent");
    out.result = ReadBackResult::NotSent{};
    co_return out;
  }
  std::optional<DeviceResult<SetIconStateReply>> sent =
      co_await within(clock, settings.send_limit,
                      as_optional(session->set_icon_state(std::move(payload), settings.reply_wait)), std::nullopt);
  session.reset();
  if (!sent) {
    out.send_error = "the send did not finish in time";
    trace.record(prefix + "_send", began, false, "the send did not finish in time; checking the phone anyway");
  } else if (!*sent) {
    out.send_error = sent->error().text();
    const device::DeviceError::Kind kind = sent->error().kind();
    out.connection_lost = kind == device::DeviceError::Kind::disconnected || kind == device::DeviceError::Kind::io;
    trace.record(prefix + "_send", began, false,
                 fmt::format("the send reported an error ({}); checking the phone anyway", *out.send_error));
  } else if (const SetIconStateReply& reply = **sent; reply.error) {
    out.reply_error = *reply.error;
    trace.record(prefix + "_send", began, false, fmt::format("sent; the device replied with an error: {}", *reply.error));
  } else {
    switch (reply.ending) {
      case ReplyEnding::no_reply: trace.record(prefix + "_send", began, true, "sent; no reply (normal)"); break;
      case ReplyEnding::closed:
        trace.record(prefix + "_send", began, true, "sent; the device closed the connection");
        break;
      case ReplyEnding::lost:
        out.connection_lost = true;
        trace.record(prefix + "_send", began, true, "sent; the connection was lost before the device answered");
        break;
      case ReplyEnding::replied:
        trace.record(prefix + "_send", began, true,
                     fmt::format("sent; the device replied ({} bytes)", reply.reply ? reply.reply->size() : 0));
        break;
    }
  }

  // <prefix>_readback_N, each only while it can still end by the deadline.
  const Instant send_ended = clock.now();
  std::optional<Layout> last_read;
  std::size_t number = 0;
  for (const Duration delay : settings.readback_delays) {
    ++number;
    if (elapsed(send_ended, clock.now()) + delay + settings.readback_allowance > settings.write_deadline) break;
    co_await clock.sleep(delay);
    began = clock.now();
    std::optional<EngineResult<Layout>> got =
        co_await within(clock, settings.readback_allowance, as_optional(read_back_once(engine, device)), std::nullopt);
    const std::string name = fmt::format("{}_readback_{}", prefix, number);
    if (!got) {
      last_read.reset();
      trace.record(name, began, false, "timed out");
    } else if (!*got) {
      last_read.reset();
      trace.record(name, began, false, got->error().text());
    } else if (layouts_equal(**got, target)) {
      trace.record(name, began, true, "shows the planned layout");
      out.result = ReadBackResult::Landed{};
      co_return out;
    } else {
      const bool previous_layout = layouts_equal(**got, previous);
      trace.record(name, began, false, previous_layout ? "still shows the previous layout" : "shows a different layout");
      last_read = std::move(**got);
    }
  }

  // No read-back showed the target.
  if (!last_read)
    out.result = ReadBackResult::Unread{};
  else if (layouts_equal(*last_read, previous))
    out.result = ReadBackResult::StillPrevious{};
  else
    out.result = ReadBackResult::Different{std::move(*last_read)};
  co_return out;
}

}  // namespace core::engine_detail
