#include "app/app.h"

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace app {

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

// Lifts the failures when the write has ended, also when it is cancelled
// and its frame is destroyed.
class LiftFailures {
public:
  LiftFailures(const DemoPhone& demo, ScriptedFailures failures) : demo_(demo), failures_(std::move(failures)) {}
  LiftFailures(const LiftFailures&) = delete;
  LiftFailures& operator=(const LiftFailures&) = delete;
  ~LiftFailures() {
    if (failures_.empty()) return;
    auto state = core::lock_fake_state(*demo_.phone);
    for (std::uint64_t n : failures_) state->connect_failures.erase(n);
  }

private:
  const DemoPhone& demo_;
  ScriptedFailures failures_;
};

}  // namespace

boost::asio::awaitable<core::ApplyReport> run_write(AppContext context, std::string udid,
                                                    core::WriteRequest request, core::StepObserver observer) {
  // The context copy in this frame keeps the demo phone alive for the guard.
  std::optional<LiftFailures> lift;
  if (const DemoPhone* demo = context.source().demo()) lift.emplace(*demo, script_write(*demo));
  core::Engine engine = context.engine(std::move(observer));
  co_return co_await engine.write(std::move(udid), std::move(request));
}

}  // namespace app
