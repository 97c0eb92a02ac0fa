#pragma once
// The tray app's delegate: it starts and watches the editor server, keeps
// the menu in step with the stored state, and runs the menu's commands. It
// does no phone work itself. Every method runs on the event-loop thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mac-app/core/app_info.h"
#include "mac-app/core/delegate_state.h"
#include "mac-app/core/ports.h"

namespace mac_app {

struct Ports {
  Ui& ui;
  Loop& loop;
  Processes& processes;
  Http& http;
  Settings& settings;
  Opener& opener;
};

struct TrayConfig {
  // The app's folder: bin/Plinkora, Helpers/plinkora, Resources/.
  std::filesystem::path bundle;
  std::string home;
  std::vector<std::string> arguments;  // the app's own, without its name
  std::function<std::optional<std::string>(const char* name)> environment;
  // The administrator helper; empty, or missing on disk, hides "Install for
  // All Users…".
  std::string pkexec = "/usr/bin/pkexec";
};

// Times of the supervision. The slow-start alert comes when no start line
// arrived this long after the launch; the stopping window this long after a
// quit began. A hung server is offered a forced end after the longest write
// the server waits for has surely passed.
inline constexpr std::chrono::milliseconds slow_start_after{20'000};
inline constexpr std::chrono::milliseconds stopping_window_after{3'000};
inline constexpr std::chrono::milliseconds force_quit_after{5 * 60'000};
inline constexpr std::chrono::milliseconds state_request_limit{8'000};
// The login shell may read slow start-up files; past this it is ended and
// the system PATH is used. After the end its output gets a little longer.
inline constexpr std::chrono::milliseconds shell_probe_limit{5'000};
inline constexpr std::chrono::milliseconds shell_output_limit{1'000};
// Kept of a Wi-Fi run's or the shell probe's output, per stream: their
// results are a few lines of JSON or one PATH.
inline constexpr std::size_t run_output_limit = 1 << 20;

inline constexpr const char* opened_editor_once_key = "OpenedEditorOnce";

class Tray {
public:
  Tray(Ports ports, TrayConfig config);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The first copy's launch: decides about opening the editor and starts the
  // editor server. (The front-end has already handed a second launch over.)
  void launch();

  // Menu actions and platform events.
  void open_editor_action();  // also a second launch's hand-over
  void menu_will_open();
  void set_up_wifi();
  void install_command_line_tool();
  void open_agents_setup();
  void show_about();
  // The Quit item or a stop signal: ends the app now, or once the editor
  // server has stopped.
  void quit();
  // The stopping window's "Force Quit": ends a server that does not stop.
  void force_quit();

  const DelegateState& state() const { return state_; }
  std::filesystem::path helper_path() const;
  MenuState current_menu() const;

  // The parts of the flows that the tests drive directly.
  void start_helper(bool open_editor);
  void wifi_done(int status, std::string_view out, std::string_view err);
  void offer_command_install(const std::string& source, const std::vector<std::string>& path);
  void open_resource(const std::string& name);

private:
  enum class Terminate { now, later };
  Terminate should_terminate();
  void refresh_menu_state();
  void set_status(std::string_view text);
  void refresh_device_line();
  void helper_output(ProcessId from, std::string_view bytes, bool is_stdout);
  void helper_ended(ProcessId from, ExitStatus status);
  void keep_in_tail(const std::string& line);
  void slow_start_check(ProcessId from);
  void offer_restart(const std::string& title, const std::string& detail);
  void show_stopping_window();
  int alert(std::string message, std::string text, std::vector<AlertButton> buttons = {{"OK", ""}},
            AlertStyle style = AlertStyle::informational);
  void person_path(std::function<void(std::vector<std::string>)> done);
  std::optional<std::string> environment(const char* name) const;
  // A callback that runs `f` only while this object lives.
  std::function<void()> guarded(std::function<void()> f);

  Ports ports_;
  TrayConfig config_;
  AppInfo info_;
  DelegateState state_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace mac_app
