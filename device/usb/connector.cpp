/*
 * Turns usbmuxd's records into the entries the program lists and into open sessions. A listing
 * runs over a fresh usbmuxd connection inside one timed step, then drops unknown connection types
 * and repeats. Opening goes through connect_at, which reads the pair record, starts lockdown with
 * it and compares udids before it hands the session out. connect_device decides which usbmuxd
 * number connect_at tries, and gives it a second number at most once. Failures travel as values,
 * and operations share just the address, the limits and the clock.
 */
#include "device/usb/connector.h"

#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "device-protocol/usbmuxd/client.h"
#include "device/library_error.h"
#include "device/timed_step.h"
#include "device/usb/lockdown_session.h"
#include "device/value_debug.h"

namespace device::usb {
namespace {

namespace asio = boost::asio;

// Nullopt means neither USB nor network. Such a record is left out of listings, and since nullopt
// equals no transport, matches_entry cannot match it either.
std::optional<core::Transport> transport_of(const tethrix::UsbmuxdConnectionType& type) {
  if (std::holds_alternative<tethrix::UsbmuxdUsb>(type)) return core::Transport::usb;
  if (std::holds_alternative<tethrix::UsbmuxdNetwork>(type)) return core::Transport::network;
  return std::nullopt;
}

// The connection lives in this coroutine's frame and ends with it. The caller's step limit covers
// connecting and listing together.
asio::awaitable<DeviceResult<std::vector<tethrix::UsbmuxdDevice>>> list_records(tethrix::UsbmuxdAddr address) {
  auto connection = co_await tethrix::connect_usbmuxd(std::move(address), 0);
  if (!connection)
    co_return std::unexpected(device_error_from_library(std::move(connection).error(), ErrorContext::Usbmuxd));
  auto devices = co_await tethrix::get_devices(*connection);
  if (!devices)
    co_return std::unexpected(device_error_from_library(std::move(devices).error(), ErrorContext::Usbmuxd));
  co_return std::move(*devices);
}

// A session through `provider`, and whether the failure may be its number
// no longer being the phone's: usbmuxd knows no phone by it (BadDevice, read
// as disconnected), the phone there refuses this phone's pair record (not
// trusted), or lockdown there answers for another phone.
struct Reached {
  DeviceResult<std::unique_ptr<UsbSession>> session;
  // Stays false for failures a new number is not expected to cure: the pair record could not be
  // read, or UniqueDeviceID could not be.
  bool wrong_number = false;
};

// Each step has its own limit, so with the defaults the limits add up to 10 + 10 + 5 = 25 s. The
// connector is borrowed for the whole run, while the provider and the entry belong to this
// coroutine.
asio::awaitable<Reached> connect_at(const UsbConnector& connector, tethrix::UsbmuxdProvider provider,
                                    core::ListedDevice entry) {
  core::Clock& clock = connector.clock();
  const Timeouts& timeouts = connector.timeouts();
  std::string reading = "reading the pair record";
  auto pair_record = co_await timed_step(clock, std::move(reading), timeouts.connect, read_pair_record(provider));
  if (!pair_record) co_return Reached{std::unexpected(std::move(pair_record).error())};
  std::string starting = "starting a lockdown session";
  auto lockdown = co_await timed_step(clock, std::move(starting), timeouts.connect,
                                      open_lockdown_session(provider, *pair_record));
  if (!lockdown) {
    // The kind is read first because the return below moves the error out of `lockdown`.
    const DeviceError::Kind kind = lockdown.error().kind();
    const bool maybe_elsewhere = kind == DeviceError::Kind::disconnected || kind == DeviceError::Kind::not_trusted;
    co_return Reached{std::unexpected(std::move(lockdown).error()), maybe_elsewhere};
  }
  // The provider and the pair record were copied for the lockdown start, so both can be moved
  // here. The session needs them to open lockdown again after it has dropped a connection.
  UsbSessionParts parts{.udid = entry.udid,
                        .transport = entry.transport,
                        .provider = std::move(provider),
                        .pairing_file = std::move(*pair_record),
                        .lockdown = std::move(*lockdown),
                        .timeouts = timeouts};
  // The session exists before the phone's identity is proven, so that the check can use its own
  // lockdown read. A failing return below destroys it, and the caller never sees it.
  auto session = std::make_unique<UsbSession>(std::move(parts), clock);
  std::optional<std::string> key("UniqueDeviceID");
  auto reported = co_await session->read_lockdown_value(std::move(key), std::nullopt);
  if (!reported) co_return Reached{std::unexpected(std::move(reported).error())};
  // A phone swapped on the same usbmuxd id, or a relay to the wrong one:
  // nothing of it may be read as the phone asked for.
  const std::string* udid = reported->as_string();
  // A UniqueDeviceID that is not a string gives a null pointer and counts as a mismatch.
  if (!udid || *udid != entry.udid) {
    co_return Reached{std::unexpected(DeviceError::protocol(fmt::format(
                          "expected device {}, lockdown reports {}", entry.udid, value_debug(*reported)))),
                      true};
  }
  co_return Reached{std::move(session)};
}

}  // namespace

UsbConnector UsbConnector::from_environment() { return UsbConnector(tethrix::usbmuxd_address_from_environment()); }

// The clock is kept as a pointer, so it must outlive the connector and its copies.
UsbConnector::UsbConnector(std::expected<tethrix::UsbmuxdAddr, std::string> address, Timeouts timeouts,
                           core::Clock& clock)
    : address_(std::move(address)), timeouts_(timeouts), clock_(&clock) {}

DeviceResult<tethrix::UsbmuxdAddr> UsbConnector::address() const {
  if (!address_) return std::unexpected(DeviceError::io("cannot reach usbmuxd: " + address_.error()));
  return *address_;
}

// Dereferencing a refused address_ would be undefined behaviour. Callers get `device` from
// find_usb_device, which cannot succeed without passing through address().
tethrix::UsbmuxdProvider UsbConnector::provider_for(const tethrix::UsbmuxdDevice& device) const {
  // Only called once address() succeeded.
  return tethrix::to_provider(device, *address_, lockdown_label);
}

asio::awaitable<DeviceResult<std::vector<tethrix::UsbmuxdDevice>>> UsbConnector::usbmuxd_list_devices() const {
  CO_TRY(tethrix::UsbmuxdAddr address, address());
  std::string step = "listing devices";
  co_return co_await timed_step(*clock_, std::move(step), timeouts_.list_devices, list_records(std::move(address)));
}

asio::awaitable<DeviceResult<std::vector<core::ListedDevice>>> UsbConnector::list_usb_devices() const {
  CO_TRY(auto records, co_await usbmuxd_list_devices());
  co_return listed_usb_devices(records);
}

// Asks usbmuxd anew on each call, so the record carries the number the phone has now, not the one
// it was listed with.
asio::awaitable<DeviceResult<tethrix::UsbmuxdDevice>> UsbConnector::find_usb_device(core::ListedDevice entry) const {
  CO_TRY(auto records, co_await usbmuxd_list_devices());
  for (tethrix::UsbmuxdDevice& record : records)
    if (matches_entry(record, entry)) co_return std::move(record);
  co_return std::unexpected(DeviceError::no_device());
}

asio::awaitable<DeviceResult<std::unique_ptr<UsbSession>>> UsbConnector::connect_device(
    core::ListedDevice entry) const {
  const auto* route = std::get_if<core::UsbmuxdRoute>(&entry.route);
  // Without a usbmuxd route the number comes from a lookup made just now, so wrong_number is
  // ignored and there is no second try.
  if (!route) {
    CO_TRY(tethrix::UsbmuxdDevice record, co_await find_usb_device(entry));
    tethrix::UsbmuxdProvider provider = provider_for(record);
    Reached reached = co_await connect_at(*this, std::move(provider), std::move(entry));
    co_return std::move(reached.session);
  }
  const std::uint32_t listed_id = route->device_id;
  CO_TRY(tethrix::UsbmuxdAddr address, address());
  // Built from the entry alone, which saves a listing in the usual case. For a phone listed as 7
  // and plugged in again as 9, the try at 7 fails with wrong_number, the lookup finds 9, and the
  // second try uses 9.
  tethrix::UsbmuxdProvider listed(std::move(address), listed_id, entry.udid, listed_id, lockdown_label);
  Reached reached = co_await connect_at(*this, std::move(listed), entry);
  if (reached.session || !reached.wrong_number) co_return std::move(reached.session);
  // Plugged in again since the listing, the phone has a new number: it is
  // looked up once, and opened only under its udid and transport.
  CO_TRY(tethrix::UsbmuxdDevice record, co_await find_usb_device(entry));
  // Under an unchanged number a second try would meet the same phone, so the first failure is the
  // answer.
  if (record.device_id == listed_id) co_return std::move(reached.session);
  tethrix::UsbmuxdProvider found = provider_for(record);
  Reached again = co_await connect_at(*this, std::move(found), std::move(entry));
  co_return std::move(again.session);
}

asio::awaitable<DeviceResult<std::unique_ptr<core::Session>>> UsbConnector::open_usb_session(
    core::ListedDevice entry) const {
  CO_TRY(std::unique_ptr<UsbSession> session, co_await connect_device(std::move(entry)));
  co_return std::unique_ptr<core::Session>(std::move(session));
}

// The udid alone is not enough: one phone can be listed over USB and over the network at once,
// under different numbers.
bool matches_entry(const tethrix::UsbmuxdDevice& record, const core::ListedDevice& entry) {
  return record.udid == entry.udid && transport_of(record.connection_type) == entry.transport;
}

std::vector<core::ListedDevice> listed_usb_devices(const std::vector<tethrix::UsbmuxdDevice>& records) {
  std::vector<core::ListedDevice> entries;
  for (const tethrix::UsbmuxdDevice& record : records)
    if (auto transport = transport_of(record.connection_type))
      entries.push_back(core::ListedDevice{
          .udid = record.udid, .transport = *transport, .route = core::UsbmuxdRoute{record.device_id}});
  return unique_by_transport(std::move(entries));
}

// For example, A network, B usb, A usb (id 5), A usb (id 8) becomes B usb, A usb (id 5), A
// network.
std::vector<core::ListedDevice> unique_by_transport(std::vector<core::ListedDevice> entries) {
  // Usb entries first, each group in its listing order: two passes rather
  // than std::stable_sort, whose temporary buffer is deprecated in C++23.
  // The first route found for a phone under a transport is the one kept.
  std::vector<core::ListedDevice> kept;
  // Captures `kept` by reference, so it also sees the entries added during the current pass.
  auto is_kept = [&](const core::ListedDevice& entry) {
    return std::any_of(kept.begin(), kept.end(), [&](const core::ListedDevice& other) {
      return other.udid == entry.udid && other.transport == entry.transport;
    });
  };
  // The first pass takes the Usb entries, the second the rest.
  for (const bool usb : {true, false})
    for (const core::ListedDevice& entry : entries)
      if ((entry.transport == core::Transport::usb) == usb && !is_kept(entry)) kept.push_back(entry);
  return kept;
}

}  // namespace device::usb
