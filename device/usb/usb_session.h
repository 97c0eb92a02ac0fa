#pragma once
// UsbSession: the Session of a phone on the USB cable, over its lockdown,
// SpringBoard and installation-proxy services reached through usbmuxd.
//
// It keeps one lockdown connection (with its TLS session) and one
// SpringBoard connection between operations. A failed or timed-out lockdown
// read or StartService drops the kept lockdown connection, a failed
// SpringBoard exchange the SpringBoard one; the next operation that needs
// one opens it again. A failed connect to a started service keeps lockdown.
// set_icon_state ends the session: every connection is closed and later
// operations fail with Disconnected. One operation at a time; cancelling one
// drops the connection it was using.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/device_records.h"
#include "core/session.h"
#include "device-protocol/lockdown/client.h"
#include "device-protocol/pairing_file.h"
#include "device-protocol/provider.h"
#include "device/error.h"
#include "device/services/service_session.h"
#include "device/timeouts.h"
#include "plist/value.h"

namespace device::usb {

// What a session is opened with, as the connector hands it over.
struct UsbSessionParts {
  std::string udid;
  core::Transport transport = core::Transport::usb;
  tethrix::UsbmuxdProvider provider;
  tethrix::PairingFile pairing_file;
  // The lockdown connection opened with the session, kept from the start.
  std::optional<tethrix::LockdownClient> lockdown;
  Timeouts timeouts;
};

class UsbSession final : public services::ServiceSession {
 public:
  // `clock` measures every step's limit; it outlives the session.
  UsbSession(UsbSessionParts parts, core::Clock& clock = core::system_clock());
  ~UsbSession() override;

  // The kept lockdown connection, opened first ("starting a lockdown
  // session") when there is none.
  boost::asio::awaitable<DeviceResult<tethrix::LockdownClient*>> lockdown_connection();
  // GetValue ("reading a lockdown value"); without key all values as one
  // dictionary.
  boost::asio::awaitable<DeviceResult<plist::Value>> read_lockdown_value(std::optional<std::string> key,
                                                                         std::optional<std::string> domain);
  // StartService ("starting a service"), then the connection to its port
  // and TLS when asked ("connecting to a service").
  boost::asio::awaitable<DeviceResult<tethrix::DeviceConnection>> start_service(std::string service);

  // Session; the other operations are ServiceSession's.
  boost::asio::awaitable<core::DeviceResult<core::DeviceInfo>> info() override;
  boost::asio::awaitable<core::DeviceResult<LockState>> lock_state() override;

  // ServiceLink
  boost::asio::awaitable<DeviceResult<tethrix::ByteStreamPtr>> open_service(std::string service) override;
  void reset_connections() override;

  const std::string& udid() const { return parts_.udid; }
  bool holds_lockdown() const { return parts_.lockdown.has_value(); }

 private:
  // ServiceSession
  boost::asio::awaitable<DeviceResult<core::SetIconStateReply>> send_icon_state(plist::Value icon_state,
                                                                                core::Duration reply_wait) override;
  void end() override;
  // Starts SpringBoard, then the installation proxy, on the one lockdown
  // connection, then connects to both at once so that their TLS handshakes
  // overlap. Each outcome, failures included, waits in opened_ for the
  // start_service call that asks for it; the proxy is not started when
  // SpringBoard fails.
  boost::asio::awaitable<void> open_read_services() override;
  boost::asio::awaitable<DeviceResult<tethrix::StartedService>> start_on_lockdown(std::string service);
  boost::asio::awaitable<DeviceResult<tethrix::DeviceConnection>> connect_started(tethrix::StartedService started);

  UsbSessionParts parts_;
  std::map<std::string, DeviceResult<tethrix::DeviceConnection>, std::less<>> opened_;
};

// The DeviceInfo from lockdown's values: "lockdown values are not a
// dictionary", "lockdown did not report {}" (UniqueDeviceID first, then the
// rest after the udid check), "expected device {}, got {}".
DeviceResult<core::DeviceInfo> device_info_from_values(const std::string& expected_udid, core::Transport transport,
                                                       const plist::Value& values);

// PasswordProtected false is unlocked; a read refused as locked is locked;
// true or any other value is unknown (a passcode is no lock).
LockState lock_state_from_value(const plist::Value& value);

}  // namespace device::usb
