#pragma once
// The application context: built once per run and borrowed by every
// handler. It owns the data folder, the engine settings, the source of
// phones (the real ones, or the demo phone with its scenario), this
// process's write-lock set and running-writes count, the per-phone maps and,
// for the demo, the temporary data folder that goes away with the run.
//
// The context is a set of shared handles: a copy of it can be moved into a
// spawned task and keeps everything alive that the task uses.

#include <atomic>
#include <functional>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app_error.h"
#include "app/views.h"
#include "base/blocking.h"
#include "core/clock.h"
#include "core/demo_scenario.h"
#include "core/device_access.h"
#include "core/engine.h"
#include "core/engine_settings.h"
#include "core/step_log.h"
#include "device/device_listing.h"
#include "device/wifi/context.h"
#include "device/wifi/setup.h"
#include "device/error.h"

namespace device {
class Devices;
}  // namespace device

namespace core {
class DemoFolder;
class FakePhone;
}  // namespace core

namespace app {

// The demo phone and the scenario its writes are scripted with.
struct DemoPhone {
  std::shared_ptr<core::FakePhone> phone;
  core::DemoScenario scenario = core::DemoScenario::normal;
};

// Where the phones come from. Handlers that behave differently for the demo
// ask `demo()`.
class DeviceSource {
public:
  // Asks a phone on the cable to trust this Mac, waiting up to the bound.
  using Pairing = std::function<boost::asio::awaitable<device::DeviceResult<void>>(core::ListedDevice, core::Duration)>;
  // Lists the phones with the texts about phones that could not be listed.
  using Listing = std::function<boost::asio::awaitable<device::DeviceResult<device::DeviceListing>>()>;

  // Without `pairing` every pairing fails with no_device.
  static DeviceSource real(std::shared_ptr<core::DeviceAccess> access, Pairing pairing = {}) {
    return DeviceSource(std::move(access), {}, std::move(pairing));
  }
  // The phones usbmuxd reports, paired through its connector.
  static DeviceSource real(std::shared_ptr<device::Devices> devices);
  // The demo phone's connection and reply delays run on `clock`, which must
  // outlive the source.
  static DeviceSource demo(std::shared_ptr<core::FakePhone> phone, core::DemoScenario scenario,
                           core::Clock& clock = core::system_clock());

  core::DeviceAccess& access() const { return *access_; }
  // Only for the demo source.
  const DemoPhone* demo() const { return demo_ ? &*demo_ : nullptr; }
  // The demo phone counts as paired at once and nothing is asked.
  boost::asio::awaitable<device::DeviceResult<void>> pair(core::ListedDevice device, core::Duration wait) const;
  // One-time Wi-Fi set-up of a phone on the cable, within the pairing
  // limit; NoDevice for sources that have none (the demo, tests).
  using WifiSetup = std::function<boost::asio::awaitable<device::DeviceResult<device::wifi::WifiSetupOutcome>>(
      core::ListedDevice, core::Duration)>;
  DeviceSource with_wifi_setup(WifiSetup setup) &&;
  boost::asio::awaitable<device::DeviceResult<device::wifi::WifiSetupOutcome>> setup_wifi(
      core::ListedDevice device, core::Duration pairing_limit) const;
  // The access's list with the warnings of real phones (unusable Wi-Fi
  // records); other sources have none.
  boost::asio::awaitable<device::DeviceResult<device::DeviceListing>> list_with_warnings() const;
  // The Wi-Fi records of real phones and a browse for them: the udids of
  // the recorded phones that answer within the limit. The demo and sources
  // built without them have none.
  struct WifiRecords {
    device::wifi::WifiContext context;
    using Discover = boost::asio::awaitable<device::DeviceResult<std::vector<std::string>>>(core::Duration);
    std::function<Discover> discover;
  };
  DeviceSource with_wifi_records(WifiRecords records) &&;
  const WifiRecords* wifi_records() const { return wifi_records_ ? &*wifi_records_ : nullptr; }

private:
  DeviceSource(std::shared_ptr<core::DeviceAccess> access, std::optional<DemoPhone> demo, Pairing pairing = {},
               Listing listing = {})
      : access_(std::move(access)), demo_(std::move(demo)), pairing_(std::move(pairing)), listing_(std::move(listing)) {}

  std::shared_ptr<core::DeviceAccess> access_;
  std::optional<DemoPhone> demo_;
  Pairing pairing_;
  Listing listing_;
  WifiSetup wifi_setup_;
  std::optional<WifiRecords> wifi_records_;
};

// A list that is always empty, as on a machine without usbmuxd, so every
// request ends in no_device (tests).
std::shared_ptr<core::DeviceAccess> make_no_phone_access();

using SharedRead = std::shared_ptr<const core::PhoneRead>;

// A pairing started from the editor or an agent.
struct PairingState {
  bool running = false;
  // The last pairing's failure, shown instead of "not trusted".
  std::optional<device::DeviceError> failure;
};

// What the handlers change while the program runs. Each map and the set has
// a mutex of its own, held only for one look-up, insertion or removal.
struct ContextState {
  std::mutex writing_mutex;
  std::set<std::string> writing;  // udids this process is writing now

  // Detached writes that have not ended.
  std::atomic<std::uint64_t> running_writes{0};

  std::mutex reads_mutex;
  std::map<std::string, std::vector<SharedRead>> recent_reads;  // oldest first

  std::mutex entries_mutex;
  std::map<std::string, DeviceEntry> last_entries;

  std::mutex pairings_mutex;
  std::map<std::string, PairingState> pairings;
};

class AppContext {
public:
  // The temporary folder, when given, is kept alive by the context (and by
  // every copy of it) and removed with everything in it when the last one is
  // gone. Engines built by the context run on `clock`, which must outlive
  // it; tests drive a virtual one. Pictures are made on `blocking` (the
  // runtime's pool), which must outlive the context and every task holding
  // a copy of it.
  AppContext(DeviceSource source, std::filesystem::path data_folder, core::EngineSettings settings,
             base::BlockingExecutor blocking, std::shared_ptr<core::DemoFolder> temporary_folder = nullptr,
             core::Clock& clock = core::system_clock());

  const std::filesystem::path& data_folder() const { return shared_->data_folder; }
  // Where icons and the wallpaper are cached; the data folder unless set.
  const std::filesystem::path& cache_folder() const { return shared_->cache_folder; }
  AppContext with_cache_folder(std::filesystem::path folder) &&;
  const core::EngineSettings& settings() const { return shared_->settings; }
  const DeviceSource& source() const { return shared_->source; }
  bool demo() const { return shared_->source.demo() != nullptr; }
  const std::shared_ptr<core::DemoFolder>& temporary_folder() const { return shared_->temporary_folder; }
  core::Clock& clock() const { return *shared_->clock; }
  // Where blocking work (pictures) runs, off the workers.
  const base::BlockingExecutor& blocking() const { return shared_->blocking; }
  ContextState& state() const { return *state_; }
  const std::shared_ptr<ContextState>& shared_state() const { return state_; }

  // An engine on this context's phones, data folder, settings and clock.
  // It borrows the device access: keep the context alive while it runs.
  core::Engine engine(core::StepObserver observer = {}) const;

private:
  struct Shared {
    DeviceSource source;
    std::filesystem::path data_folder;
    std::filesystem::path cache_folder;
    core::EngineSettings settings;
    base::BlockingExecutor blocking;
    std::shared_ptr<core::DemoFolder> temporary_folder;
    core::Clock* clock;
  };
  std::shared_ptr<const Shared> shared_;
  std::shared_ptr<ContextState> state_;
};

// The context for real phones (usbmuxd where USBMUXD_SOCKET_ADDRESS says):
// the data folder under the home folder, the default engine settings, the
// Wi-Fi browses and the pictures on `blocking`. Fails with "storage"
// without a home folder.
std::expected<AppContext, AppError> open_app(base::BlockingExecutor blocking,
                                             core::Clock& clock = core::system_clock());
// The same with the phones from `access` (tests).
std::expected<AppContext, AppError> open_app_with(std::shared_ptr<core::DeviceAccess> access,
                                                  base::BlockingExecutor blocking,
                                                  core::Clock& clock = core::system_clock());
std::expected<AppContext, AppError> open_app_with(DeviceSource source, base::BlockingExecutor blocking,
                                                  core::Clock& clock = core::system_clock());

}  // namespace app
