/*
 * Runs a phone session over usbmuxd: it reads lockdown values, starts services and connects to
 * their ports. Two pieces of state are shared: parts_.lockdown, the one lockdown client, opened
 * again on demand, and opened_, which holds the results of services started ahead until
 * start_service collects them. Requests to lockdown borrow the client from lockdown_connection and
 * give it up unless they succeed. The provider and the pair record stay for the session's whole
 * life, so dropped connections can be rebuilt from them.
 */
#include "device/usb/usb_session.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include <tuple>

#include "device-protocol/tls/tls_session.h"
#include "device/drop_guard.h"
#include "device/library_error.h"
#include "device/services/installed_apps.h"
#include "device/services/springboard.h"
#include "device/timed_step.h"
#include "device/usb/lockdown_session.h"

namespace device::usb {
namespace {

namespace asio = boost::asio;

// Borrows the client, which must stay in place until the request has finished or been abandoned.
asio::awaitable<DeviceResult<plist::Value>> get_value(tethrix::LockdownClient& client, std::optional<std::string> key,
                                                      std::optional<std::string> domain) {
  auto value = co_await client.get_value(std::move(key), std::move(domain));
  if (!value)
    co_return std::unexpected(device_error_from_library(std::move(value).error(), ErrorContext::LockdownRequest));
  co_return std::move(*value);
}

asio::awaitable<DeviceResult<tethrix::StartedService>> start(tethrix::LockdownClient& client, std::string service) {
  auto started = co_await client.lockdown_start_service(std::move(service));
  if (!started) {
    co_return std::unexpected(device_error_from_library(std::move(started).error(), ErrorContext::StartService));
  }
  co_return *started;
}

// Owns its arguments, so two of these can run side by side. The phone's StartService answer
// decides through `ssl` whether TLS is started on the new connection, and a TLS failure is mapped
// apart from a failed connect.
asio::awaitable<DeviceResult<tethrix::DeviceConnection>> connect_service(tethrix::UsbmuxdProvider provider,
                                                                         tethrix::PairingFile record,
                                                                         tethrix::StartedService service) {
  auto connection = co_await provider.connect(service.port);
  if (!connection) {
    co_return std::unexpected(device_error_from_library(std::move(connection).error(), ErrorContext::Usbmuxd));
  }
  if (service.ssl) {
    auto secured = co_await tethrix::start_tls_session(*connection, std::move(record));
    if (!secured)
      co_return std::unexpected(device_error_from_library(std::move(secured).error(), ErrorContext::ServiceTls));
  }
  co_return std::move(*connection);
}

}  // namespace

// The base is initialized before parts_, so the limits are read before `parts` is moved from.
UsbSession::UsbSession(UsbSessionParts parts, core::Clock& clock)
    : services::ServiceSession(parts.timeouts, clock), parts_(std::move(parts)) {}

UsbSession::~UsbSession() = default;

// opened_ is cleared too, or start_service could later hand out a connection made before the
// reset.
void UsbSession::reset_connections() {
  springboard().reset();
  opened_.clear();
  parts_.lockdown.reset();
}

// The pointer leads into parts_.lockdown and is valid only until that is reset, so callers fetch
// it anew for each request. A failed start leaves the member empty, and the next call tries again.
asio::awaitable<DeviceResult<tethrix::LockdownClient*>> UsbSession::lockdown_connection() {
  if (ended()) co_return std::unexpected(DeviceError::disconnected());
  if (!parts_.lockdown) {
    std::string step = "starting a lockdown session";
    CO_TRY(tethrix::LockdownClient client,
           co_await timed_step(clock(), std::move(step), timeouts().connect,
                               open_lockdown_session(parts_.provider, parts_.pairing_file)));
    parts_.lockdown.emplace(std::move(client));
  }
  co_return &*parts_.lockdown;
}

asio::awaitable<DeviceResult<plist::Value>> UsbSession::read_lockdown_value(std::optional<std::string> key,
                                                                            std::optional<std::string> domain) {
  CO_TRY(tethrix::LockdownClient * client, co_await lockdown_connection());
  // A request that fails or is cut off may leave its reply unread, and the next request would take
  // that reply for its own. The client is therefore dropped unless keep() is reached, and the next
  // call opens a new one.
  DropUnlessKept guard(parts_.lockdown);
  std::string step = "reading a lockdown value";
  auto value = co_await timed_step(clock(), std::move(step), timeouts().read_value,
                                   get_value(*client, std::move(key), std::move(domain)));
  if (value) guard.keep();
  co_return value;
}

asio::awaitable<DeviceResult<tethrix::StartedService>> UsbSession::start_on_lockdown(std::string service) {
  CO_TRY(tethrix::LockdownClient * client, co_await lockdown_connection());
  DropUnlessKept guard(parts_.lockdown);
  std::string starting = "starting a service";
  // A failure returns from here before keep(), so it costs the lockdown client as well.
  CO_TRY(tethrix::StartedService started, co_await timed_step(clock(), std::move(starting), timeouts().connect,
                                                              start(*client, std::move(service))));
  guard.keep();
  co_return started;
}

asio::awaitable<DeviceResult<tethrix::DeviceConnection>> UsbSession::connect_started(tethrix::StartedService started) {
  // A failed connect to the service's port says nothing about lockdown,
  // which is kept.
  std::string connecting = "connecting to a service";
  co_return co_await timed_step(clock(), std::move(connecting), timeouts().connect,
                                connect_service(parts_.provider, parts_.pairing_file, started));
}

asio::awaitable<DeviceResult<tethrix::DeviceConnection>> UsbSession::start_service(std::string service) {
  // A result prepared by open_read_services is used once. It is moved out before erase destroys
  // it, and a stored failure is reported the same way; the next call for that service then starts
  // it afresh.
  if (auto waiting = opened_.find(service); waiting != opened_.end()) {
    DeviceResult<tethrix::DeviceConnection> opened = std::move(waiting->second);
    opened_.erase(waiting);
    co_return opened;
  }
  CO_TRY(tethrix::StartedService started, co_await start_on_lockdown(std::move(service)));
  co_return co_await connect_started(started);
}

// Has no result of its own: failures are stored under the service's name for start_service to
// report. It does nothing while earlier results are still waiting, so those are not mixed with new
// ones.
asio::awaitable<void> UsbSession::open_read_services() {
  if (ended() || !opened_.empty()) co_return;
  const std::string springboard_name(services::springboard_service);
  const std::string proxy_name(services::installation_proxy_service);
  // The two starts run one after the other because they share the lockdown connection.
  auto springboard_started = co_await start_on_lockdown(springboard_name);
  if (!springboard_started) {
    // The proxy is not tried after this failure; with nothing stored for it, start_service starts
    // it when asked.
    opened_.emplace(springboard_name, std::unexpected(std::move(springboard_started).error()));
    co_return;
  }
  auto proxy_started = co_await start_on_lockdown(proxy_name);
  if (!proxy_started) {
    opened_.emplace(proxy_name, std::unexpected(std::move(proxy_started).error()));
    // Springboard has already been started, so it is still connected and its start is not wasted.
    opened_.emplace(springboard_name, co_await connect_started(*springboard_started));
    co_return;
  }
  using namespace boost::asio::experimental::awaitable_operators;
  // The services have separate ports, so the connects can overlap: with the defaults both share
  // one 10 s span instead of taking up to 20 s. A failed connect comes back as a value, not an
  // exception, so it does not cancel the other one.
  auto [springboard_connection, proxy_connection] =
      co_await (connect_started(*springboard_started) && connect_started(*proxy_started));
  opened_.emplace(springboard_name, std::move(springboard_connection));
  opened_.emplace(proxy_name, std::move(proxy_connection));
}

asio::awaitable<DeviceResult<tethrix::ByteStreamPtr>> UsbSession::open_service(std::string service) {
  CO_TRY(tethrix::DeviceConnection connection, co_await start_service(std::move(service)));
  tethrix::ByteStreamPtr stream = connection.take_stream();
  // Turned into an error here, so that a successful result never holds a null stream.
  if (!stream) co_return std::unexpected(DeviceError::protocol("service connection has no socket"));
  co_return stream;
}

asio::awaitable<core::DeviceResult<core::DeviceInfo>> UsbSession::info() {
  // With neither key nor domain, one request brings all the values that info() needs.
  CO_TRY(plist::Value values, co_await read_lockdown_value(std::nullopt, std::nullopt));
  co_return device_info_from_values(parts_.udid, parts_.transport, values);
}

asio::awaitable<core::DeviceResult<LockState>> UsbSession::lock_state() {
  std::optional<std::string> key("PasswordProtected");
  auto value = co_await read_lockdown_value(std::move(key), std::nullopt);
  if (!value) {
    // Here the locked error is itself the answer, so it becomes a state; other errors are passed
    // on.
    if (value.error().kind() == DeviceError::Kind::locked) co_return LockState::locked;
    co_return std::unexpected(std::move(value).error());
  }
  co_return lock_state_from_value(*value);
}

asio::awaitable<DeviceResult<core::SetIconStateReply>> UsbSession::send_icon_state(plist::Value icon_state,
                                                                                  core::Duration reply_wait) {
  co_return co_await services::send_and_wait(*this, std::move(icon_state), reply_wait);
}

void UsbSession::end() { reset_connections(); }

DeviceResult<core::DeviceInfo> device_info_from_values(const std::string& expected_udid, core::Transport transport,
                                                       const plist::Value& values) {
  const plist::Dictionary* dict = values.as_dict();
  if (!dict) return std::unexpected(DeviceError::protocol("lockdown values are not a dictionary"));
  // If DeviceName is absent, for example, the error reads "lockdown did not report DeviceName".
  auto text = [&](const char* key) -> DeviceResult<std::string> {
    const std::string* value = dict->find_string(key);
    if (!value) return std::unexpected(DeviceError::protocol(fmt::format("lockdown did not report {}", key)));
    return *value;
  };
  core::DeviceInfo info;
  info.udid = TRY(text("UniqueDeviceID"));
  // Checked before the other fields are read, so another phone's name or version is never returned
  // under this udid.
  if (info.udid != expected_udid) {
    return std::unexpected(DeviceError::protocol(fmt::format("expected device {}, got {}", expected_udid, info.udid)));
  }
  info.transport = transport;
  info.name = TRY(text("DeviceName"));
  info.product_type = TRY(text("ProductType"));
  info.product_version = TRY(text("ProductVersion"));
  info.build_version = TRY(text("BuildVersion"));
  info.device_class = TRY(text("DeviceClass"));
  return info;
}

// Only an explicit false counts as unlocked. True gives unknown, as does a value that is not a
// boolean; `locked` comes only from the error in lock_state.
LockState lock_state_from_value(const plist::Value& value) {
  return value.as_bool() == false ? LockState::unlocked : LockState::unknown;
}

}  // namespace device::usb
