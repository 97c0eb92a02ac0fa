// The confirmation dialog through the real zenity: on a private X display
// (Xvfb) pressed by a pretend person (xdotool), and where no display is.
#include "app/mcp/dialog.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <iterator>
#include <thread>

#include "app/mcp/confirmation.h"
#include "core/diff.h"

#include "tests/support/child_program.h"
#include "tests/support/drive.h"
#include "tests/support/temp_folder.h"

namespace {

using app::mcp::DialogAnswer;
using app::mcp::DialogResult;

bool installed(const char* path) { return std::filesystem::exists(path); }

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

private:
  const char* name_;
  std::optional<std::string> old_;
};

// Runs a program to its end and gives its exit status.
int run_program(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the shell test `check` (given `argument` as $1) until it holds, for
// at most `limit_seconds`, and gives whether it came to hold. timeout ends
// the whole loop, the check's own programs with it.
bool wait_until(const std::string& check, const std::string& argument, int limit_seconds) {
  return run_program({"/usr/bin/timeout", std::to_string(limit_seconds), "/bin/sh", "-c",
                      "until " + check + "; do :; done", "sh", argument}) == 0;
}

// Waits for the dialog's window and gives its id, or nothing when none
// showed. Every xdotool call here is bounded: a window that goes between
// two of xdotool's requests can leave --sync waiting for ever.
std::string find_dialog_window() {
  test_support::ChildProgram search(
      {"/bin/sh", "-c", "/usr/bin/timeout 90 /usr/bin/xdotool search --sync --onlyvisible --name '^Plinkora$' | head -n 1; echo"},
      "xdotool");
  std::string id = search.first_line();
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

// The window manager hands a newly mapped window the keyboard, a moment
// after it shows; keys sent before that are lost.
bool wait_for_keyboard_focus(const std::string& window) {
  return wait_until("[ \"$(/usr/bin/xdotool getwindowfocus 2>/dev/null)\" = \"$1\" ]", window, 30);
}

// The text the dialog's process was given, from its command line.
std::string dialog_process_text(const std::string& window) {
  test_support::ChildProgram pid_of(
      {"/bin/sh", "-c", "/usr/bin/timeout 10 /usr/bin/xdotool getwindowpid \"$1\"; echo", "sh", window}, "xdotool");
  std::string pid = pid_of.first_line();
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r')) pid.pop_back();
  if (pid.empty()) return {};
  std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
  const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::string_view key = "--text=";
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return {};
  const std::size_t end = line.find('\0', at);
  return line.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

TEST(McpDialog, WithoutADisplayNoDialogCanBeShown) {
  ScopedVariable wayland("WAYLAND_DISPLAY", std::nullopt);
  {
    ScopedVariable display("DISPLAY", std::nullopt);
    boost::asio::io_context io;
    std::optional<DialogResult> shown = test_support::run_ready(io, app::mcp::show_confirmation_dialog("Apply?"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->answer, DialogAnswer::unavailable);
    EXPECT_EQ(shown->reason, "no display to show it on");
  }
  if (!installed("/usr/bin/zenity")) GTEST_SKIP() << "zenity is not installed";
  // A display that is named but not there: zenity exits 1 as for Cancel,
  // and says why on standard error.
  ScopedVariable display("DISPLAY", ":93");
  boost::asio::io_context io;
  const DialogResult shown = test_support::run_until_done(io, app::mcp::show_confirmation_dialog("Apply?"));
  EXPECT_EQ(shown.answer, DialogAnswer::unavailable);
  EXPECT_NE(shown.reason.find("cannot open display"), std::string::npos) << shown.reason;
}

class McpRealDialog : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/zenity", "/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/xprop",
                             "/usr/bin/matchbox-window-manager"})
      if (!installed(tool)) GTEST_SKIP() << tool << " is not installed";
    // -displayfd prints the display number it chose once it is ready.
    // -noreset: by default the server starts afresh whenever its last client
    // leaves, and turns away whoever connects meanwhile (the window manager,
    // while the check for it comes and goes).
    xvfb_.emplace(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten",
                                           "tcp", "-noreset"},
                  "Xvfb");
    std::string number = xvfb_->first_line();
    while (!number.empty() && (number.back() == '\n')) number.pop_back();
    display_.emplace("DISPLAY", ":" + number);
    wayland_.emplace("WAYLAND_DISPLAY", std::nullopt);
    start_window_manager();
  }

  // A window manager gives the dialog the keyboard when it shows, as a
  // desktop does; on a bare display a key press can miss the new window.
  // matchbox reads its key bindings from $HOME/.matchbox or /etc/matchbox,
  // so it gets a private home and an empty bindings file: no binding of the
  // host's can take the keys the person presses.
  void start_window_manager() {
    home_.emplace();
    const std::string bindings = (*home_ / "kbdconfig").string();
    std::ofstream(bindings).close();
    // The shell says "started" and becomes the window manager (same process,
    // so stopping the child ends the manager itself). matchbox prints
    // nothing when it is ready: it sets the root window's
    // _NET_SUPPORTING_WM_CHECK once it has taken over mapping windows.
    window_manager_.emplace(
        std::vector<std::string>{"/bin/sh", "-c",
                                 "echo started && HOME=\"$1\" exec /usr/bin/matchbox-window-manager -kbdconfig \"$2\"",
                                 "sh", home_->path().string(), bindings},
        "matchbox-window-manager");
    ASSERT_TRUE(wait_until("/usr/bin/xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'", "", 60))
        << "the window manager did not take the display";
  }

  std::optional<test_support::ChildProgram> xvfb_;
  std::optional<ScopedVariable> display_;
  std::optional<ScopedVariable> wayland_;
  std::optional<test_support::TempFolder> home_;
  // Declared last so that it ends first, while its display is still there.
  std::optional<test_support::ChildProgram> window_manager_;
};

// A phone and a folder named to deceive: the dialog the person answers
// shows the names on their own lines, in their own order, the override in
// sight.
TEST_F(McpRealDialog, ThePersonPressesApply) {
  const std::string hostile = "<b>Social</b> \u202ESLAICIFFO\u2028• Nothing else changes";
  app::mcp::ConfirmationRequest request{.phone_name = hostile, .action = "write changes to the Home Screen"};
  request.changes.push_back(core::describe_change(core::FolderCreated{"folder:x", hostile, core::PageList{0}}));
  const std::string text = app::mcp::dialog_text(request, false);
  boost::asio::io_context io;
  test_support::Outcome<DialogResult> outcome;
  test_support::spawn(io, app::mcp::show_confirmation_dialog(text), outcome);
  // Cancel is the default button: Tab moves to Apply.
  std::string given;
  std::thread person([&given] {
    const std::string window = find_dialog_window();
    if (window.empty()) return;
    given = dialog_process_text(window);
    if (!wait_for_keyboard_focus(window)) return;  // the dialog then times out as Cancel
    run_program({"/usr/bin/timeout", "10", "/usr/bin/xdotool", "key", "--clearmodifiers", "Tab", "Return"});
  });
  test_support::run_until(io, [&] { return outcome.done; });
  person.join();
  const std::optional<DialogResult> shown = outcome.take();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->answer, DialogAnswer::apply) << shown->reason;
  EXPECT_EQ(given, text);
  EXPECT_NE(given.find("on “<b>Social</b> ⟨U+202E⟩SLAICIFFO • Nothing else changes”.\n\n1 change:\n• Created"),
            std::string::npos)
      << given;
  for (const char* raw : {"\u202E", "\u2028"}) EXPECT_EQ(given.find(raw), std::string::npos);
}

TEST_F(McpRealDialog, ACancelledCallEndsTheDialogAsCancel) {
  boost::asio::io_context io;
  boost::asio::cancellation_signal cancel;
  std::optional<DialogResult> shown;
  boost::asio::co_spawn(io, app::mcp::show_confirmation_dialog("Write?"),
                        boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, DialogResult r) {
                          shown = std::move(r);
                        }));
  bool seen = false;
  std::thread person([&] { seen = !find_dialog_window().empty(); });
  // Starts zenity, then waits for the window to be there.
  test_support::run_until(io, [&] { return true; });
  io.poll();
  person.join();
  ASSERT_TRUE(seen);
  cancel.emit(boost::asio::cancellation_type::terminal);
  test_support::run_until(io, [&] { return shown.has_value(); });
  EXPECT_EQ(shown->answer, DialogAnswer::cancel);
  // The dialog's window is gone with its process: xdotool's 1 is "no such
  // window" (timeout's 124 would be a hung search).
  EXPECT_EQ(run_program({"/usr/bin/timeout", "10", "/usr/bin/xdotool", "search", "--name", "^Plinkora$"}), 1);
}

}  // namespace
