/*
 * Answers the Wi-Fi probe from memory, without a network. FakeWifiLink decides whether an attempt
 * succeeds and hands out a FakeWifiSession, which answers the requests made through it. Both work
 * on one shared FakeWifiPhone, so a test can set the script beforehand and still read the counters
 * and the request list after the sessions are gone.
 */
#pragma once
// A scripted Wi-Fi tunnel for the Wi-Fi probe: which connection attempts
// succeed, the service table the tunnel offers, and a phone behind it that
// answers from the built-in Home Screen.

#include <memory>
#include <string>
#include <vector>

#include "device/probe/wifi_probe.h"
#include "plist/codec.h"
#include "tests/sim/home_screen_sim.h"

namespace device::probe {

struct FakeWifiPhone {
  // Removing an entry makes calls that depend on it fail: without the springboardservices name,
  // springboard_exchange and icon_png are refused, while icon_state still answers.
  std::vector<RsdService> services{{"com.apple.springboardservices.shim.remote", 50100},
                                   {"com.apple.mobile.lockdown.remote.trusted", 50001},
                                   {"com.apple.mobile.installation_proxy.shim.remote", 50200},
                                   {"com.apple.afc.shim.remote", 50300}};
  core::FakePhoneState home = phone_sim::builtin_home_screen().home;
  // Results of successive discover_and_connect calls; used up, they fail.
  std::vector<bool> attempts{true, true, true};
  // Counts failed attempts too, and is the index of the next entry in attempts.
  int connects = 0;
  // Raised and matched by tunnels_closed in the session's constructor and destructor, so the two
  // are equal once no session is left alive.
  int tunnels_opened = 0;
  int tunnels_closed = 0;
  // Holds requests in call order, but only from info, read_lockdown_value, open_service and
  // springboard_exchange; the other session calls leave no entry.
  std::vector<std::string> requests;

  bool offers(std::string_view name) const {
    for (const RsdService& s : services)
      if (s.name == name) return true;
    return false;
  }
};

class FakeWifiSession final : public WifiProbeSession {
public:
  explicit FakeWifiSession(std::shared_ptr<FakeWifiPhone> phone) : phone_(std::move(phone)) {
    ++phone_->tunnels_opened;
  }
  ~FakeWifiSession() override { ++phone_->tunnels_closed; }

  std::vector<RsdService> services() const override { return phone_->services; }
  plist::Value rsd_properties() const override {
    plist::Dictionary properties;
    properties.set("UniqueDeviceID", plist::Value(phone_->home.device.udid));
    properties.set("SerialNumber", plist::Value("F2LXK0AAHG7F"));
    return plist::Value(std::move(properties));
  }
  boost::asio::awaitable<DeviceResult<core::DeviceInfo>> info() override {
    phone_->requests.push_back("info");
    // A copy, so setting the transport to network does not change the phone's own data.
    core::DeviceInfo info = phone_->home.device;
    info.transport = core::Transport::network;
    co_return info;
  }
  boost::asio::awaitable<DeviceResult<plist::Value>> read_lockdown_value(std::string key) override {
    phone_->requests.push_back("value " + key);
    // The same answer for every key, whether or not a real phone would know it.
    co_return plist::Value(false);
  }
  boost::asio::awaitable<DeviceResult<LockState>> lock_state() override { co_return LockState::unlocked; }
  boost::asio::awaitable<DeviceResult<void>> open_service(std::string name) override {
    // Recorded before the check, so refused services appear in the list as well.
    phone_->requests.push_back("open " + name);
    if (!phone_->offers(name)) co_return std::unexpected(DeviceError::service_refused(name + " is not offered"));
    co_return DeviceResult<void>{};
  }
  boost::asio::awaitable<DeviceResult<core::Bytes>> springboard_exchange(
      std::chrono::nanoseconds, services::SpringboardRequest request) override {
    phone_->requests.push_back(std::string(services::springboard_command_name(request.kind)));
    if (!phone_->offers("com.apple.springboardservices.shim.remote"))
      co_return std::unexpected(DeviceError::service_refused("no SpringBoard shim"));
    plist::Value reply;
    switch (request.kind) {
      case services::SpringboardRequest::Kind::GetIconState:
        reply = phone_->home.icon_state;
        break;
      case services::SpringboardRequest::Kind::GetHomeScreenIconMetrics:
        reply = phone_->home.metrics;
        break;
      // Every kind other than the two above gets an orientation reply.
      default: {
        plist::Dictionary orientation;
        orientation.set("interfaceOrientation", plist::Value(1));
        reply = plist::Value(std::move(orientation));
      }
    }
    // Callers of this exchange expect undecoded bytes, so the value is encoded as a binary plist.
    co_return plist::write_binary(reply);
  }
  boost::asio::awaitable<DeviceResult<plist::Array>> browse_apps_raw() override {
    plist::Array records;
    for (const core::InstalledApp& app : phone_->home.installed_apps) {
      plist::Dictionary record;
      record.set("CFBundleIdentifier", plist::Value(app.bundle_id));
      records.push_back(plist::Value(std::move(record)));
    }
    records.push_back(plist::Value(plist::Dictionary{}));  // a record no app comes from
    co_return records;
  }
  boost::asio::awaitable<DeviceResult<core::Bytes>> icon_png(std::string bundle_id) override {
    if (!phone_->offers("com.apple.springboardservices.shim.remote"))
      co_return std::unexpected(DeviceError::service_refused("no SpringBoard shim"));
    // The bytes are the bundle id itself, not a picture, so a result can be traced to the app it
    // was asked for.
    co_return core::Bytes(bundle_id.begin(), bundle_id.end());
  }
  boost::asio::awaitable<DeviceResult<core::WallpaperPicture>> wallpaper_png() override {
    co_return core::WallpaperPicture::none();
  }
  boost::asio::awaitable<DeviceResult<plist::Value>> icon_state() override { co_return phone_->home.icon_state; }

private:
  std::shared_ptr<FakeWifiPhone> phone_;
};

class FakeWifiLink final : public WifiProbeLink {
public:
  explicit FakeWifiLink(std::shared_ptr<FakeWifiPhone> phone) : phone_(std::move(phone)) {}
  boost::asio::awaitable<DeviceResult<WifiConnection>> discover_and_connect(std::string) override {
    // The index is taken before the count goes up. With attempts {false, true} the first call
    // fails, the second connects, and the third fails because the list is used up.
    const std::size_t n = static_cast<std::size_t>(phone_->connects++);
    if (n >= phone_->attempts.size() || !phone_->attempts[n])
      co_return std::unexpected(DeviceError::wifi_not_trusted("pair-verify refused"));
    WifiConnection connection{.session = std::make_unique<FakeWifiSession>(phone_), .phases = {}};
    // Only the very first call reports a discovery phase. If that call fails, a later connection
    // lists just tcp and pair-verify.
    if (n == 0) connection.phases.push_back({"discovery", 120});
    connection.phases.push_back({"tcp", 4});
    connection.phases.push_back({"pair-verify", 30});
    co_return connection;
  }
  boost::asio::awaitable<DeviceResult<std::unique_ptr<WifiProbeSession>>> open_wifi_session(std::string) override {
    // Succeeds without consulting attempts but still counts, so a later discover_and_connect skips
    // one entry and reports no discovery phase.
    ++phone_->connects;
    co_return std::make_unique<FakeWifiSession>(phone_);
  }

private:
  std::shared_ptr<FakeWifiPhone> phone_;
};

}  // namespace device::probe
