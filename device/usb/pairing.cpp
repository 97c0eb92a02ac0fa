/*
 * Gets a phone on the cable to accept a new pair record and hands that record to usbmuxd.
 * pair_over_usb turns away other transports and puts one deadline around attempt, which runs the
 * steps in order and stops at the first failure. The order matters: an ordinary connection is
 * tried first, the session test runs on the same lockdown client that paired, and saving comes
 * after that test has passed. The small coroutines above attempt are single exchanges that turn
 * library errors into the program's own.
 */
#include "device/usb/pairing.h"

#include <array>
#include <cstdint>
#include <utility>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "base/platform.h"
#include "core/clock_within.h"
#include "device-protocol/lockdown/client.h"
#include "device-protocol/pairing/pair.h"
#include "device-protocol/pairing_file.h"
#include "device-protocol/usbmuxd/client.h"
#include "device/library_error.h"
#include "device/timed_step.h"

namespace device::usb {
namespace {

namespace asio = boost::asio;

constexpr auto pair_retry_interval = std::chrono::seconds(1);

template <class T>
DeviceResult<T> mapped(tethrix::Result<T> result, ErrorContext context) {
  if (!result) return std::unexpected(device_error_from_library(std::move(result).error(), context));
  return std::move(*result);
}

// A void result has no value to move out, so the template above cannot serve it.
DeviceResult<void> mapped_void(tethrix::Result<void> result, ErrorContext context) {
  if (!result) return std::unexpected(device_error_from_library(std::move(result).error(), context));
  return {};
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to be
// freed. It must run before clear(), after which size() is 0 and nothing would be overwritten.
void wipe(tethrix::Bytes& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

// The record holds the Mac's private keys: they leave memory with it.
struct RecordWiper {
  tethrix::PairingFile* record = nullptr;
  ~RecordWiper() {
    if (!record) return;
    wipe(record->host_private_key);
    wipe(record->root_private_key);
  }
};

asio::awaitable<DeviceResult<std::string>> read_host_buid(tethrix::UsbmuxdAddr address) {
  auto connection = co_await tethrix::connect_usbmuxd(std::move(address), 0);
  CO_TRY(tethrix::UsbmuxdConnection open, mapped(std::move(connection), ErrorContext::Usbmuxd));
  auto buid = co_await tethrix::get_buid(open);
  co_return mapped(std::move(buid), ErrorContext::Usbmuxd);
}

// Stops short of StartSession, since there is no accepted pair record to start a session with yet.
asio::awaitable<DeviceResult<tethrix::LockdownClient>> connect_plain_lockdown(tethrix::UsbmuxdProvider provider) {
  auto client = co_await tethrix::connect_lockdown(provider);
  co_return mapped(std::move(client), ErrorContext::LockdownRequest);
}

// Pair, asked again while the phone's dialog stays open. Bounded only by
// the attempt's deadline.
asio::awaitable<DeviceResult<tethrix::PairingFile>> pair_until_answered(core::Clock& clock,
                                                                       tethrix::LockdownClient& client,
                                                                       std::string host_id, std::string buid) {
  // The same host_id and buid go out in every round, so repeated requests name one host. Only the
  // pending answer leads to another round; any other error ends the loop at once.
  for (;;) {
    auto record = co_await tethrix::pair(client, host_id, buid, std::nullopt);
    if (record) co_return std::move(*record);
    if (record.error().kind() != tethrix::DeviceLibraryErrorKind::PairingDialogResponsePending)
      co_return std::unexpected(device_error_from_library(std::move(record).error(), ErrorContext::LockdownRequest));
    // Without this pause the requests would follow each other as fast as the phone answers.
    co_await clock.sleep(pair_retry_interval);
  }
}

// Takes the record by value, because the caller still has to encode its own after the test.
asio::awaitable<DeviceResult<void>> test_record(tethrix::LockdownClient& client, tethrix::PairingFile record) {
  auto started = co_await client.start_session(std::move(record));
  if (!started)
    co_return std::unexpected(device_error_from_library(std::move(started).error(), ErrorContext::StartSession));
  co_return DeviceResult<void>{};
}

asio::awaitable<DeviceResult<void>> save_record(tethrix::UsbmuxdAddr address, std::string udid,
                                                tethrix::Bytes encoded) {
  auto connection = co_await tethrix::connect_usbmuxd(std::move(address), 0);
  CO_TRY(tethrix::UsbmuxdConnection open, mapped(std::move(connection), ErrorContext::Usbmuxd));
  auto saved = co_await tethrix::save_pair_record(open, std::move(udid), std::move(encoded));
  co_return mapped_void(std::move(saved), ErrorContext::Usbmuxd);
}

asio::awaitable<DeviceResult<void>> attempt(const UsbConnector& connector, core::ListedDevice entry) {
  core::Clock& clock = connector.clock();
  const Timeouts& limits = connector.timeouts();
  {
    // The session opened here is only a probe and is dropped on return. Failures other than
    // not_trusted are passed on, since a new pair record would not cure them.
    auto trusted = co_await connector.connect_device(entry);
    if (trusted) co_return DeviceResult<void>{};
    if (trusted.error().kind() != DeviceError::Kind::not_trusted) co_return std::unexpected(trusted.error());
  }
  CO_TRY(tethrix::UsbmuxdAddr address, connector.address());
  // Looked up afresh rather than taken from the entry's route, whose number may be out of date.
  CO_TRY(tethrix::UsbmuxdDevice found, co_await connector.find_usb_device(entry));
  tethrix::UsbmuxdProvider provider = connector.provider_for(found);

  std::string buid_step = "reading the host BUID";
  CO_TRY(std::string buid, co_await timed_step(clock, std::move(buid_step), limits.connect, read_host_buid(address)));
  std::string lockdown_step = "connecting to lockdown";
  CO_TRY(tethrix::LockdownClient client,
         co_await timed_step(clock, std::move(lockdown_step), limits.connect, connect_plain_lockdown(provider)));
  CO_TRY(std::string host_id, new_host_id());

  // Runs without a timed step because it waits for a person, not for a machine.
  CO_TRY(tethrix::PairingFile record, co_await pair_until_answered(clock, client, host_id, buid));
  // Declared after `record`, so it is destroyed first, while its pointer is still valid. From here
  // on it covers every way out of the coroutine.
  RecordWiper wiper{&record};

  std::string testing = "testing the new pair record";
  CO_TRY_VOID(co_await timed_step(clock, std::move(testing), limits.connect, test_record(client, record)));

  // Must be set before encoding, so that the saved bytes carry the phone's udid.
  record.udid = entry.udid;
  auto encoded = tethrix::serialize_pairing_file(record);
  if (!encoded) co_return std::unexpected(DeviceError::protocol("cannot encode the pair record: " + encoded.error().text()));
  std::string saving = "saving the pair record";
  auto saved = co_await timed_step(clock, std::move(saving), limits.connect, save_record(address, entry.udid, *encoded));
  wipe(*encoded);
  co_return saved;
}

}  // namespace

asio::awaitable<DeviceResult<void>> pair_over_usb(const UsbConnector& connector, core::Duration wait,
                                                  core::ListedDevice entry) {
  if (entry.transport != core::Transport::usb)
    co_return std::unexpected(DeviceError::service_refused("pairing is only possible over a USB cable"));
  core::Clock& clock = connector.clock();
  // The person was told how long they have: the bound covers the whole
  // attempt, not only the wait for the dialog.
  if (wait > core::Instant::max() - clock.now()) co_return co_await attempt(connector, std::move(entry));
  DeviceResult<void> late = std::unexpected(DeviceError::trust_pending());
  co_return co_await core::within(clock, wait, attempt(connector, std::move(entry)), std::move(late));
}

DeviceResult<std::string> new_host_id() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto filled = base::random_bytes(bytes); !filled)
    return std::unexpected(DeviceError::io("cannot read random bytes: " + filled.error().message()));
  // These two lines set the version and variant bits and leave the other 122 random. In byte 6,
  // 0xB7 becomes 0x47; in byte 8, 0xE5 becomes 0xA5.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 split the 16 bytes into 4, 2, 2, 2 and 6, which gives 36
    // characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02X}", bytes[i]);
  }
  return out;
}

}  // namespace device::usb
