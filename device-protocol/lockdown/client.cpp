#include "device-protocol/lockdown/client.h"

#include "device-protocol/plist_frame.h"
#include "device-protocol/tls/device_tls_config.h"
#include "device-protocol/tls/tls_session.h"

namespace tethrix {
namespace {

namespace asio = boost::asio;

asio::awaitable<Result<LockdownClient>> finish_connect(asio::awaitable<Result<DeviceConnection>> connecting) {
  CO_TRY(DeviceConnection connection, co_await std::move(connecting));
  co_return LockdownClient(std::move(connection));
}

}  // namespace

asio::awaitable<Result<LockdownClient>> connect_lockdown(const DeviceProvider& provider) {
  // The provider's operation owns what it needs, so it is made here and the
  // provider is not borrowed across any suspension.
  return finish_connect(provider.connect(lockdown_port));
}

asio::awaitable<Result<plist::Dictionary>> LockdownClient::exchange(plist::Dictionary request) {
  CO_TRY_VOID(co_await send_plist(connection_, std::move(request)));
  co_return co_await read_plist(connection_);
}

asio::awaitable<Result<plist::Value>> LockdownClient::get_value(std::optional<std::string> key,
                                                                std::optional<std::string> domain) {
  plist::Dictionary request = get_value_request(connection_.label(), key, domain);
  CO_TRY(const plist::Dictionary reply, co_await exchange(std::move(request)));
  co_return read_get_value_reply(reply);
}

asio::awaitable<Result<bool>> LockdownClient::start_session(PairingFile file) {
  if (!connection_.stream()) {
    co_return std::unexpected(DeviceLibraryError(DeviceLibraryErrorKind::NoEstablishedConnection));
  }
  // A record whose TLS material is unusable must fail before StartSession:
  // after it the phone waits for a handshake that would never come.
  CO_TRY(std::shared_ptr<const DeviceTlsConfig> config, device_tls_config(file));
  bool legacy = false;
  {
    // Only the phone's refusal of the value clears the flag; a failed write
    // or read leaves the stream out of step and fails the session.
    std::optional<std::string> key("ProductVersion");
    plist::Dictionary probe = get_value_request(connection_.label(), key, std::nullopt);
    CO_TRY_VOID(co_await send_plist(connection_, std::move(probe)));
    CO_TRY(plist::Dictionary reply, co_await read_plist_unchecked(connection_));
    if (auto answered = check_reply_error(std::move(reply))) {
      auto version = read_get_value_reply(*answered);
      if (version && version->as_string()) legacy = is_legacy_product_version(*version->as_string());
    }
  }
  plist::Dictionary request = start_session_request(connection_.label(), file.host_id, file.system_buid);
  CO_TRY(const plist::Dictionary reply, co_await exchange(std::move(request)));
  CO_TRY(session_id_, read_start_session_reply(reply));
  CO_TRY_VOID(co_await start_tls_session(connection_, std::move(config)));
  co_return legacy;
}

asio::awaitable<Result<StartedService>> LockdownClient::lockdown_start_service(std::string service) {
  plist::Dictionary request = start_service_request(service);
  CO_TRY(const plist::Dictionary reply, co_await exchange(std::move(request)));
  co_return read_start_service_reply(reply);
}

asio::awaitable<Result<std::string>> LockdownClient::query_type() {
  plist::Dictionary request = query_type_request(connection_.label());
  CO_TRY(const plist::Dictionary reply, co_await exchange(std::move(request)));
  co_return read_query_type_reply(reply);
}

asio::awaitable<Result<void>> rsd_checkin(DeviceConnection& connection) {
  plist::Dictionary request = rsd_checkin_request(connection.label());
  CO_TRY_VOID(co_await send_plist(connection, std::move(request)));
  CO_TRY(const plist::Dictionary first, co_await read_plist(connection));
  CO_TRY_VOID(check_rsd_checkin_reply(first, "RSDCheckin"));
  CO_TRY(const plist::Dictionary second, co_await read_plist(connection));
  co_return check_rsd_checkin_reply(second, "StartService");
}

}  // namespace tethrix
