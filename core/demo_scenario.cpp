/*
 * Holds the table of demo scenarios and turns a chosen one into instructions for the fake phone.
 * Names are parsed and printed from the same table, so a printed name always parses back. The
 * scripts change only the FakePhoneState passed in; a write consumes them later, which is why they
 * are set again before each one.
 */
#include "core/demo_scenario.h"

#include <array>

#include "core/fake.h"

namespace core {
namespace {

struct ScenarioInfo {
  DemoScenario scenario;
  std::string_view name;
  std::string_view help;
};

// Rows must stand in the order of the enum, because info() uses the enumerator's value as the
// index.
constexpr std::array<ScenarioInfo, 6> scenarios = {{
    {DemoScenario::normal, "normal", "Every write takes effect"},
    {DemoScenario::ignored_write, "ignored-write", "Writes are accepted and ignored, as a locked phone does"},
    {DemoScenario::rolled_back, "rolled-back", "The write lands wrongly; putting the old layout back works"},
    {DemoScenario::rollback_failed, "rollback-failed",
     "The write lands wrongly, and so does putting the old layout back"},
    {DemoScenario::unknown, "unknown", "The phone cannot be read back after the write"},
    {DemoScenario::locked, "locked", "The phone says it is locked"},
}};

constexpr std::array<DemoScenario, 6> all = {DemoScenario::normal,          DemoScenario::ignored_write,
                                             DemoScenario::rolled_back,     DemoScenario::rollback_failed,
                                             DemoScenario::unknown,         DemoScenario::locked};

// Without a bounds check: a new enumerator needs its row in the table first.
const ScenarioInfo& info(DemoScenario scenario) { return scenarios[static_cast<std::size_t>(scenario)]; }

// Under `unknown` the connection right after the scripts are set (the
// write's own) succeeds and these many after it fail: more than a write's
// read-backs and rollback reconnect can use.
constexpr std::uint64_t unknown_failed_connections = 39;

}  // namespace

std::span<const DemoScenario> demo_scenarios() { return all; }

std::string_view demo_scenario_name(DemoScenario scenario) { return info(scenario).name; }

std::string_view demo_scenario_help(DemoScenario scenario) { return info(scenario).help; }

// Exact match, case included; none for an unknown name.
std::optional<DemoScenario> parse_demo_scenario(std::string_view name) {
  for (const ScenarioInfo& s : scenarios)
    if (s.name == name) return s.scenario;
  return std::nullopt;
}

void script_demo_write(FakePhoneState& state, DemoScenario scenario) {
  switch (scenario) {
    case DemoScenario::normal:
    case DemoScenario::locked:
      return;
    case DemoScenario::ignored_write:
      // Assigning replaces whatever an earlier write left unused in the list.
      state.behaviours = {WriteBehaviour::ignore()};
      return;
    case DemoScenario::rolled_back:
      state.behaviours = {WriteBehaviour::land_wrongly(), WriteBehaviour::apply()};
      // The first entry meets the write itself, the second the write that puts the old layout
      // back.
      return;
    case DemoScenario::rollback_failed:
      state.behaviours = {WriteBehaviour::land_wrongly(), WriteBehaviour::land_wrongly()};
      return;
    case DemoScenario::unknown: {
      // Failures left from an earlier write could otherwise hit the one connection that has to
      // succeed.
      state.connect_failures.clear();
      // With 5 connections opened so far, number 6 succeeds and numbers 7 to 45 fail, which is 39.
      const std::uint64_t first = state.connections_opened + 2;
      for (std::uint64_t n = first; n < first + unknown_failed_connections; ++n) state.connect_failures.insert(n);
      return;
    }
  }
}

}  // namespace core
