/*
 * Lists the phones, picks the one a request means, and tells whether a write may go to it or is
 * already running on it. discover_devices feeds both the choice in select_device and the poll in
 * device_list_view, which opens each phone for its status unless a pairing or a write is under
 * way. Pairings, the phones being written and the last probed entries live in the context's shared
 * state, each under its own mutex, which is held for short blocks and not across a co_await.
 */
#include "app/devices.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "app/version.h"
#include "app/wifi_changes.h"
#include "base/result.h"
#include "base/time.h"
#include "core/clock_within.h"
#include "core/pending_write_board.h"
#include "device/timed_step.h"

namespace app {

namespace {

// Trust and lock errors have a status of their own; the default takes in the other kinds,
// including new ones.
DeviceStatus status_for(const device::DeviceError& error) {
  using Kind = device::DeviceError::Kind;
  switch (error.kind()) {
    case Kind::not_trusted:
    case Kind::trust_declined:
      return DeviceStatus::untrusted;
    case Kind::trust_pending:
      return DeviceStatus::trust_pending;
    case Kind::locked:
      return DeviceStatus::locked;
    default:
      return DeviceStatus::error;
  }
}

// Opens the phone on its listed route and asks its identity and lock
// state, stopping at the first failure.
boost::asio::awaitable<void> probe_entry(AppContext context, core::ListedDevice listed, DeviceEntry& entry,
                                         std::optional<device::DeviceError> pairing_failure) {
  // Runs at most once per probe, since each call is followed by co_return, so it may move
  // pairing_failure away. The status is read before the error itself is moved into the entry.
  auto fail = [&](device::DeviceError error) {
    entry.status = status_for(error);
    using Kind = device::DeviceError::Kind;
    // When the phone refuses for lack of trust, the failure kept from the pairing attempt replaces
    // the probe's own error, while the status still comes from the probe.
    if (pairing_failure && (error.kind() == Kind::not_trusted || error.kind() == Kind::trust_declined))
      entry.error = std::move(*pairing_failure);
    else
      entry.error = std::move(error);
  };
  // Read now, because `listed` is moved into open() on the next line.
  const bool over_network = listed.transport == core::Transport::network;
  auto opening = context.source().access().open(std::move(listed));
  core::DeviceResult<std::unique_ptr<core::Session>> session;
  const DeviceSource::WifiRecords* wifi = context.source().wifi_records();
  if (over_network && wifi) {
    // A phone that left the network fails its connection and then a browse
    // for it; the poll waits no longer than one connection may take.
    const core::Duration limit = wifi->context.timeouts.connect;
    session = co_await core::within(
        context.clock(), limit, std::move(opening),
        std::unexpected(device::DeviceError::timeout(device::step_timeout_text("connecting over Wi-Fi", limit))
                            .over_network()));
  } else {
    // Over USB, or when the source has no Wi-Fi records, this function sets no time limit on the
    // opening.
    session = co_await std::move(opening);
  }
  if (!session) {
    fail(std::move(session.error()));
    co_return;
  }
  auto info = co_await (*session)->info();
  if (!info) {
    fail(std::move(info.error()));
    co_return;
  }
  entry.info = std::move(*info);
  auto lock = co_await (*session)->lock_state();
  // The phone has answered info() by now, so a lock state that cannot be read counts as ready;
  // only a clear answer of locked changes that.
  entry.status = lock && *lock == device::LockState::locked ? DeviceStatus::locked : DeviceStatus::ready;
}

}  // namespace

AppTask<DiscoveredDevices> discover_devices(AppContext context) {
  // Real phones bring their Wi-Fi warnings with the USB device access; the
  // demo phone has none.
  auto listed = co_await context.source().list_with_warnings();
  if (!listed) co_return std::unexpected(app_error_from_listing_error(listed.error()));
  std::vector<core::ListedDevice> sorted = std::move(listed->entries);
  // A stable order by transport: the position breaks ties.
  std::vector<std::pair<std::size_t, core::ListedDevice>> keyed;
  for (std::size_t i = 0; i < sorted.size(); ++i) keyed.emplace_back(i, std::move(sorted[i]));
  // std::sort may swap equal elements, but with the position in the key no two keys are equal. USB
  // must have the lower transport value: a listing of network A, USB B, USB A becomes USB B, USB
  // A, network A.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return std::pair(static_cast<int>(a.second.transport), a.first) <
           std::pair(static_cast<int>(b.second.transport), b.first);
  });
  DiscoveredDevices out;
  out.warnings = std::move(listed->warnings);
  std::set<std::string> seen;
  // insert() reports false for a udid seen before, so the first entry wins. In the order above
  // network A is dropped, because USB A came earlier.
  for (auto& [position, device] : keyed)
    if (seen.insert(device.udid).second) out.devices.push_back(std::move(device));
  co_return out;
}

AppTask<std::vector<core::ListedDevice>> connected_devices(AppContext context) {
  CO_TRY(auto found, co_await discover_devices(std::move(context)));
  co_return std::move(found.devices);
}

AppTask<core::ListedDevice> select_device(AppContext context, DeviceRequest request) {
  // Returns before any discovery, so a chosen phone that has gone since is not noticed here.
  if (const core::ListedDevice* chosen = request.chosen()) co_return *chosen;
  const std::optional<std::string> requested = request.named();
  CO_TRY(auto devices, co_await connected_devices(std::move(context)));
  // A named phone is not replaced by another: if it is absent the request fails, even when exactly
  // one other phone is connected.
  if (requested) {
    for (core::ListedDevice& device : devices)
      if (device.udid == *requested) co_return std::move(device);
    co_return std::unexpected(app_error_no_device_named(*requested));
  }
  if (devices.empty()) co_return std::unexpected(app_error_from_device_error(device::DeviceError::no_device()));
  if (devices.size() == 1) co_return std::move(devices.front());
  std::vector<std::string> udids;
  for (const core::ListedDevice& device : devices) udids.push_back(device.udid);
  co_return std::unexpected(AppError::bad_request(fmt::format(
      "Several devices are connected. Choose one with --device <udid>: {}.", fmt::join(udids, ", "))));
}

AppTask<core::ListedDevice> select_device_for_write(AppContext context, DeviceRequest requested) {
  // The context is copied here and not moved, because the check below still needs it.
  CO_TRY(auto device, co_await select_device(context, std::move(requested)));
  CO_TRY_VOID(check_wifi_changes(context, device));
  co_return device;
}

AppResult<void> check_wifi_changes(const AppContext& context, const core::ListedDevice& device) {
  // USB is tested first, so the setting is looked up only for a phone on another transport.
  if (device.transport == core::Transport::usb || wifi_changes_on(context.data_folder(), device.udid)) return {};
  return std::unexpected(app_error_wifi_changes_off());
}

AppTask<StateView> device_list_view(AppContext context) {
  CO_TRY(auto found, co_await discover_devices(context));
  ContextState& state = context.state();
  StateView view{.version = std::string(version), .demo = context.demo(), .devices = {},
                 .warnings = std::move(found.warnings)};
  // The phones are handled one after another, each probe awaited before the next, so a slow phone
  // delays the whole view.
  for (const core::ListedDevice& listed : found.devices) {
    DeviceEntry entry{.udid = listed.udid, .transport = listed.transport};
    entry.changes_need_cable = !check_wifi_changes(context, listed).has_value();
    std::optional<device::DeviceError> pairing_failure;
    bool pairing = false;
    {
      // The block copies what is needed and releases the lock before the probe can suspend. The
      // failure is copied and not taken out, so a later poll can show it again.
      std::lock_guard lock(state.pairings_mutex);
      if (auto it = state.pairings.find(listed.udid); it != state.pairings.end()) {
        pairing = it->second.running;
        pairing_failure = it->second.failure;
      }
    }
    // A phone that is pairing is not opened, and this entry is not stored among the last seen
    // ones.
    if (pairing) {
      entry.status = DeviceStatus::trust_pending;
      view.devices.push_back(std::move(entry));
      continue;
    }
    if (write_in_progress(context, listed.udid)) {
      // The phone is busy with the write: show what was last seen of it.
      std::lock_guard lock(state.entries_mutex);
      // Without an earlier probe the entry keeps its default status and has no info or error.
      if (auto it = state.last_entries.find(listed.udid); it != state.last_entries.end()) {
        entry.status = it->second.status;
        entry.info = it->second.info;
        entry.error = it->second.error;
        entry.transport = it->second.transport;
      }
      entry.writing = true;
      view.devices.push_back(std::move(entry));
      continue;
    }
    co_await probe_entry(context, listed, entry, std::move(pairing_failure));
    {
      // Only probed entries are stored, so a stored one does not have `writing` set.
      std::lock_guard lock(state.entries_mutex);
      state.last_entries.insert_or_assign(listed.udid, entry);
    }
    view.devices.push_back(std::move(entry));
  }
  co_return view;
}

bool write_in_progress(const AppContext& context, const std::string& udid) {
  {
    // This process's own writes are looked at first, and the block frees the lock before the board
    // is asked.
    std::lock_guard lock(context.state().writing_mutex);
    if (context.state().writing.contains(udid)) return true;
  }
  // From memory: the state polls ask this for every phone.
  auto marker = core::pending_write_board().look_up(context.data_folder(), udid);
  // A failed look-up, no marker and a marker of kind "ignored" all count as no write in progress.
  if (!marker || !*marker || (*marker)->kind == "ignored") return false;
  auto started = base::parse_utc((*marker)->started_at);
  if (!started) return false;
  const auto now = std::chrono::system_clock::now();
  // A start time in the future gives no usable age. Without this test the age would be negative,
  // and so below the limit until long after the clock had passed that time.
  if (*started > now) return false;
  // Lets a marker run out, so one left behind by a process that ended early does not keep the
  // phone busy for good.
  return now - *started < longest_write_time(context);
}

core::Duration longest_write_time(const AppContext& context) {
  const core::EngineSettings& s = context.settings();
  // With a read limit of 10 s, a send limit of 20 s and a write deadline of 15 s this gives 20 +
  // 40 + 30 + 12 = 102 s.
  return 2 * s.read_limit + 2 * s.send_limit + 2 * s.write_deadline + std::chrono::seconds(12);
}

}  // namespace app
