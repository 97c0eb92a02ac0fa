#pragma once
// WifiSession: the Session of a phone reached through the Wi-Fi tunnel. The
// requests, replies, checks, step names and limits are the USB session's;
// what differs is the way in: every service is a TCP connection through the
// tunnel's stack to the port the phone's service directory gave, checked in
// with RSDCheckin, with no TLS and no lockdown session. The SpringBoard and
// installation-proxy requests use the services' ".shim.remote" twins.
//
// It keeps one lockdown and one SpringBoard connection between operations,
// dropped after a failure as over USB. set_icon_state ends the session and
// stops the tunnel's stack. One operation at a time.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/clock.h"
#include "core/device_records.h"
#include "core/session.h"
#include "device-protocol/connection.h"
#include "device-protocol/lockdown/client.h"
#include "device/services/service_session.h"
#include "device/timeouts.h"
#include "device/wifi/tunnel_ip/tunnel_stack.h"
#include "plist/value.h"

namespace device::wifi {

inline constexpr std::string_view remote_lockdown_service = "com.apple.mobile.lockdown.remote.trusted";
inline constexpr std::string_view springboard_shim_service = "com.apple.springboardservices.shim.remote";
inline constexpr std::string_view installation_proxy_shim_service = "com.apple.mobile.installation_proxy.shim.remote";
// The label this Mac checks in with.
inline constexpr std::string_view rsd_checkin_label = "plinkora";

using ServiceTable = std::map<std::string, std::uint16_t, std::less<>>;

struct WifiSessionParts {
  std::string udid;
  core::Transport transport = core::Transport::network;
  WifiTunnelStackPtr tcp_stack;
  ServiceTable services;
  // The phone's properties from the service-list handshake.
  plist::Dictionary properties;
  Timeouts timeouts;
};

class WifiSession final : public services::ServiceSession {
public:
  // `clock` measures every step's limit; it outlives the session.
  explicit WifiSession(WifiSessionParts parts, core::Clock& clock = core::system_clock());
  ~WifiSession() override;

  // A checked-in connection to `service` ("connecting to a service"):
  // ServiceRefused "{} is not offered over Wi-Fi" when the phone did not
  // list it; check-in replies with another Request are Protocol.
  boost::asio::awaitable<DeviceResult<tethrix::DeviceConnection>> connect_rsd_service(std::string_view service);
  // connect_rsd_service and its stream.
  boost::asio::awaitable<DeviceResult<tethrix::ByteStreamPtr>> take_service_socket(std::string_view service);
  // GetValue on the kept remote lockdown connection ("reading a lockdown
  // value"); a failed read drops the connection.
  boost::asio::awaitable<DeviceResult<plist::Value>> read_lockdown_value_over_tunnel(
      std::optional<std::string> key, std::optional<std::string> domain);

  // Session; the other operations are ServiceSession's.
  boost::asio::awaitable<core::DeviceResult<core::DeviceInfo>> info() override;
  boost::asio::awaitable<core::DeviceResult<LockState>> lock_state() override;
  // After the write, or once the tunnel's stack stopped.
  bool closed() const override;

  // ServiceLink: the USB service names are served by their Wi-Fi shims.
  boost::asio::awaitable<DeviceResult<tethrix::ByteStreamPtr>> open_service(std::string service) override;
  void reset_connections() override;

  const std::string& udid() const { return parts_.udid; }
  const ServiceTable& services() const { return parts_.services; }
  const plist::Dictionary& rsd_properties() const { return parts_.properties; }
  bool holds_lockdown() const { return lockdown_.has_value(); }

private:
  // ServiceSession. A connection lost (Disconnected or Io) while waiting for
  // the phone's answer counts as the phone closing it: Closed, not an error.
  boost::asio::awaitable<DeviceResult<core::SetIconStateReply>> send_icon_state(plist::Value icon_state,
                                                                                core::Duration reply_wait) override;
  // The write ends the session and stops the tunnel's stack.
  void end() override;

  WifiSessionParts parts_;
  std::optional<tethrix::LockdownClient> lockdown_;
};
}  // namespace device::wifi
