/*
 * Decides where phones come from and builds the context that handlers share. A DeviceSource keeps
 * its optional abilities (pairing, listing with warnings, Wi-Fi set-up) as functions that may be
 * empty, and its methods test them before the call, so a source without one answers no_device or
 * lists without warnings. The source is completed first, through the rvalue with_ calls, and then
 * moved into a block of constants that context copies share; what changes during the run sits in
 * ContextState. For real phones, open_app adds the Wi-Fi parts and open_app_with finds the
 * folders.
 */
#include "app/app_context.h"

#include <utility>

#include "base/result.h"
#include "core/demo.h"
#include "core/fake.h"
#include "core/store.h"
#include "device/devices.h"
#include "device/usb/connector.h"
#include "device/wifi/context.h"
#include "device/wifi/discovery.h"
#include "device/wifi/record_routes.h"

namespace app {

namespace {

// Listing succeeds with no entries rather than failing, so a caller takes its own path for no
// phones; open covers a caller that did not list first.
class NoPhoneAccess final : public core::DeviceAccess {
public:
  boost::asio::awaitable<core::DeviceResult<std::vector<core::ListedDevice>>> list() override {
    co_return std::vector<core::ListedDevice>{};
  }
  boost::asio::awaitable<core::DeviceResult<std::unique_ptr<core::Session>>> open(core::ListedDevice) override {
    co_return std::unexpected(device::DeviceError::no_device());
  }
};

}  // namespace

std::shared_ptr<core::DeviceAccess> make_no_phone_access() { return std::make_shared<NoPhoneAccess>(); }

DeviceSource DeviceSource::demo(std::shared_ptr<core::FakePhone> phone, core::DemoScenario scenario,
                                core::Clock& clock) {
  // Made while `phone` is still set, because the next line moves it away. Failures scripted
  // through demo() must reach the same phone that this access opens.
  std::shared_ptr<core::DeviceAccess> access = core::make_fake_device_access(phone, clock);
  return DeviceSource(std::move(access), DemoPhone{std::move(phone), scenario});
}

DeviceSource DeviceSource::real(std::shared_ptr<device::Devices> devices) {
  // Both lambdas own a share of `devices`, so copies of the source work after the caller lets go.
  // They only pass on an awaitable, so keep the source alive until that has finished.
  Pairing pairing = [devices](core::ListedDevice device, core::Duration wait) {
    return devices->pair(std::move(device), wait);
  };
  Listing listing = [devices] { return devices->list_with_warnings(); };
  // The empty braces mean no demo phone: demo() returns null and pair() reaches the lambda above.
  return DeviceSource(devices, {}, std::move(pairing), std::move(listing));
}

boost::asio::awaitable<device::DeviceResult<device::DeviceListing>> DeviceSource::list_with_warnings() const {
  if (listing_) co_return co_await listing_();
  // A failed list leaves here with its own error, so an empty result means that no phone was
  // found.
  CO_TRY(std::vector<core::ListedDevice> entries, co_await access_->list());
  co_return device::DeviceListing{.entries = std::move(entries), .warnings = {}};
}

boost::asio::awaitable<device::DeviceResult<void>> DeviceSource::pair(core::ListedDevice device,
                                                                      core::Duration wait) const {
  // Tested before `pairing_`, since a demo source has no pairing function and would otherwise be
  // refused.
  if (demo_) co_return device::DeviceResult<void>{};
  if (!pairing_) co_return std::unexpected(device::DeviceError::no_device());
  co_return co_await pairing_(std::move(device), wait);
}

// Returns a new object by value, which is why open_app can assign the result back to the source it
// moved from.
DeviceSource DeviceSource::with_wifi_setup(WifiSetup setup) && {
  wifi_setup_ = std::move(setup);
  return std::move(*this);
}

DeviceSource DeviceSource::with_wifi_records(WifiRecords records) && {
  wifi_records_ = std::move(records);
  return std::move(*this);
}

boost::asio::awaitable<device::DeviceResult<device::wifi::WifiSetupOutcome>> DeviceSource::setup_wifi(
    core::ListedDevice device, core::Duration pairing_limit) const {
  if (!wifi_setup_) co_return std::unexpected(device::DeviceError::no_device());
  co_return co_await wifi_setup_(std::move(device), pairing_limit);
}

// The initializers run in order: the data folder is copied first, and only then is the parameter
// moved into the cache folder.
AppContext::AppContext(DeviceSource source, std::filesystem::path data_folder, core::EngineSettings settings,
                       base::BlockingExecutor blocking, std::shared_ptr<core::DemoFolder> temporary_folder,
                       core::Clock& clock)
    : shared_(std::make_shared<const Shared>(Shared{
          .source = std::move(source),
          .data_folder = data_folder,
          .cache_folder = std::move(data_folder),
          .settings = std::move(settings),
          .blocking = std::move(blocking),
          .temporary_folder = std::move(temporary_folder),
          .clock = &clock,
      })),
      state_(std::make_shared<ContextState>()) {}

// The shared block is const, so it is copied, changed and replaced. Context copies made earlier
// keep the old cache folder but still share the same ContextState.
AppContext AppContext::with_cache_folder(std::filesystem::path folder) && {
  Shared shared = *shared_;
  shared.cache_folder = std::move(folder);
  shared_ = std::make_shared<const Shared>(std::move(shared));
  return std::move(*this);
}

core::Engine AppContext::engine(core::StepObserver observer) const {
  core::Engine engine(shared_->source.access(), shared_->data_folder);
  engine.with_settings(shared_->settings).with_clock(*shared_->clock).with_observer(std::move(observer));
  return engine;
}

std::expected<AppContext, AppError> open_app_with(DeviceSource source, base::BlockingExecutor blocking,
                                                  core::Clock& clock) {
  std::optional<core::StoreRoot> root = core::open_store_root();
  if (!root)
    return std::unexpected(app_error_storage("Could not find your home folder, so there is nowhere to keep backups."));
  // Caches stay beside data still read where an earlier version left it.
  std::filesystem::path cache = root->in_place ? root->path : core::cache_root().value_or(root->path);
  // `cache` already has its own path, so root->path can be moved. The null temporary folder means
  // that nothing is deleted when the last context goes.
  return AppContext(std::move(source), std::move(root->path), core::EngineSettings::defaults(), std::move(blocking),
                    nullptr, clock)
      .with_cache_folder(std::move(cache));
}

std::expected<AppContext, AppError> open_app_with(std::shared_ptr<core::DeviceAccess> access,
                                                  base::BlockingExecutor blocking, core::Clock& clock) {
  // Only the access is given, so pairing and Wi-Fi set-up end in no_device and lists carry no
  // warnings.
  return open_app_with(DeviceSource::real(std::move(access)), std::move(blocking), clock);
}

namespace {

boost::asio::awaitable<device::DeviceResult<std::vector<std::string>>> browse_recorded(
    device::wifi::Bonjour bonjour, core::Duration allowed, device::wifi::WifiContext context) {
  CO_TRY(std::vector<device::wifi::dnssd::FoundPhone> found,
         co_await device::wifi::discover_phones(bonjour, allowed, context, std::nullopt));
  std::vector<std::string> udids;
  for (device::wifi::dnssd::FoundPhone& phone : found) udids.push_back(std::move(phone.udid));
  co_return udids;
}

// Holds its own copies, so the set-up outlives the caller's values.
boost::asio::awaitable<device::DeviceResult<device::wifi::WifiSetupOutcome>> run_wifi_setup(
    device::wifi::WifiContext context, device::usb::UsbConnector usb, core::ListedDevice device, core::Duration limit) {
  co_return co_await device::wifi::wifi_setup(limit, context, usb, std::move(device));
}

// The recorded phones that answer a browse within `allowed`, browsing on
// `blocking`.
DeviceSource::WifiRecords system_wifi_records(device::wifi::WifiContext context, base::BlockingExecutor blocking) {
  device::wifi::Bonjour bonjour{.calls = device::wifi::dnssd::system_dnssd_calls(),
                                       .pool = std::move(blocking)};
  auto discover = [bonjour, context](core::Duration allowed) {
    return browse_recorded(bonjour, allowed, context);
  };
  // The lambda took its own copy of `context` above, so this one can be moved.
  return DeviceSource::WifiRecords{.context = std::move(context), .discover = std::move(discover)};
}

}  // namespace

std::expected<AppContext, AppError> open_app(base::BlockingExecutor blocking, core::Clock& clock) {
  // Phones set up for Wi-Fi keep their records in "wifi" under the data folder.
  const std::optional<core::StoreRoot> root = core::open_store_root();
  // Stays empty without a home folder. That is not reported here: open_app_with looks for the
  // folder again and returns the error.
  std::optional<device::wifi::WifiContext> wifi_context;
  if (root) wifi_context = device::wifi::WifiContext::make(root->path / "wifi");
  std::shared_ptr<device::WifiRoutes> wifi =
      wifi_context ? device::wifi::make_record_routes(*wifi_context, blocking) : device::no_wifi_routes();
  auto devices = std::make_shared<device::Devices>(device::usb::UsbConnector::from_environment(), std::move(wifi));
  DeviceSource source = DeviceSource::real(devices);
  if (wifi_context) {
    source = std::move(source).with_wifi_setup(
        [usb = devices->usb(), context = *wifi_context](core::ListedDevice device, core::Duration limit) {
          return run_wifi_setup(context, usb, std::move(device), limit);
        });
    source = std::move(source).with_wifi_records(system_wifi_records(*wifi_context, blocking));
  }
  // The last use of `blocking`; the Wi-Fi parts above were given copies.
  return open_app_with(std::move(source), std::move(blocking), clock);
}

}  // namespace app
