/*
 * Pure rules that derive the menu, the demo settings and the launch behaviour from values passed
 * in, so they can be called at any time and change nothing.
 */
#include "mac-app/core/delegate_state.h"

#include <algorithm>

namespace mac_app {

namespace {

bool has_argument(const std::vector<std::string>& arguments, const char* wanted) {
  return std::find(arguments.begin(), arguments.end(), wanted) != arguments.end();
}

}  // namespace

MenuState menu_state(const DelegateState& state, bool running) {
  const bool quitting = state.quitting;
  MenuState menu;
  // The item is disabled while quitting, and while the server runs but has not reported its start.
  // With no server running it stays enabled and offers a restart.
  menu.open = {.title = running || quitting ? menu_titles::open : menu_titles::restart,
               .enabled = !quitting && (state.started.has_value() || !running)};
  menu.wifi = {.title = menu_titles::wifi, .enabled = !quitting && !state.wifi_running};
  menu.cli = {.title = menu_titles::cli, .enabled = !quitting && !state.cli_running};
  menu.quit = {.title = quitting ? menu_titles::quitting : menu_titles::quit, .enabled = !quitting};
  return menu;
}

DemoSettings demo_settings(const std::optional<std::string>& demo_variable,
                           const std::optional<std::string>& scenario_variable,
                           const std::vector<std::string>& arguments) {
  // Only the exact value "1" counts, so "true" or an empty variable leaves the decision to the
  // argument.
  return {.demo = (demo_variable && *demo_variable == "1") || has_argument(arguments, "--demo"),
          .scenario = scenario_variable};
}

bool open_at_launch(bool opened_once, const std::vector<std::string>& arguments) {
  return !opened_once || has_argument(arguments, "--open");
}

}  // namespace mac_app
