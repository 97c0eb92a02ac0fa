// The pure path logic of installing the command.
#include <gtest/gtest.h>

#include <set>

#include "mac-app/core/command_install.h"

namespace mac_app::command_install {
namespace {

using Lines = std::vector<std::string>;
// Passed to the functions as an argument, so the results do not depend on who runs the tests.
const std::string home = "/home/ann";

// The end marker is searched for after the first start marker, so one that comes earlier does not
// count. Between them, ":/a::/b:" splits into five parts, of which the three empty ones go. A PATH
// with nothing left gives no value rather than an empty list, so it looks the same to the caller
// as output without markers.
TEST(CommandInstall, PathFromShellOutput) {
  const struct {
    const char* name;
    const char* output;
    std::optional<Lines> path;
  } cases[] = {
      {"start-up chatter around the markers",
       "Welcome!\n__PLINKORA_PATH_START__/usr/bin:/bin__PLINKORA_PATH_END__\nbye", Lines{"/usr/bin", "/bin"}},
      {"empty parts dropped", "__PLINKORA_PATH_START__:/a::/b:__PLINKORA_PATH_END__", Lines{"/a", "/b"}},
      {"white space trimmed", "__PLINKORA_PATH_START__ \n/a \n__PLINKORA_PATH_END__", Lines{"/a"}},
      {"end marker before the start", "__PLINKORA_PATH_END__/a__PLINKORA_PATH_START__", std::nullopt},
      {"no end marker", "__PLINKORA_PATH_START__/a", std::nullopt},
      {"no markers", "/usr/bin:/bin", std::nullopt},
      {"empty PATH", "__PLINKORA_PATH_START__  __PLINKORA_PATH_END__", std::nullopt},
      {"first start marker counts",
       "__PLINKORA_PATH_START__/a__PLINKORA_PATH_END____PLINKORA_PATH_START__/b__PLINKORA_PATH_END__", Lines{"/a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(path_from_shell_output(c.output), c.path);
  }
}

TEST(CommandInstall, DefaultPathReadsTheSystemFilesInNameOrder) {
  // The main file's folders come first, then those of the extra files by name, so "a" precedes "b"
  // although it is passed second. Blank lines, # comments, trailing tabs and carriage returns are
  // dropped.
  EXPECT_EQ(default_path("/usr/bin\n\n  /bin\t\n# note\n/usr/sbin", {{"b", "/opt/b\n"}, {"a", "#x\n/opt/a\r\n"}}),
            (Lines{"/usr/bin", "/bin", "/usr/sbin", "/opt/a", "/opt/b"}));
  // Without the main file and any extra ones, a built-in list of five folders is used.
  EXPECT_EQ(default_path(std::nullopt, {}), (Lines{"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}));
}

// " ~/.local/bin/ " is trimmed, expanded and loses its slash. "/usr/bin//" becomes "/usr/bin", so
// the later "/usr/bin" is a duplicate and the first position counts. "/" survives the removal of
// trailing slashes. Relative and empty entries go, and so does "~user/bin", as only the user's own
// ~ is expanded.
TEST(CommandInstall, NormaliseExpandsHomeAndKeepsEachFolderOnce) {
  EXPECT_EQ(normalise({" ~/.local/bin/ ", "~", "/usr/bin//", "/", "relative/bin", "", "/usr/bin", "~user/bin"}, home),
            (Lines{"/home/ann/.local/bin", "/home/ann", "/usr/bin", "/"}));
}

// A folder under home may be chosen before it exists, but /usr/local/bin only if it is there and
// writable. With no usable candidate on the PATH, the plan falls back to ~/.local/bin with
// `on_path` false, and only then names a folder for all users.
TEST(CommandInstall, ChooseTakesTheFirstCandidateItCanUse) {
  const struct {
    const char* name;
    Lines path;
    // Stand for the disk: a folder in neither set is missing, one only in `existing` is there but
    // cannot be written.
    std::set<std::string> existing, writable;
    Plan plan;
  } cases[] = {
      {"home .local/bin written with ~ and a slash, not yet there", {"~/.local/bin/", "/usr/bin"}, {}, {},
       {.directory = "/home/ann/.local/bin", .on_path = true}},
      {"/usr/local/bin writable", {"/usr/local/bin", "/usr/bin"}, {"/usr/local/bin"}, {"/usr/local/bin"},
       {.directory = "/usr/local/bin", .on_path = true}},
      {"/usr/local/bin not writable, ~/bin on PATH", {"/usr/local/bin", "/home/ann/bin"}, {"/usr/local/bin"}, {},
       {.directory = "/home/ann/bin", .on_path = true}},
      {"/usr/local/bin missing is never created", {"/usr/local/bin"}, {}, {},
       {.directory = "/home/ann/.local/bin", .on_path = false, .all_users_directory = "/usr/local/bin"}},
      {"existing .local/bin not writable", {"/home/ann/.local/bin"}, {"/home/ann/.local/bin"}, {},
       {.directory = "/home/ann/.local/bin", .on_path = false, .all_users_directory = "/usr/local/bin"}},
      {"none on PATH", {"/usr/bin", "/bin"}, {"/usr/bin"}, {"/usr/bin"},
       {.directory = "/home/ann/.local/bin", .on_path = false, .all_users_directory = "/usr/local/bin"}},
      {"empty PATH", {}, {}, {},
       {.directory = "/home/ann/.local/bin", .on_path = false, .all_users_directory = "/usr/local/bin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto writable = [&](const std::string& dir) { return c.writable.contains(dir); };
    const auto exists = [&](const std::string& dir) { return c.existing.contains(dir); };
    EXPECT_EQ(choose(home, c.path, writable, exists), c.plan);
  }
}

// The shell is known by the last part of its path, so "fish" and "/opt/homebrew/bin/fish" are the
// same; unset or ending in a slash, it counts as zsh. The single quotes keep $HOME and $PATH
// unexpanded until the start-up file is read. fish_add_path remembers the folder itself, so there
// is no file to name. "/home/annex/bin" is not shortened: home must match whole path parts, not
// just leading text.
TEST(CommandInstall, PathFixForTheLoginShell) {
  const struct {
    std::optional<std::string> shell;
    std::string directory;
    PathFix fix;
  } cases[] = {
      {"/bin/zsh", "/home/ann/.local/bin",
       {.command = R"(echo 'export PATH="$HOME/.local/bin:$PATH"' >> ~/.zshrc)", .file = "~/.zshrc"}},
      {"/usr/local/bin/bash", "/home/ann/bin",
       {.command = R"(echo 'export PATH="$HOME/bin:$PATH"' >> ~/.bash_profile)", .file = "~/.bash_profile"}},
      {"/opt/homebrew/bin/fish", "/home/ann/.local/bin", {.command = "fish_add_path ~/.local/bin"}},
      {std::nullopt, "/opt/tools", {.command = R"(echo 'export PATH="/opt/tools:$PATH"' >> ~/.zshrc)", .file = "~/.zshrc"}},
      {"fish", "/home/annex/bin", {.command = "fish_add_path /home/annex/bin"}},
      {"/bin/", "/home/ann/x", {.command = R"(echo 'export PATH="$HOME/x:$PATH"' >> ~/.zshrc)", .file = "~/.zshrc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell.value_or("(unset)"));
    EXPECT_EQ(path_fix(c.shell, c.directory, home), c.fix);
  }
}

// Stricter than path_fix, which accepts a bare "fish": this shell is to be run, and a bare name
// would first need a PATH to be found on.
TEST(CommandInstall, ProbeShellRunsOnlyAnAbsoluteShell) {
  EXPECT_EQ(probe_shell("/usr/bin/fish"), "/usr/bin/fish");
  EXPECT_EQ(probe_shell("fish"), "/bin/zsh");
  EXPECT_EQ(probe_shell(std::nullopt), "/bin/zsh");
}

TEST(CommandInstall, ExplanationSaysWhatToRunWhenTheFolderIsNotOnPath) {
  // On the PATH and inside Applications: neither the shell command nor the advice about moving the
  // app appears, and the shell passed makes no difference.
  EXPECT_EQ(explanation({.directory = "/home/ann/.local/bin", .on_path = true}, home, true, "/bin/zsh"),
            "This adds one link, ~/.local/bin/plinkora, to the program inside this app, so you and AI agents can run "
            "`plinkora` in a terminal. Nothing else changes. To remove it later, delete that link.\n\n"
            "~/.local/bin is on your PATH, so a terminal will find `plinkora` by name.");
  // Each changed argument adds its own part: `on_path` false brings the command that path_fix
  // gives for bash and the full path to type, the all-users folder brings its button's paragraph,
  // and the false before the shell brings the last one.
  EXPECT_EQ(explanation({.directory = "/home/ann/.local/bin", .on_path = false, .all_users_directory = "/usr/local/bin"},
                        home, false, "/bin/bash"),
            "This adds one link, ~/.local/bin/plinkora, to the program inside this app, so you and AI agents can run "
            "`plinkora` in a terminal. Nothing else changes. To remove it later, delete that link.\n\n"
            "~/.local/bin is not on your PATH yet, so a terminal will not find `plinkora` by name until you run this "
            "once in a terminal and open a new window:\n\n"
            "echo 'export PATH=\"$HOME/.local/bin:$PATH\"' >> ~/.bash_profile\n\n"
            "Until then, type the full path: ~/.local/bin/plinkora\n\n"
            "“Install for All Users” puts the link in /usr/local/bin instead, which is always on the PATH, and asks "
            "for an administrator password.\n\n"
            "Plinkora is not in your Applications folder. If you move it later, install the command again.");
}

TEST(CommandInstall, PlacesOfTheApp) {
  // macOS may run a downloaded app from such a translocated path, and /Volumes holds mounted disk
  // images. Both can vanish, and a link into them would then lead nowhere.
  EXPECT_TRUE(in_temporary_place("/private/var/folders/x/AppTranslocation/y/Plinkora/Helpers/plinkora"));
  EXPECT_TRUE(in_temporary_place("/Volumes/Plinkora/Plinkora/Helpers/plinkora"));
  EXPECT_FALSE(in_temporary_place("/opt/Plinkora/Helpers/plinkora"));
  // The Applications folder in the user's home counts as well.
  EXPECT_TRUE(in_applications("/home/ann/Applications/Plinkora/Helpers/plinkora", home));
  EXPECT_FALSE(in_applications("/home/ann/Downloads/Plinkora/Helpers/plinkora", home));
  // Goes by the shape of the link's target, not by where this app lies now. A link left by a copy
  // that was moved or renamed is still recognised, while a plain program of the same name is not.
  EXPECT_TRUE(points_into_app("/opt/Other.app/Contents/Helpers/plinkora"));
  EXPECT_TRUE(points_into_app("/home/ann/old/Plinkora/Helpers/plinkora"));
  EXPECT_FALSE(points_into_app("/usr/local/lib/plinkora"));
}

}  // namespace
}  // namespace mac_app::command_install
