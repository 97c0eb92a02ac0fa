/*
 * Adapts a real Wi-Fi session and the call that opens one to the interfaces the probe steps use.
 * The link awaits its connect call, returns the outcome's error if there was one, and otherwise
 * wraps the opened session in a probe session that owns it. Calls on that probe session are
 * forwarded to the owned session, with arguments fixed or types converted where the two interfaces
 * differ.
 */
#include "device/probe/wifi_link.h"

#include <chrono>
#include <utility>

#include "device/services/installed_apps.h"
#include "device/services/springboard.h"

namespace device::probe {

using services::browse_apps;
using services::FrameForm;
using services::SpringboardRequest;

namespace {

namespace asio = boost::asio;

class TunnelProbeSession final : public WifiProbeSession {
public:
  explicit TunnelProbeSession(std::unique_ptr<wifi::WifiSession> session) : session_(std::move(session)) {}

  std::vector<RsdService> services() const override {
    std::vector<RsdService> out;
    for (const auto& [name, port] : session_->services()) out.push_back(RsdService{.name = name, .port = port});
    return out;
  }
  plist::Value rsd_properties() const override { return plist::Value(session_->rsd_properties()); }

  asio::awaitable<DeviceResult<core::DeviceInfo>> info() override { co_return co_await session_->info(); }

  // The key is wrapped as a present optional, so even an empty key is passed on as a named key and
  // not as an absent one. The nullopt beside it is the domain, which this interface does not let a
  // caller choose.
  asio::awaitable<DeviceResult<plist::Value>> read_lockdown_value(std::string key) override {
    std::optional<std::string> named(std::move(key));
    co_return co_await session_->read_lockdown_value_over_tunnel(std::move(named), std::nullopt);
  }

  asio::awaitable<DeviceResult<LockState>> lock_state() override { co_return co_await session_->lock_state(); }

  // Reaching the service is the whole result, so a failed connect returns its error and a good one
  // carries no value. The stream pointer is tested because a connection may have none to close.
  asio::awaitable<DeviceResult<void>> open_service(std::string name) override {
    CO_TRY(tethrix::DeviceConnection connection, co_await session_->connect_rsd_service(name));
    if (tethrix::ByteStream* stream = connection.stream()) stream->close();
    co_return DeviceResult<void>{};
  }

  asio::awaitable<DeviceResult<core::Bytes>> springboard_exchange(std::chrono::nanoseconds limit,
                                                                  SpringboardRequest request) override {
    co_return co_await services::springboard_exchange(*session_, limit, std::move(request), FrameForm::binary);
  }

  asio::awaitable<DeviceResult<plist::Array>> browse_apps_raw() override {
    co_return co_await browse_apps(*session_, true);
  }

  asio::awaitable<DeviceResult<core::Bytes>> icon_png(std::string bundle_id) override {
    co_return co_await session_->icon_png(std::move(bundle_id));
  }

  asio::awaitable<DeviceResult<core::WallpaperPicture>> wallpaper_png() override {
    co_return co_await session_->wallpaper_png();
  }

  asio::awaitable<DeviceResult<plist::Value>> icon_state() override { co_return co_await session_->icon_state(); }

private:
  // The coroutines above reach it through this object, so the probe session must stay alive until
  // an operation it started has finished.
  std::unique_ptr<wifi::WifiSession> session_;
};

class TunnelProbeLink final : public WifiProbeLink {
public:
  explicit TunnelProbeLink(WifiConnectCall connect) : connect_(std::move(connect)) {}

  // The result is tested before it is dereferenced. A failed attempt returns only its error, and
  // the phases timed up to the failure are not passed on.
  asio::awaitable<DeviceResult<WifiConnection>> discover_and_connect(std::string udid) override {
    wifi::WifiConnectOutcome outcome = co_await connect_(std::move(udid));
    if (!outcome.result) co_return std::unexpected(std::move(outcome.result).error());
    co_return WifiConnection{.session = probe_session_over(std::move(*outcome.result)),
                             .phases = phases_in_ms(outcome.phases)};
  }

  asio::awaitable<DeviceResult<std::unique_ptr<WifiProbeSession>>> open_wifi_session(std::string udid) override {
    wifi::WifiConnectOutcome outcome = co_await connect_(std::move(udid));
    if (!outcome.result) co_return std::unexpected(std::move(outcome.result).error());
    co_return probe_session_over(std::move(*outcome.result));
  }

private:
  WifiConnectCall connect_;
};

}  // namespace

WifiConnectCall tunnel_connect_call(wifi::WifiContext context, wifi::Bonjour bonjour,
                                    wifi::WifiConnectEnv env) {
  // Not a coroutine itself: discover_and_connect copies what it is given
  // into its own frame, so nothing refers back to this lambda's captures.
  return [context = std::move(context), bonjour = std::move(bonjour), env = std::move(env)](std::string udid) {
    // Only the udid is moved. The captures are passed as they are and stay intact, so the same
    // call can open one tunnel after another.
    return wifi::discover_and_connect(context, bonjour, std::move(udid), env);
  };
}

std::unique_ptr<WifiProbeSession> probe_session_over(std::unique_ptr<wifi::WifiSession> session) {
  return std::make_unique<TunnelProbeSession>(std::move(session));
}

std::shared_ptr<WifiProbeLink> tunnel_probe_link(WifiConnectCall connect) {
  return std::make_shared<TunnelProbeLink>(std::move(connect));
}

std::vector<WifiPhase> phases_in_ms(const wifi::PhaseList& phases) {
  std::vector<WifiPhase> out;
  for (const auto& [name, duration] : phases) {
    // The cast cuts towards zero: 1999 microseconds become 1 ms and 400 become 0. A negative
    // duration is held at 0, since casting it to the unsigned field would give a huge number.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    out.push_back(WifiPhase{.name = name, .ms = ms > 0 ? static_cast<std::uint64_t>(ms) : 0});
  }
  return out;
}

}  // namespace device::probe
