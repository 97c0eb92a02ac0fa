/*
 * Supervises one editor server process at a time and turns its output and exit into status lines,
 * alerts and the opening of the editor. launch starts the server through start_helper;
 * helper_output waits for the start line and helper_ended clears up after the exit. state_ is
 * shared by all these steps, and callbacks carry the id of their run so that late events from an
 * earlier one are ignored. Quitting takes two steps while a server runs: should_terminate signals
 * it, and helper_ended ends the app once it has gone.
 */
#include "mac-app/core/tray.h"

#include <csignal>

#include <unistd.h>

#include "base/text.h"
#include "mac-app/core/status_text.h"

namespace mac_app {

namespace {

// Substrings of the editor server's notices when a stop waits for a write.
constexpr std::string_view first_write_notice = "finishing a write";
// This text does not contain the first notice ("the write", not "a write"), so both have to be
// searched for.
constexpr std::string_view later_write_notice = "still finishing the write";

std::string stop_cause(ExitStatus status) {
  if (status.signalled) return "was stopped (signal " + std::to_string(status.code) + ")";
  return "stopped (exit code " + std::to_string(status.code) + ")";
}

}  // namespace

// config_ is declared before info_ and so is filled first; info_ must read the bundle from
// config_, because `config` has been moved from by then. The same holds for the arguments and
// environment used in the body.
Tray::Tray(Ports ports, TrayConfig config)
    : ports_(ports), config_(std::move(config)), info_(AppInfo::load(config_.bundle / "Resources" / "Info.json")) {
  const DemoSettings demo = demo_settings(environment("PLINKORA_APP_DEMO"), environment("PLINKORA_APP_DEMO_SCENARIO"),
                                          config_.arguments);
  state_.demo = demo.demo;
  state_.demo_scenario = demo.scenario;
  state_.status_line = status_text::starting;
}

Tray::~Tray() = default;

std::optional<std::string> Tray::environment(const char* name) const {
  return config_.environment ? config_.environment(name) : std::nullopt;
}

// The callback holds only a weak reference, so a pending timer does not keep alive_ going. Once
// the Tray is destroyed the lock fails and `f`, which may use `this`, is not called.
std::function<void()> Tray::guarded(std::function<void()> f) {
  return [alive = std::weak_ptr<int>(alive_), f = std::move(f)] {
    if (alive.lock()) f();
  };
}

std::filesystem::path Tray::helper_path() const { return config_.bundle / "Helpers" / "plinkora"; }

void Tray::launch() {
  ports_.ui.set_status_line(state_.status_line);
  refresh_menu_state();
  start_helper(open_at_launch(ports_.settings.get_bool(opened_editor_once_key), config_.arguments));
}

MenuState Tray::current_menu() const {
  // An id alone is not enough: it stays in state_ until helper_ended has handled the exit.
  const bool running = state_.helper && ports_.processes.running(*state_.helper);
  return menu_state(state_, running);
}

void Tray::refresh_menu_state() { ports_.ui.set_menu(current_menu()); }

void Tray::set_status(std::string_view text) {
  state_.status_line = text;
  ports_.ui.set_status_line(state_.status_line);
}

// Callers compare the result with positions in `buttons`, counted from 0, so the order of a button
// list is part of its caller's logic.
int Tray::alert(std::string message, std::string text, std::vector<AlertButton> buttons, AlertStyle style) {
  const Alert shown{.message = std::move(message), .text = std::move(text), .buttons = std::move(buttons), .style = style};
  return ports_.ui.run_alert(shown);
}

// Starts a server when none runs, opens the editor when the start line has given a usable address,
// and before that line arrives leaves a request that helper_output carries out. The "opened once"
// setting is written only after an address has been passed to the opener.
void Tray::open_editor_action() {
  if (state_.quitting) return;
  if (!state_.helper || !ports_.processes.running(*state_.helper)) {
    start_helper(true);
    return;
  }
  if (state_.started) {
    if (const auto url = state_.started->editor_url()) {
      ports_.opener.open(*url);
      ports_.settings.set_bool(opened_editor_once_key, true);
      return;
    }
  }
  state_.open_when_started = true;
}

void Tray::menu_will_open() {
  refresh_menu_state();
  refresh_device_line();
}

// Callers make sure no server is running, because the new id replaces the one in state_.helper and
// the old process could no longer be followed or stopped.
void Tray::start_helper(bool open_editor) {
  const std::filesystem::path file = helper_path();
  // access alone would also accept a folder that may be entered, hence the second test.
  if (access(file.c_str(), X_OK) != 0 || !std::filesystem::is_regular_file(file)) {
    set_status(status_text::damaged);
    alert("Plinkora is damaged",
          std::string("The plinkora program is missing from the app. Download Plinkora again from ") + product_site +
              ".");
    return;
  }
  // Everything that belongs to the previous run goes before the new one starts. A leftover
  // `started` would make helper_output skip the new start line, and a leftover half line would be
  // joined to the new output.
  state_.started.reset();
  state_.stdout_lines = LineBuffer();
  state_.stderr_lines = LineBuffer();
  state_.stderr_tail.clear();
  state_.finishing_write = false;
  state_.open_when_started = open_editor;

  // The handlers learn their run's id only after the start; until then
  // (nothing can arrive before the loop runs again) it reads as no run.
  auto id = std::make_shared<std::optional<ProcessId>>();
  auto output = [this, alive = std::weak_ptr<int>(alive_), id](bool is_stdout) {
    return [this, alive, id, is_stdout](std::string_view bytes) {
      if (alive.lock() && *id) helper_output(**id, bytes, is_stdout);
    };
  };
  ChildEvents events{.out = output(true),
                     .err = output(false),
                     .exited = [this, alive = std::weak_ptr<int>(alive_), id](ExitStatus status) {
                       if (alive.lock() && *id) helper_ended(**id, status);
                     }};
  const auto arguments = helper::server_arguments(state_.demo, state_.demo_scenario);
  // The server was told to stop at the end of its standard input (--exit-with-stdin), so that pipe
  // has to stay open for as long as it should run.
  auto started = ports_.processes.start(file.string(), arguments, ChildInput::kept_open_pipe, ChildErrors::pipe,
                                        std::move(events));
  if (!started) {
    set_status(status_text::could_not_start);
    offer_restart("Plinkora could not start", started.error());
    return;
  }
  *id = *started;
  state_.helper = *started;
  set_status(status_text::starting);
  refresh_menu_state();
  // The check carries this run's id, so after a restart the timer of the earlier run finds another
  // id and does nothing.
  ports_.loop.after(slow_start_after, guarded([this, run = *started] { slow_start_check(run); }));
}

void Tray::keep_in_tail(const std::string& line) {
  // Lines come decoded, so each step takes one whole character.
  std::size_t end = 0;
  for (std::size_t characters = 0; end < line.size() && characters < tail_line_limit; ++characters)
    end += base::next_code_point(line, end).length;
  // `end` is a byte offset that stands on a character boundary, so the cut never splits a
  // multi-byte character. One line is added per call, so at most the oldest one has to go.
  state_.stderr_tail.push_back(line.substr(0, end));
  if (state_.stderr_tail.size() > tail_limit)
    state_.stderr_tail.erase(state_.stderr_tail.begin(),
                             state_.stderr_tail.begin() + static_cast<std::ptrdiff_t>(state_.stderr_tail.size() - tail_limit));
}

void Tray::helper_output(ProcessId from, std::string_view bytes, bool is_stdout) {
  if (state_.helper != from || bytes.empty()) return;
  if (is_stdout) {
    for (const std::string& line : state_.stdout_lines.append(bytes)) {
      // Only the first valid start line counts. Output before it that does not decode is kept for
      // the alert in helper_ended; later standard output is dropped.
      if (state_.started) continue;
      std::optional<Started> started = decode_started(line);
      if (!started) {
        keep_in_tail(line);
        continue;
      }
      state_.started = std::move(*started);
      set_status(state_.started->demo ? status_text::demo_ready : status_text::ready);
      refresh_menu_state();
      if (state_.open_when_started) {
        // Cleared before the call, because open_editor_action may set it again.
        state_.open_when_started = false;
        open_editor_action();
      }
    }
    return;
  }
  for (const std::string& line : state_.stderr_lines.append(bytes)) {
    keep_in_tail(line);
    if (line.find(first_write_notice) != std::string::npos || line.find(later_write_notice) != std::string::npos) {
      // Stays set until the run ends, so a quit that comes later shows the stopping window at once
      // instead of after the delay.
      state_.finishing_write = true;
      set_status(status_text::finishing_write);
      if (state_.quitting) show_stopping_window();
    }
  }
}

void Tray::helper_ended(ProcessId from, ExitStatus status) {
  if (state_.helper != from) return;
  // Copied before `started` is reset, since the token is still needed to mask the output below.
  const std::string token = state_.started ? state_.started->token : std::string();
  state_.helper.reset();
  state_.started.reset();
  state_.finishing_write = false;
  // During a quit the exit is expected: no alert, and the termination that should_terminate put
  // off happens here.
  if (state_.quitting) {
    if (state_.stopping_window) ports_.ui.close_stopping_window();
    state_.stopping_window = false;
    ports_.ui.terminate();
    return;
  }
  set_status(status_text::stopped);
  refresh_menu_state();
  std::string detail = "The part of Plinkora that talks to your iPhone " + stop_cause(status) + ".";
  // The smaller of the two sizes keeps the subtraction from wrapping below zero. With 3 lines kept
  // and a tail_shown of 2, `first` is 1 and the last two lines are shown.
  const std::size_t shown = std::min(tail_shown, state_.stderr_tail.size());
  const std::size_t first = state_.stderr_tail.size() - shown;
  std::string last;
  for (std::size_t i = first; i < state_.stderr_tail.size(); ++i) {
    if (i > first) last += "\n";
    last += state_.stderr_tail[i];
  }
  // The session token opens the editor; an output line that repeats it
  // must not put it in an alert.
  if (!token.empty())
    for (std::size_t at = last.find(token); at != std::string::npos; at = last.find(token, at + 1))
      last.replace(at, token.size(), "…");
  if (!last.empty()) detail += "\n\n" + last;
  offer_restart("Plinkora stopped unexpectedly", detail);
}

void Tray::slow_start_check(ProcessId from) {
  // The alert is only for someone still waiting for the editor; a server started without a request
  // to open it may take its time.
  if (state_.helper != from || !ports_.processes.running(from) || state_.started || !state_.open_when_started) return;
  alert("Plinkora is taking long to start",
        "It is still trying. If the editor does not open, quit Plinkora and open it again.");
}

void Tray::offer_restart(const std::string& title, const std::string& detail) {
  // The order fixes the numbers tested below: 0 restarts, 1 quits, and any other answer leaves the
  // server stopped.
  const std::vector<AlertButton> buttons = {{"Restart", ""}, {"Quit Plinkora", ""}, {"Later", ""}};
  const int chosen = alert(title, detail, buttons, AlertStyle::warning);
  // The alert is modal but the loop runs on: a second launch may have
  // started a server meanwhile, and a second one would go untracked.
  const bool running = state_.helper && ports_.processes.running(*state_.helper);
  if (chosen == 0 && !running)
    start_helper(true);
  else if (chosen == 1)
    quit();
}

Tray::Terminate Tray::should_terminate() {
  if (!state_.helper || !ports_.processes.running(*state_.helper)) return Terminate::now;
  // A repeated quit waits for the first one and sends no second signal or timers.
  if (state_.quitting) return Terminate::later;
  state_.quitting = true;
  refresh_menu_state();
  ports_.processes.send_signal(*state_.helper, SIGTERM);
  const ProcessId run = *state_.helper;
  if (state_.finishing_write) {
    show_stopping_window();
  } else {
    // A server that stops within three seconds shows no window at all. Both timers check the run
    // again, as it may have ended meanwhile.
    ports_.loop.after(stopping_window_after, guarded([this, run] {
                        if (state_.quitting && state_.helper == run && ports_.processes.running(run))
                          show_stopping_window();
                      }));
  }
  ports_.loop.after(force_quit_after, guarded([this, run] {
                      if (!state_.quitting || state_.helper != run || !ports_.processes.running(run)) return;
                      state_.force_quit_offered = true;
                      show_stopping_window();
                    }));
  return Terminate::later;
}

void Tray::quit() {
  // On `later` nothing more is done here; helper_ended ends the app.
  if (should_terminate() == Terminate::now) ports_.ui.terminate();
}

void Tray::force_quit() {
  if (!state_.quitting || !state_.force_quit_offered || !state_.helper) return;
  // The app does not end here. The kill leads to the exit event, and helper_ended then closes the
  // window and terminates.
  ports_.processes.send_signal(*state_.helper, SIGKILL);
}

// May be called again while the window is up: a write notice or the force-quit timer changes the
// text and the button. stopping_window tells helper_ended that there is a window to close.
void Tray::show_stopping_window() {
  std::string text = state_.finishing_write
                         ? "Finishing a write to your iPhone…\nPlinkora quits as soon as the phone has been checked. "
                           "Keep it connected and unlocked."
                         : "Stopping Plinkora…";
  if (state_.force_quit_offered)
    text +=
        "\n\nThis is taking much longer than a write can. Force Quit ends it now; if a write was under way, "
        "`plinkora resolve` settles it later.";
  state_.stopping_window = true;
  ports_.ui.show_stopping_window(text, state_.force_quit_offered);
}

}  // namespace mac_app
