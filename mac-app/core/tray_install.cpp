// Installing the `plinkora` command: the person's PATH from their login
// shell, the choice of folder, the questions and the link.
#include <csignal>

#include <unistd.h>

#include "base/platform.h"
#include "base/text.h"
#include "mac-app/core/command_install.h"
#include "mac-app/core/install_link.h"
#include "mac-app/core/tray.h"

namespace mac_app {

namespace ci = command_install;
namespace fs = std::filesystem;

namespace {

bool writable(const std::string& dir) { return access(dir.c_str(), W_OK) == 0; }
// The error_code form does not throw; a path that cannot be examined counts as absent.
bool exists(const std::string& dir) {
  std::error_code error;
  return fs::exists(dir, error);
}

std::optional<std::string> read_text(const fs::path& file) {
  // PATH files are a few lines; a huge one is not a PATH file.
  constexpr std::size_t limit = 64 * 1024;
  auto bytes = base::read_whole_file(file, limit);
  if (!bytes) return std::nullopt;
  return base::lossy_utf8(*bytes);
}

// Used when the login shell gives no answer. If /etc/paths.d cannot be opened, the iterator starts
// at its end and only /etc/paths contributes.
std::vector<std::string> system_path() {
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/etc/paths.d", error))
    if (auto text = read_text(entry.path())) files.emplace_back(entry.path().filename().string(), std::move(*text));
  return ci::default_path(read_text("/etc/paths"), std::move(files));
}

// State of one shell run, shared by its output handler, its exit handler and the two timers.
// Whichever of them settles first decides the result.
struct Probe {
  std::string out;
  bool settled = false;
  std::optional<ProcessId> shell;
  std::function<void(std::vector<std::string>)> done;

  void settle(std::optional<std::vector<std::string>> path) {
    if (settled) return;
    // Set before `done` is called: that call can put up a modal alert while the loop runs on, and
    // a late exit or timer must not deliver a second path.
    settled = true;
    done(path ? std::move(*path) : system_path());
  }
};

}  // namespace

// cli_running is set here and cleared in offer_command_install, so the lookup of the PATH cannot
// be started twice. The early return for a temporary place comes before the flag is set and leaves
// nothing to undo.
void Tray::install_command_line_tool() {
  if (state_.quitting || state_.cli_running) return;
  const std::string source = helper_path().string();
  if (ci::in_temporary_place(source)) {
    alert("Move Plinkora to Applications first",
          "Plinkora is running from a temporary place (the disk image, or a copy the system has set aside), so a command "
          "installed now would stop working. Drag Plinkora into your Applications folder, open it from there, and try "
          "again.");
    return;
  }
  state_.cli_running = true;
  refresh_menu_state();
  // The lambda uses `this` without a check of its own; person_path wraps it in one.
  person_path([this, source](std::vector<std::string> path) { offer_command_install(source, path); });
}

// Hands `done` a PATH once, either from the shell's output or from system_path. If the shell
// cannot be started, this happens before the method returns.
void Tray::person_path(std::function<void(std::vector<std::string>)> done) {
  auto probe = std::make_shared<Probe>();
  probe->done = [alive = std::weak_ptr<int>(alive_), done = std::move(done)](std::vector<std::string> path) {
    if (alive.lock()) done(std::move(path));
  };
  ChildEvents events{
      .out = [probe](std::string_view bytes) {
        // Output past the limit is dropped while the shell runs on. With 1,048,570 of 1,048,576
        // bytes held, a block of 10 adds only 6; the size test keeps the subtraction from
        // wrapping.
        if (probe->out.size() < run_output_limit) probe->out.append(bytes.substr(0, run_output_limit - probe->out.size()));
      },
      .exited = [probe](ExitStatus) { probe->settle(ci::path_from_shell_output(base::lossy_utf8(probe->out))); },
  };
  const auto arguments = ci::probe_arguments();
  auto shell = ports_.processes.start(ci::probe_shell(environment("SHELL")), arguments, ChildInput::null_device,
                                      ChildErrors::null_device, std::move(events));
  if (!shell) {
    probe->settle(std::nullopt);
    return;
  }
  probe->shell = *shell;
  // A slow shell is stopped in two steps. After 5 seconds it gets SIGTERM, and an exit within the
  // next second still settles with whatever was printed. After that it is killed and the system's
  // path is used; the exit event that follows finds the probe settled.
  ports_.loop.after(shell_probe_limit, [this, alive = std::weak_ptr<int>(alive_), probe] {
    if (probe->settled || !alive.lock()) return;
    ports_.processes.send_signal(*probe->shell, SIGTERM);
    ports_.loop.after(shell_output_limit, [this, alive, probe] {
      if (probe->settled || !alive.lock()) return;
      ports_.processes.send_signal(*probe->shell, SIGKILL);
      probe->settle(std::nullopt);
    });
  });
}

void Tray::offer_command_install(const std::string& source, const std::vector<std::string>& path) {
  // The lookup is over, so the menu item is released before the questions begin.
  state_.cli_running = false;
  refresh_menu_state();
  const std::string& home = config_.home;
  const std::optional<std::string> shell = environment("SHELL");
  ci::Plan plan = ci::choose(home, path, writable, exists);
  // A folder set through the environment replaces the whole plan. It is treated as being on the
  // PATH, so the success message leaves out the PATH step.
  if (const auto dir = usable_cli_dir(environment("PLINKORA_APP_CLI_DIR")))
    plan = ci::Plan{.directory = *dir, .on_path = true};
  const bool in_applications = ci::in_applications(source, home);

  std::vector<AlertButton> buttons = {{"Install", ""}};
  const bool offer_all_users = plan.all_users_directory && !config_.pkexec.empty() && access(config_.pkexec.c_str(), X_OK) == 0;
  if (offer_all_users) buttons.push_back({"Install for All Users…", *plan.all_users_directory});
  buttons.push_back({"Cancel", ""});
  const int chosen = alert("Install the plinkora command?", ci::explanation(plan, home, in_applications, shell), buttons);
  // Cancel is the last button in either layout, and a negative answer counts as cancel as well.
  if (chosen < 0 || chosen == static_cast<int>(buttons.size()) - 1) return;
  // Button 1 is "Install for All Users…" only when it was offered; otherwise the list is Install
  // 0, Cancel 1, and a 1 has already returned above.
  const bool administrator = offer_all_users && chosen == 1;
  const std::string folder = administrator ? *plan.all_users_directory : plan.directory;
  const std::string link = folder + "/plinkora";

  const LinkPathState there = inspect_link_path(link);
  const char* replace_title = "Replace the existing plinkora command?";
  const std::vector<AlertButton> replace_buttons = {{"Replace", ""}, {"Cancel", ""}};
  if (there.kind == LinkPathKind::folder) {
    alert("The command was not installed", link + " is a folder. Remove or rename it, then install again.");
    return;
  }
  if (there.kind == LinkPathKind::link) {
    // The alert comes last in the condition, so the question is put only when needed. A link that
    // already leads to this program or into an app is replaced without asking.
    if (there.destination != source && !ci::points_into_app(there.destination) &&
        alert(replace_title, link + " already points to " + there.destination + ". Replace it with a link to this app?",
              replace_buttons) != 0)
      return;
  } else if (there.kind == LinkPathKind::file) {
    if (alert(replace_title,
              "There is already a plinkora program at " + link +
                  " (perhaps from an earlier download). Replace it with a link to this app?",
              replace_buttons) != 0)
      return;
  }

  // Captures its values by copy because the administrator path calls it from the exit handler,
  // after this method has returned. It uses `this`, so that handler checks alive_ first.
  auto succeeded = [this, home, folder, administrator, on_path = plan.on_path, shell] {
    const std::string shown = ci::abbreviate(folder + "/plinkora", home);
    if (administrator || on_path) {
      alert("Command installed",
            "Open a new terminal window and run: plinkora --version\n\nThe command is " + shown + ".");
      return;
    }
    const ci::PathFix fix = ci::path_fix(shell, folder, home);
    const std::vector<AlertButton> buttons = {{"Copy Command", ""}, {"OK", ""}};
    if (alert("Command installed, one step left",
              "The command is " + shown +
                  ", but that folder is not on your PATH yet. Run this once in a terminal, then open a new terminal "
                  "window:\n\n" +
                  fix.command + "\n\nThen check with: plinkora --version",
              buttons) == 0)
      ports_.ui.copy_text(fix.command);
  };

  if (!administrator) {
    // The person's own folder needs no other process, so the link is made and reported at once.
    if (auto made = make_command_link(source, folder); !made) {
      alert("The command was not installed", made.error());
      return;
    }
    succeeded();
    return;
  }
  // The password prompt is the system's; while it is up the item stays off.
  state_.cli_running = true;
  refresh_menu_state();
  auto err = std::make_shared<std::string>();
  ChildEvents events{
      .err = [err](std::string_view bytes) {
        if (err->size() < run_output_limit) err->append(bytes.substr(0, run_output_limit - err->size()));
      },
      .exited =
          [this, alive = std::weak_ptr<int>(alive_), err, succeeded](ExitStatus status) {
            // Must come before state_ is touched: the Tray may have been destroyed while the
            // prompt was up.
            if (!alive.lock()) return;
            state_.cli_running = false;
            refresh_menu_state();
            if (!status.signalled && status.code == 0) {
              succeeded();
              return;
            }
            // The cancel code has its own short text; otherwise the helper's error output gives
            // the reason.
            std::string why = !status.signalled && status.code == administrator_cancelled
                                  ? std::string("Cancelled.")
                                  : base::lossy_utf8(*err);
            const std::size_t first = why.find_first_not_of(" \t\r\n");
            // Trims blanks at both ends. For "  denied\n", `first` is 2 and the last wanted
            // character is at 7, so 6 characters remain. Output that is all blanks becomes empty
            // and gets the general message below.
            why = first == std::string::npos ? std::string() : why.substr(first, why.find_last_not_of(" \t\r\n") - first + 1);
            if (why.empty()) why = "The administrator step failed (exit code " + std::to_string(status.code) + ").";
            alert("The command was not installed", why);
          },
  };
  const auto arguments = administrator_arguments(source, folder);
  auto started = ports_.processes.start(config_.pkexec, arguments, ChildInput::null_device, ChildErrors::pipe,
                                        std::move(events));
  // When the start fails, the flag set for the prompt is cleared here; otherwise the menu item
  // would stay off.
  if (!started) {
    state_.cli_running = false;
    refresh_menu_state();
    alert("The command was not installed", started.error());
  }
}

}  // namespace mac_app
