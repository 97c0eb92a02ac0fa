/*
 * Reaches the phone's services through the tunnel's TCP stack: a service name is looked up in the
 * session's port table, connected and checked in before anything else is sent. Lockdown reads
 * share one connection, opened on first use and given up after a failed read, while other services
 * are handed out as bare streams. The session counts as closed once it has ended or the stack has
 * stopped, which can also happen when the tunnel fails by itself.
 */
#include "device/wifi/wifi_session.h"

#include <fmt/format.h>

#include "device/drop_guard.h"
#include "device/library_error.h"
#include "device/services/frame.h"
#include "device/services/installed_apps.h"
#include "device/services/springboard.h"
#include "device/timed_step.h"
#include "device/usb/usb_session.h"

namespace device::wifi {

namespace asio = boost::asio;

namespace {

// Takes the stack by value, so the coroutine keeps it alive while the connection and check-in are
// under way.
asio::awaitable<DeviceResult<tethrix::DeviceConnection>> connect_and_check_in(WifiTunnelStackPtr stack,
                                                                              std::uint16_t port) {
  auto stream = co_await stack->connect_tcp(port);
  if (!stream) co_return std::unexpected(device_error_from_io(stream.error()));
  tethrix::DeviceConnection connection(std::move(*stream), std::string(rsd_checkin_label));
  auto checked = co_await tethrix::rsd_checkin(connection);
  if (!checked) {
    co_return std::unexpected(device_error_from_library(std::move(checked).error(), ErrorContext::StartService));
  }
  co_return connection;
}

// `client` is held by reference across the await and must stay in place until the read finishes.
asio::awaitable<DeviceResult<plist::Value>> get_value(tethrix::LockdownClient& client, std::optional<std::string> key,
                                                      std::optional<std::string> domain) {
  auto value = co_await client.get_value(std::move(key), std::move(domain));
  if (!value) {
    co_return std::unexpected(device_error_from_library(std::move(value).error(), ErrorContext::LockdownRequest));
  }
  co_return std::move(*value);
}

asio::awaitable<DeviceResult<services::SendReply>> send_and_settle(services::ServiceLink& link, plist::Value layout,
                                                        core::Duration wait) {
  // A failed send returns its error here. Only a link that breaks after the layout went out is
  // reported as lost, since the phone may have applied it.
  CO_TRY(tethrix::ByteStream * stream, co_await services::send_layout(link, std::move(layout)));
  auto waited = co_await services::wait_for_close(link.clock(), *stream, wait);
  if (!waited &&
      (waited.error().kind() == DeviceError::Kind::disconnected || waited.error().kind() == DeviceError::Kind::io)) {
    // The phone reloads its Home Screen and may take the tunnel down with
    // it before anything is read; a link that broke first looks the same.
    services::SendReply lost;
    // Returned as a reply, not an error: the caller learns that the outcome is unknown. Failures
    // of other kinds are passed on unchanged below.
    lost.ending = services::CloseState::lost;
    co_return lost;
  }
  co_return waited;
}

}  // namespace

// The base is initialised before parts_, so the timeouts are read before `parts` is moved from.
WifiSession::WifiSession(WifiSessionParts parts, core::Clock& clock)
    : services::ServiceSession(parts.timeouts, clock), parts_(std::move(parts)) {}

WifiSession::~WifiSession() = default;

void WifiSession::reset_connections() {
  springboard().reset();
  lockdown_.reset();
}

asio::awaitable<DeviceResult<tethrix::DeviceConnection>> WifiSession::connect_rsd_service(std::string_view service) {
  if (ended()) co_return std::unexpected(DeviceError::disconnected());
  const auto entry = parts_.services.find(service);
  if (entry == parts_.services.end()) {
    co_return std::unexpected(DeviceError::service_refused(fmt::format("{} is not offered over Wi-Fi", service)));
  }
  std::string step = "connecting to a service";
  // One connect timeout covers both the TCP handshake and the check-in.
  co_return co_await timed_step(clock(), std::move(step), timeouts().connect,
                                connect_and_check_in(parts_.tcp_stack, entry->second));
}

asio::awaitable<DeviceResult<tethrix::ByteStreamPtr>> WifiSession::take_service_socket(std::string_view service) {
  CO_TRY(tethrix::DeviceConnection connection, co_await connect_rsd_service(service));
  tethrix::ByteStreamPtr stream = connection.take_stream();
  // The stream has to leave the connection object, which ends with this call; an empty one is
  // reported here, not handed to the caller.
  if (!stream) co_return std::unexpected(DeviceError::protocol("service connection has no socket"));
  co_return stream;
}

asio::awaitable<DeviceResult<plist::Value>> WifiSession::read_lockdown_value_over_tunnel(
    std::optional<std::string> key, std::optional<std::string> domain) {
  // A failed connect returns before the emplace, so lockdown_ stays empty and the next read tries
  // again.
  if (!lockdown_) {
    CO_TRY(tethrix::DeviceConnection connection, co_await connect_rsd_service(remote_lockdown_service));
    lockdown_.emplace(std::move(connection));
  }
  // Gives up the connection unless the read succeeds, also when it times out or is abandoned. A
  // late reply left in the stream could otherwise be taken for the answer to the next request.
  DropUnlessKept guard(lockdown_);
  std::string step = "reading a lockdown value";
  auto value = co_await timed_step(clock(), std::move(step), timeouts().read_value,
                                   get_value(*lockdown_, std::move(key), std::move(domain)));
  if (value) guard.keep();
  co_return value;
}

asio::awaitable<DeviceResult<tethrix::ByteStreamPtr>> WifiSession::open_service(std::string service) {
  // The shared requests name the USB services; over the tunnel the phone
  // serves them through their shims.
  if (service == services::springboard_service) co_return co_await take_service_socket(springboard_shim_service);
  if (service == services::installation_proxy_service) {
    co_return co_await take_service_socket(installation_proxy_shim_service);
  }
  // Other names are looked up as given; one missing from the port table ends as service_refused.
  co_return co_await take_service_socket(service);
}

asio::awaitable<core::DeviceResult<core::DeviceInfo>> WifiSession::info() {
  // With neither key nor domain the read asks for the whole set of values, from which the device
  // info is built.
  CO_TRY(plist::Value values, co_await read_lockdown_value_over_tunnel(std::nullopt, std::nullopt));
  co_return usb::device_info_from_values(parts_.udid, parts_.transport, values);
}

asio::awaitable<core::DeviceResult<LockState>> WifiSession::lock_state() {
  std::optional<std::string> key("PasswordProtected");
  auto value = co_await read_lockdown_value_over_tunnel(std::move(key), std::nullopt);
  if (!value) {
    // A read refused because the phone is locked is itself the answer. It still counts as a failed
    // read, so the next one opens a new connection.
    if (value.error().kind() == DeviceError::Kind::locked) co_return LockState::locked;
    co_return std::unexpected(std::move(value).error());
  }
  co_return usb::lock_state_from_value(*value);
}

asio::awaitable<DeviceResult<core::SetIconStateReply>> WifiSession::send_icon_state(plist::Value icon_state,
                                                                                   core::Duration reply_wait) {
  auto reply = co_await send_and_settle(*this, std::move(icon_state), reply_wait);
  // A tunnel that went down ends the SpringBoard connection as if the phone
  // had closed it; the phone may never have got the layout.
  if (reply && reply->ending == services::CloseState::closed && closed()) reply->ending = services::CloseState::lost;
  // Errors and other endings are returned as they came; only `closed` is doubted, and only if the
  // session is closed by now.
  co_return reply;
}

// Without a stack only ended() decides.
bool WifiSession::closed() const { return ended() || (parts_.tcp_stack && !parts_.tcp_stack->running()); }

// shutdown() marks the stack as not running at once but only asks its task to stop; the task
// aborts the remaining connections and closes the tunnel's stream later. Calling this again finds
// nothing left to drop, and the stack ignores a second shutdown.
void WifiSession::end() {
  reset_connections();
  if (parts_.tcp_stack) parts_.tcp_stack->shutdown();
}

}  // namespace device::wifi
