#include "app/app.h"

#include <cstdint>
#include <set>
#include <vector>

namespace app {

DeviceSource DeviceSource::demo(std::shared_ptr<core::FakePhone> phone, core::DemoScenario scenario,
                                core::Clock& clock) {
  std::shared_ptr<core::DeviceAccess> access = core::make_fake_device_access(phone, clock);
  return DeviceSource(std::move(access), DemoPhone{std::move(phone), scenario});
}

AppContext::AppContext(DeviceSource source, std::filesystem::path data_folder, core::EngineSettings settings,
                       std::shared_ptr<core::DemoFolder> temporary_folder, core::Clock& clock)
    : shared_(std::make_shared<const Shared>(Shared{
          .source = std::move(source),
          .data_folder = std::move(data_folder),
          .settings = std::move(settings),
          .temporary_folder = std::move(temporary_folder),
          .clock = &clock,
      })) {}

core::Engine AppContext::engine(core::StepObserver observer) const {
  core::Engine engine(shared_->source.access(), shared_->data_folder);
  engine.with_settings(shared_->settings).with_clock(*shared_->clock).with_observer(std::move(observer));
  return engine;
}

namespace {

// The connection numbers a scenario made fail for one write.
using ScriptedFailures = std::vector<std::uint64_t>;

ScriptedFailures script_write(const DemoPhone& demo) {
  auto state = core::lock_fake_state(*demo.phone);
  const std::set<std::uint64_t> before = state->connect_failures;
  core::script_demo_write(*state, demo.scenario);
  ScriptedFailures added;
  for (std::uint64_t n : state->connect_failures)
    if (!before.contains(n)) added.push_back(n);
  return added;
}

void lift_failures(const DemoPhone& demo, const ScriptedFailures& failures) {
  if (failures.empty()) return;
  auto state = core::lock_fake_state(*demo.phone);
  for (std::uint64_t n : failures) state->connect_failures.erase(n);
}

}  // namespace

boost::asio::awaitable<core::ApplyReport> run_write(AppContext context, std::string udid,
                                                    core::WriteRequest request, core::StepObserver observer) {
  ScriptedFailures scripted;
  if (const DemoPhone* demo = context.source().demo()) scripted = script_write(*demo);
  core::Engine engine = context.engine(std::move(observer));
  core::ApplyReport report = co_await engine.write(std::move(udid), std::move(request));
  if (const DemoPhone* demo = context.source().demo()) lift_failures(*demo, scripted);
  co_return report;
}

}  // namespace app
