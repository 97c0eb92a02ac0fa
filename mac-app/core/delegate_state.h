#pragma once
// The tray app's stored state, all of it touched on the event-loop thread
// only, and the rules that turn it into the menu's titles and enabled states.

#include <optional>
#include <string>
#include <vector>

#include "mac-app/core/line_buffer.h"
#include "mac-app/core/ports.h"
#include "mac-app/core/started.h"

namespace mac_app {

struct DelegateState {
  bool demo = false;
  std::optional<std::string> demo_scenario;
  std::optional<ProcessId> helper;  // the editor server run, while it has not ended
  std::optional<Started> started;
  bool open_when_started = false;
  LineBuffer stdout_lines, stderr_lines;
  std::vector<std::string> stderr_tail;  // at most tail_limit lines
  bool quitting = false;
  bool finishing_write = false;
  bool stopping_window = false;
  bool force_quit_offered = false;
  bool wifi_running = false;
  bool cli_running = false;
  std::string status_line;
};

// Lines kept of the server's other output, and how many an unexpected stop
// shows.
inline constexpr std::size_t tail_limit = 20;
inline constexpr std::size_t tail_shown = 4;
// A tail line is cut to this many characters (code points): a long line of
// output says nothing more in an alert.
inline constexpr std::size_t tail_line_limit = 2000;

// The menu's fixed titles.
namespace menu_titles {
inline constexpr const char* open = "Open Plinkora";
inline constexpr const char* restart = "Restart Plinkora";
inline constexpr const char* wifi = "Set Up Wi-Fi…";
inline constexpr const char* cli = "Install Command Line Tool…";
inline constexpr const char* agents = "Set Up for AI Agents…";
inline constexpr const char* about = "About Plinkora";
inline constexpr const char* quit = "Quit Plinkora";
inline constexpr const char* quitting = "Quitting…";
}  // namespace menu_titles

// `running` is whether the editor server process still runs.
MenuState menu_state(const DelegateState& state, bool running);

// Demo mode: PLINKORA_APP_DEMO exactly "1", else "--demo" among the
// arguments; the scenario is PLINKORA_APP_DEMO_SCENARIO when set at all.
struct DemoSettings {
  bool demo = false;
  std::optional<std::string> scenario;
};
DemoSettings demo_settings(const std::optional<std::string>& demo_variable,
                           const std::optional<std::string>& scenario_variable,
                           const std::vector<std::string>& arguments);

// Whether to open the editor at launch: never opened before, or "--open".
bool open_at_launch(bool opened_once, const std::vector<std::string>& arguments);

}  // namespace mac_app
