// Installing the command in a temporary home: the login shell's PATH, the
// folder chosen, the questions, and a link that never replaces a folder.
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "mac-app/core/install_link.h"
#include "tests/mac-app/test_ports.h"
#include "tests/support/temp_folder.h"

namespace mac_app_test {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the script is written out and closed by the end of this statement.
// That matters because Linux refuses to execute a file that is still open for writing. Opening
// also truncates, so a second call with the same name replaces the earlier script, as the loops
// below do on each round.
void write_script(const fs::path& file, const std::string& body) {
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(file, fs::perms::owner_all);
}

class Install : public ::testing::Test {
protected:
  // The home is made without a .local folder in it. A test that needs something at the link's
  // place has to create .local/bin itself, and in the others the install starts without that
  // folder.
  Install() {
    lay_out_app_folder(app, fake_helper());
    fs::create_directories(home);
  }

  // A login shell named `name` whose PATH is `path`.
  std::string shell(const std::string& path, const std::string& name = "zsh") {
    // The name matters as well as the content: the test that passes "bash" expects advice that
    // edits ~/.bash_profile.
    const fs::path file = folder / name;
    // The script ignores its arguments and prints a greeting before the marked PATH, as a login
    // profile might. For "/usr/bin" the output is "Welcome back", a newline, then the two markers
    // with /usr/bin directly between them. The PATH sits in single quotes, so a "~" in it reaches
    // the app unexpanded; a single quote in `path` would end the quoting early.
    write_script(file, "printf 'Welcome back\\n'\nprintf '%s%s%s' __PLINKORA_PATH_START__ '" + path +
                           "' __PLINKORA_PATH_END__");
    return file.string();
  }

  std::unique_ptr<TrayRig> rig(std::map<std::string, std::string> variables, std::string pkexec = "") {
    auto made = std::make_unique<TrayRig>(
        mac_app::TrayConfig{.bundle = app, .home = home.string(), .pkexec = std::move(pkexec)}, std::move(variables));
    made->settings.values[mac_app::opened_editor_once_key] = true;
    return made;
  }

  // Runs the install up to its last alert.
  void install(TrayRig& r, std::size_t alerts) {
    // The call returns while the shell is still being asked, so the menu item is checked once
    // before the loop runs and again after it. The answers have to be in r.ui.answers before this
    // point. `alerts` counts from the making of the rig, not from this call.
    r.tray->install_command_line_tool();
    EXPECT_FALSE(r.ui.menu.cli.enabled);
    ASSERT_TRUE(r.loop.run_until([&] { return r.ui.alerts.size() >= alerts; }));
    EXPECT_TRUE(r.ui.menu.cli.enabled);
  }

  // The expected link target, spelled as the app folder's own path. The tests compare it with
  // read_symlink, which returns the stored text without following it.
  std::string source() const { return (app / "Helpers" / "plinkora").string(); }

  // Declared first because the initialisers of app and home use it.
  test_support::TempFolder folder;
  fs::path app = folder / "Plinkora";
  fs::path home = folder / "home";
};

TEST_F(Install, LinksIntoTheHomeFolderOnPath) {
  // The entry is written with "~" and a trailing slash, and must still be recognised as the
  // .local/bin folder of the temporary home.
  auto r = rig({{"SHELL", shell("/usr/bin:~/.local/bin/")}});
  // Answers are button indexes looked up by the alert's title, so 0 presses the first button. The
  // question and the result make the two alerts waited for.
  r->ui.answers["Install the plinkora command?"] = {0};
  install(*r, 2);
  const auto& ask = r->ui.alerts[0];
  ASSERT_EQ(ask.buttons.size(), 2u);  // no all-users button without the folder missing from PATH
  EXPECT_NE(ask.text.find("~/.local/bin is on your PATH"), std::string::npos);
  EXPECT_EQ(fs::read_symlink(home / ".local/bin/plinkora"), source());
  EXPECT_EQ(r->ui.alerts[1].message, "Command installed");
  EXPECT_EQ(r->ui.alerts[1].text,
            "Open a new terminal window and run: plinkora --version\n\nThe command is ~/.local/bin/plinkora.");
}

TEST_F(Install, OffPathTheResultSaysHowToAddTheFolder) {
  // The helper has to exist for the all-users button to be offered. It is not run here, because
  // answer 0 chooses the user's own folder.
  write_script(folder / "pkexec", "exit 126");
  auto r = rig({{"SHELL", shell("/usr/bin:/bin", "bash")}}, (folder / "pkexec").string());
  r->ui.answers["Install the plinkora command?"] = {0};
  // Pressing the first button of the result copies the shown command, which is what the check of
  // ui.copied below relies on.
  r->ui.answers["Command installed, one step left"] = {0};
  install(*r, 2);
  const auto& ask = r->ui.alerts[0];
  ASSERT_EQ(ask.buttons.size(), 3u);
  EXPECT_EQ(ask.buttons[1].title, "Install for All Users…");
  EXPECT_EQ(ask.buttons[1].tool_tip, "/usr/local/bin");
  // A raw string keeps the quotes and $HOME literal: they are for the user's shell to expand, not
  // for the app.
  const std::string fix = R"(echo 'export PATH="$HOME/.local/bin:$PATH"' >> ~/.bash_profile)";
  EXPECT_EQ(r->ui.alerts[1].text,
            "The command is ~/.local/bin/plinkora, but that folder is not on your PATH yet. Run this once in a terminal, "
            "then open a new terminal window:\n\n" + fix + "\n\nThen check with: plinkora --version");
  EXPECT_EQ(r->ui.copied, fix);
  EXPECT_EQ(fs::read_symlink(home / ".local/bin/plinkora"), source());
}

TEST_F(Install, TheAllUsersButtonNeedsTheAdministratorHelper) {
  // The PATH lacks ~/.local/bin, as in the test above, so the helper's absence is what removes the
  // middle button. No answer is set, since the question is the last alert of interest.
  auto r = rig({{"SHELL", shell("/usr/bin")}}, (folder / "missing-pkexec").string());
  install(*r, 1);
  EXPECT_EQ(r->ui.alerts[0].buttons.size(), 2u);
  EXPECT_EQ(r->ui.alerts[0].buttons[1].title, "Cancel");
}

TEST_F(Install, TheAdministratorStepReportsItsFailure) {
  const struct {
    const char* name;
    const char* script;
    const char* text;
  } cases[] = {
      {"prompt dismissed", "echo 'Error executing command as another user: Not authorized' >&2; exit 126", "Cancelled."},
      {"failed", "printf '  mkdir: cannot create directory  \\n' >&2; exit 1", "mkdir: cannot create directory"},
  };
  // Status 126 gives the fixed text "Cancelled." and drops what the helper wrote. Status 1 shows
  // the helper's standard error with the surrounding spaces and newline trimmed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_script(folder / "pkexec", c.script);
    auto r = rig({{"SHELL", shell("/usr/bin")}}, (folder / "pkexec").string());
    // Button 1 is the all-users one. The script standing in for pkexec just prints and exits, so
    // nothing is written to the machine's /usr/local/bin.
    r->ui.answers["Install the plinkora command?"] = {1};
    install(*r, 2);
    ASSERT_TRUE(r->loop.run_until([&] { return r->ui.alerts.size() == 2; }));
    EXPECT_EQ(r->ui.alerts[1].message, "The command was not installed");
    EXPECT_EQ(r->ui.alerts[1].text, c.text);
  }
}

TEST_F(Install, AsksBeforeReplacingAnotherCommand) {
  const fs::path link = home / ".local/bin/plinkora";
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::optional<std::string> question;  // its text, when asked
  } cases[] = {
      {"a link to another copy of the app", [&] { fs::create_symlink("/opt/Old/Helpers/plinkora", link); }, std::nullopt},
      {"a link to this very program", [&] { fs::create_symlink(source(), link); }, std::nullopt},
      {"a link elsewhere", [&] { fs::create_symlink("/usr/lib/plinkora", link); },
       link.string() + " already points to /usr/lib/plinkora. Replace it with a link to this app?"},
      {"a broken link elsewhere", [&] { fs::create_symlink("/nowhere/plinkora", link); },
       link.string() + " already points to /nowhere/plinkora. Replace it with a link to this app?"},
      {"a program", [&] { std::ofstream(link) << "old"; },
       "There is already a plinkora program at " + link.string() +
           " (perhaps from an earlier download). Replace it with a link to this app?"},
  };
  // Both rounds run over the same cases. Where no question is expected, the link must end up ours
  // even in the "kept" round, because there is nothing to decline.
  for (const bool replace : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (replace ? ", replaced" : ", kept"));
      // Clears the previous round's link; create_symlink would throw if one were still there.
      fs::remove_all(home / ".local");
      fs::create_directories(link.parent_path());
      c.arrange();
      // symlink_status looks at the link itself, so a broken link counts as a link here and not as
      // a missing file.
      const auto before = fs::symlink_status(link).type();
      auto r = rig({{"SHELL", shell("~/.local/bin")}});
      r->ui.answers["Install the plinkora command?"] = {0};
      r->ui.answers["Replace the existing plinkora command?"] = {replace ? 0 : 1};
      // The count is where waiting may stop, not the total. A replaced program gives three alerts:
      // the install question, the replace question and the result, which back() picks below.
      install(*r, c.question ? 2 : 1);
      const bool asked = r->ui.alerts.size() > 1 && r->ui.alerts[1].message == "Replace the existing plinkora command?";
      EXPECT_EQ(asked, c.question.has_value());
      if (asked) {
        EXPECT_EQ(r->ui.alerts[1].text, *c.question);
      }
      if (!c.question || replace) {
        EXPECT_EQ(fs::read_symlink(link), source());
        EXPECT_EQ(r->ui.alerts.back().message, "Command installed");
      } else {
        // Declining leaves the old entry in place and ends quietly, with no third alert.
        EXPECT_EQ(fs::symlink_status(link).type(), before);
        EXPECT_EQ(r->ui.alerts.size(), 2u);
      }
    }
  }
}

TEST_F(Install, NeverReplacesAFolder) {
  const fs::path link = home / ".local/bin/plinkora";
  fs::create_directories(link);
  // Content in the folder shows that it was neither removed nor emptied. The second alert is the
  // refusal itself, so no replace question comes first.
  std::ofstream(link / "keep") << "data";
  auto r = rig({{"SHELL", shell("~/.local/bin")}});
  r->ui.answers["Install the plinkora command?"] = {0};
  install(*r, 2);
  EXPECT_EQ(r->ui.alerts[1].message, "The command was not installed");
  EXPECT_EQ(r->ui.alerts[1].text, link.string() + " is a folder. Remove or rename it, then install again.");
  EXPECT_TRUE(fs::exists(link / "keep"));
}

TEST_F(Install, HonoursTheFolderVariableOnlyForTheUsersOwnFolder) {
  const fs::path own = folder / "own";
  fs::create_directories(own);
  const fs::path foreign = folder / "foreign";
  fs::create_directories(foreign);
  // Running as root every folder is root's own; hand this one to nobody.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  }
  const fs::path plain_file = folder / "file";
  std::ofstream(plain_file) << "x";
  // The first value alone is honoured; the other four fall back to ~/.local/bin. "own" names a
  // folder that exists under the temporary one, but is refused for being relative. Without root
  // rights a folder cannot be given away, so "/" serves as someone else's.
  const struct {
    const char* name;
    std::string value;
    fs::path link;
  } cases[] = {
      {"own folder", own.string(), own / "plinkora"},
      {"relative", "own", home / ".local/bin/plinkora"},
      {"missing", (folder / "missing").string(), home / ".local/bin/plinkora"},
      {"a file", plain_file.string(), home / ".local/bin/plinkora"},
      {"someone else's", geteuid() == 0 ? foreign.string() : std::string("/"), home / ".local/bin/plinkora"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the link of the round before, so a link found in the home was made by this round.
    fs::remove_all(home / ".local");
    auto r = rig({{"SHELL", shell("~/.local/bin")}, {"PLINKORA_APP_CLI_DIR", c.value}});
    r->ui.answers["Install the plinkora command?"] = {0};
    install(*r, 2);
    EXPECT_EQ(fs::read_symlink(c.link), source());
    EXPECT_EQ(r->ui.alerts[1].message, "Command installed");
  }
}

TEST_F(Install, AShellThatHangsGivesWayToTheSystemPath) {
  const fs::path hung = folder / "zsh";
  // exec turns the shell into the sleep, so the signal reaches the sleeping process and leaves no
  // child behind.
  write_script(hung, "exec sleep 1000");
  auto r = rig({{"SHELL", hung.string()}});
  r->tray->install_command_line_tool();
  EXPECT_TRUE(r->ui.alerts.empty());
  // Moves the loop's clock to the limit, so the test need not wait that long. The loop then runs
  // until the stopped shell has been dealt with and the question appears.
  r->loop.advance(mac_app::shell_probe_limit);
  ASSERT_TRUE(r->loop.run_until([&] { return !r->ui.alerts.empty(); }));
  EXPECT_EQ(r->processes->signals, std::vector<int>{SIGTERM});
  // The system PATH holds /usr/local/bin and none of the home candidates.
  const bool system_folder_usable = access("/usr/local/bin", W_OK) == 0;
  // The expected wording depends on the machine: where this user may write to /usr/local/bin that
  // folder is offered, otherwise the one in the home.
  EXPECT_NE(r->ui.alerts[0].text.find(system_folder_usable ? "/usr/local/bin is on your PATH"
                                                            : "~/.local/bin is not on your PATH yet"),
            std::string::npos);
}

TEST_F(Install, ATemporaryPlaceIsRefused) {
  // The path need not exist, as its place under /Volumes is enough. The refusal comes within the
  // call, without running the loop and before a shell is started.
  auto r = std::make_unique<TrayRig>(mac_app::TrayConfig{.bundle = "/Volumes/Plinkora/Plinkora", .home = home.string()});
  r->tray->install_command_line_tool();
  ASSERT_EQ(r->ui.alerts.size(), 1u);
  EXPECT_EQ(r->ui.alerts[0].message, "Move Plinkora to Applications first");
  EXPECT_TRUE(r->processes->started.empty());
}

TEST(InstallLink, ReplacesFilesAndLinksButNotFolders) {
  test_support::TempFolder folder;
  const fs::path target_folder = folder / "elsewhere";
  fs::create_directories(target_folder);
  const fs::path link = folder / "bin/plinkora";
  const struct {
    const char* name;
    std::function<void()> arrange;
    bool made;
  } cases[] = {
      {"nothing, folder missing", [] {}, true},
      {"a file", [&] { std::ofstream(link) << "x"; }, true},
      {"a link to a folder", [&] { fs::create_symlink(target_folder, link); }, true},
      {"a broken link", [&] { fs::create_symlink(folder / "gone", link); }, true},
      {"a folder", [&] { fs::create_directories(link); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all deletes a link, not what it points to, so target_folder survives from case to
    // case.
    fs::remove_all(folder / "bin");
    // The first case leaves bin missing, so make_command_link has to create it.
    if (std::string(c.name) != "nothing, folder missing") fs::create_directories(folder / "bin");
    c.arrange();
    const auto made = mac_app::make_command_link("/opt/Plinkora/Helpers/plinkora", folder / "bin");
    EXPECT_EQ(made.has_value(), c.made);
    if (c.made) {
      EXPECT_EQ(fs::read_symlink(link), "/opt/Plinkora/Helpers/plinkora");
    }
    // Nothing was made inside the folder a link pointed to, and no temporary is left.
    EXPECT_TRUE(fs::is_empty(target_folder));
    // One entry is right in both outcomes: the new link, or the folder that was refused. A
    // leftover temporary would make it two.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder / "bin")) ++entries;
    EXPECT_EQ(entries, 1u);
  }
}

TEST(InstallLink, TheAdministratorScriptTakesThePathsAsArguments) {
  test_support::TempFolder folder;
  const fs::path target_folder = folder / "elsewhere";
  fs::create_directories(target_folder);
  // A folder name a shell would read as commands if it were pasted in.
  const fs::path dir = folder / "bin $(touch pwned); x";
  // A plain "ln -s" onto a link to a folder would put the new link inside that folder, which is
  // why the second case checks that target_folder stays empty. A real folder must make the script
  // fail with status 1.
  const struct {
    const char* name;
    std::function<void()> arrange;
    int status;
  } cases[] = {
      {"nothing", [] {}, 0},
      {"a link to a folder", [&] {
         fs::create_directories(dir);
         fs::create_symlink(target_folder, dir / "plinkora");
       }, 0},
      {"a folder", [&] { fs::create_directories(dir / "plinkora"); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    c.arrange();
    std::vector<std::string> args = mac_app::administrator_arguments("/opt/P/Helpers/plinkora", dir.string());
    // pkexec runs its arguments as given; here they run as ourselves.
    std::string command;
    for (const std::string& a : args) {
      std::string quoted = "'";
      // Inside single quotes the shell leaves everything alone but the quote itself, which is
      // closed, escaped and reopened: it's becomes 'it'\''s'. Any expansion of the folder's name
      // would therefore come from the script under test and not from this command line.
      for (char ch : a) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
      command += quoted + "' ";
    }
    // Running from the temporary folder means that a stray "touch pwned" would land exactly where
    // the next check looks.
    const int status = std::system(("cd " + folder.path().string() + " && " + command + " 2>/dev/null").c_str());
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_FALSE(fs::exists(folder / "pwned"));
    EXPECT_TRUE(fs::is_empty(target_folder));
    if (c.status == 0) {
      EXPECT_EQ(fs::read_symlink(dir / "plinkora"), "/opt/P/Helpers/plinkora");
    }
  }
}

}  // namespace
}  // namespace mac_app_test
