#pragma once
// The application context: built once per run and borrowed by every
// handler. It owns the data folder, the engine settings, the source of
// phones (the real ones, or the demo phone with its scenario) and, for the
// demo, the temporary data folder that goes away with the run.
//
// The context is a set of shared handles: a copy of it can be moved into a
// spawned task and keeps everything alive that the task uses.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/apply_report.h"
#include "core/clock.h"
#include "core/demo.h"
#include "core/demo_scenario.h"
#include "core/device_access.h"
#include "core/engine.h"
#include "core/engine_settings.h"
#include "core/fake.h"
#include "core/step_log.h"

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
  static DeviceSource real(std::shared_ptr<core::DeviceAccess> access) { return DeviceSource(std::move(access), {}); }
  // The demo phone's connection and reply delays run on `clock`, which must
  // outlive the source.
  static DeviceSource demo(std::shared_ptr<core::FakePhone> phone, core::DemoScenario scenario,
                           core::Clock& clock = core::system_clock());

  core::DeviceAccess& access() const { return *access_; }
  // Only for the demo source.
  const DemoPhone* demo() const { return demo_ ? &*demo_ : nullptr; }

private:
  DeviceSource(std::shared_ptr<core::DeviceAccess> access, std::optional<DemoPhone> demo)
      : access_(std::move(access)), demo_(std::move(demo)) {}

  std::shared_ptr<core::DeviceAccess> access_;
  std::optional<DemoPhone> demo_;
};

class AppContext {
public:
  // The temporary folder, when given, is kept alive by the context (and by
  // every copy of it) and removed with everything in it when the last one is
  // gone. Engines built by the context run on `clock`, which must outlive
  // it; tests drive a virtual one.
  AppContext(DeviceSource source, std::filesystem::path data_folder, core::EngineSettings settings,
             std::shared_ptr<core::DemoFolder> temporary_folder = nullptr, core::Clock& clock = core::system_clock());

  const std::filesystem::path& data_folder() const { return shared_->data_folder; }
  const core::EngineSettings& settings() const { return shared_->settings; }
  const DeviceSource& source() const { return shared_->source; }
  bool demo() const { return shared_->source.demo() != nullptr; }
  const std::shared_ptr<core::DemoFolder>& temporary_folder() const { return shared_->temporary_folder; }
  core::Clock& clock() const { return *shared_->clock; }

  // An engine on this context's phones, data folder, settings and clock.
  // It borrows the device access: keep the context alive while it runs.
  core::Engine engine(core::StepObserver observer = {}) const;

private:
  struct Shared {
    DeviceSource source;
    std::filesystem::path data_folder;
    core::EngineSettings settings;
    std::shared_ptr<core::DemoFolder> temporary_folder;
    core::Clock* clock;
  };
  std::shared_ptr<const Shared> shared_;
};

// Runs one write to a phone to its end. On the demo phone the run's scenario
// is scripted first, under the phone's lock, so every write of a run behaves
// alike. The connection failures that the `unknown` scenario scripts belong
// to that one write: they are lifted when it has ended, so that the resolve
// its report advises works at once.
boost::asio::awaitable<core::ApplyReport> run_write(AppContext context, std::string udid,
                                                    core::WriteRequest request, core::StepObserver observer = {});

}  // namespace app
