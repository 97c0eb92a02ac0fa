#pragma once
// The probe of a recorded phone over the Wi-Fi tunnel: three connection
// attempts, the tunnel's services, the Session reads the product relies on,
// and three reads shaped like the product's read-back, each on a new
// tunnel. Files carry the prefix "wifi-"; nothing is written to the phone.
//
// The tunnel itself is reached through WifiProbeLink, so the steps run the
// same against the real Wi-Fi session and against a scripted one.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/clock.h"
#include "core/device_records.h"
#include "core/session.h"
#include "device/error.h"
#include "device/lock_state.h"
#include "device/probe/report.h"
#include "device/services/springboard.h"
#include "plist/value.h"

namespace device::probe {

struct RsdService {
  std::string name;
  std::uint16_t port = 0;
};

// One open tunnel to the phone and what was learnt while opening it. Every
// operation brings its own named, timed steps; one at a time.
class WifiProbeSession {
public:
  virtual ~WifiProbeSession() = default;
  // The service table and the phone's properties from the service-list
  // handshake.
  virtual std::vector<RsdService> services() const = 0;
  virtual plist::Value rsd_properties() const = 0;
  virtual boost::asio::awaitable<DeviceResult<core::DeviceInfo>> info() = 0;
  // A lockdown value through the tunnel's lockdown service, no domain.
  virtual boost::asio::awaitable<DeviceResult<plist::Value>> read_lockdown_value(std::string key) = 0;
  virtual boost::asio::awaitable<DeviceResult<LockState>> lock_state() = 0;
  // Connects to the service through the tunnel with its check-in, then
  // closes the connection at once.
  virtual boost::asio::awaitable<DeviceResult<void>> open_service(std::string name) = 0;
  // One SpringBoard request (binary) on the kept SpringBoard shim
  // connection, opened when there is none and dropped when it fails.
  virtual boost::asio::awaitable<DeviceResult<core::Bytes>> springboard_exchange(
      std::chrono::nanoseconds limit, services::SpringboardRequest request) = 0;
  // The installation proxy's raw records, placeholders shown, on a new
  // connection to its shim.
  virtual boost::asio::awaitable<DeviceResult<plist::Array>> browse_apps_raw() = 0;
  virtual boost::asio::awaitable<DeviceResult<core::Bytes>> icon_png(std::string bundle_id) = 0;
  virtual boost::asio::awaitable<DeviceResult<core::WallpaperPicture>> wallpaper_png() = 0;
  virtual boost::asio::awaitable<DeviceResult<plist::Value>> icon_state() = 0;
};

struct WifiPhase {
  std::string name;
  std::uint64_t ms = 0;
};

struct WifiConnection {
  std::unique_ptr<WifiProbeSession> session;
  // In the order recorded; no "discovery" phase when the addresses came
  // from the address table.
  std::vector<WifiPhase> phases;
};

// The ways to a recorded phone over Wi-Fi. Dropping a session closes its
// tunnel.
class WifiProbeLink {
public:
  virtual ~WifiProbeLink() = default;
  // Finds the phone (address table or browse) and opens a tunnel, timing
  // each phase.
  virtual boost::asio::awaitable<DeviceResult<WifiConnection>> discover_and_connect(std::string udid) = 0;
  // A new tunnel to the phone.
  virtual boost::asio::awaitable<DeviceResult<std::unique_ptr<WifiProbeSession>>> open_wifi_session(
      std::string udid) = 0;
};

// Borrows the link, the clock and the report until it ends.
boost::asio::awaitable<void> probe_device(std::string udid, WifiProbeLink& link, core::Clock& clock,
                                          std::filesystem::path folder, ProbeReport& report);

}  // namespace device::probe
