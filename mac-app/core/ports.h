#pragma once
// What the tray core asks of its surroundings. The core holds all state and
// decisions; a front-end (Qt on Linux) implements these ports and forwards
// its events (menu choices, the menu opening, a hand-over from a second
// launch, a stop signal) to the core's `Tray`. Every call happens on the one
// thread that runs the event loop.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mac_app {

struct MenuItemState {
  std::string title;
  bool enabled = true;
  friend bool operator==(const MenuItemState&, const MenuItemState&) = default;
};

// The items whose title or enabled state depends on the stored state; the
// status line, the agents item and the About item never change this way.
struct MenuState {
  MenuItemState open, wifi, cli, quit;
  friend bool operator==(const MenuState&, const MenuState&) = default;
};

enum class AlertStyle { informational, warning };

struct AlertButton {
  std::string title;
  std::string tool_tip;
};

struct Alert {
  std::string message;
  std::string text;
  std::vector<AlertButton> buttons;  // the first is the default button
  AlertStyle style = AlertStyle::informational;
};

// Menu, status line, alerts and the stopping window.
class Ui {
public:
  virtual ~Ui() = default;
  virtual void set_status_line(const std::string& text) = 0;
  virtual void set_menu(const MenuState& state) = 0;
  // Brings the app to the front and runs the alert modally (the event loop
  // keeps running, so the core may be re-entered meanwhile). Gives the index
  // of the chosen button, or -1 when the alert was closed otherwise.
  virtual int run_alert(const Alert& alert) = 0;
  // Shows the stopping window with `text`, or only replaces its text when it
  // is shown already; `offer_force_quit` adds the "Force Quit" button, which
  // calls Tray::force_quit.
  virtual void show_stopping_window(const std::string& text, bool offer_force_quit) = 0;
  virtual void close_stopping_window() = 0;
  // Replaces the clipboard with plain text.
  virtual void copy_text(const std::string& text) = 0;
  // Ends the app's event loop with status 0.
  virtual void terminate() = 0;
};

// One-shot timers and readiness of file descriptors on the event loop.
class Loop {
public:
  using WatchId = std::uint64_t;
  virtual ~Loop() = default;
  // Runs `fire` once, `after` from now. Timers are never cancelled: their
  // handlers re-check the state.
  virtual void after(std::chrono::milliseconds after, std::function<void()> fire) = 0;
  // Calls `ready` each time `fd` is readable (or at its end) until unwatched.
  virtual WatchId watch_readable(int fd, std::function<void()> ready) = 0;
  virtual void unwatch(WatchId id) = 0;
};

using ProcessId = std::uint64_t;

// How a child process ended: by exit (code) or by an uncaught signal.
struct ExitStatus {
  bool signalled = false;
  int code = 0;  // the exit status, or the signal number
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

enum class ChildInput { kept_open_pipe, null_device };
enum class ChildErrors { pipe, null_device };

struct ChildEvents {
  std::function<void(std::string_view bytes)> out;  // standard output, as it comes
  std::function<void(std::string_view bytes)> err;  // standard error, as it comes
  // Once, after the output the process left in its pipes has been handed over.
  std::function<void(ExitStatus status)> exited;
};

// Child processes whose pipes the event loop watches.
class Processes {
public:
  virtual ~Processes() = default;
  // Starts `path` with `arguments` (not including the program's name). A
  // kept-open input pipe is never written and closes when the process has
  // ended, or when this object goes (so a server watching its input stops).
  // Fails with the system's description of the error.
  virtual std::expected<ProcessId, std::string> start(const std::string& path, const std::vector<std::string>& arguments,
                                                      ChildInput input, ChildErrors errors, ChildEvents events) = 0;
  virtual bool running(ProcessId id) const = 0;
  virtual void send_signal(ProcessId id, int signal_number) = 0;
};

// A GET of a local address; `done` gets the body, or nothing on a transport
// error or when `limit` has passed. The status is not looked at.
class Http {
public:
  virtual ~Http() = default;
  virtual void get(const std::string& url, std::vector<std::pair<std::string, std::string>> headers,
                   std::chrono::milliseconds limit, std::function<void(std::optional<std::string> body)> done) = 0;
};

// The app's lasting user settings.
class Settings {
public:
  virtual ~Settings() = default;
  virtual bool get_bool(const std::string& key) const = 0;
  virtual void set_bool(const std::string& key, bool value) = 0;
};

// Opens an address in the default browser or a file in its default viewer.
class Opener {
public:
  virtual ~Opener() = default;
  virtual void open(const std::string& address_or_path) = 0;
};

}  // namespace mac_app
