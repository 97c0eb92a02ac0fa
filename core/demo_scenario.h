#pragma once
// The demo scenarios of --demo-scenario: each names one outcome of the write
// procedure and the demo phone's scripts that bring it about.

#include <optional>
#include <span>
#include <string_view>

namespace core {

struct FakePhoneState;

enum class DemoScenario { normal, ignored_write, rolled_back, rollback_failed, unknown, locked };

// Every scenario, in the order they are listed.
std::span<const DemoScenario> demo_scenarios();
// "normal", "ignored-write", "rolled-back", "rollback-failed", "unknown", "locked".
std::string_view demo_scenario_name(DemoScenario scenario);
// The help text, such as "Every write takes effect".
std::string_view demo_scenario_help(DemoScenario scenario);
std::optional<DemoScenario> parse_demo_scenario(std::string_view name);

// Sets the scripts of the scenario for the next write, under the phone's
// lock: ignored-write [ignore]; rolled-back [land_wrongly, apply];
// rollback-failed [land_wrongly, land_wrongly]; unknown makes the 39
// connections after the next one fail; normal and locked script nothing (a
// locked demo phone is made with `locked` set). Set anew before every write,
// so every write of a run behaves alike.
void script_demo_write(FakePhoneState& state, DemoScenario scenario);

}  // namespace core
