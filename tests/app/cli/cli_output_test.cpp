// Where the program's output lands: the files that `read --out` and
// `plan --out` save, whatever their name stands for, and a standard output
// that cannot take the output.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/cli/cli_program.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using cli_test::ProgramRun;
using cli_test::run_plinkora;
using cli_test::RunSetting;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Text-mode demo runs print this first. When a save fails it is all that standard output may hold.
const std::string banner = "Demo mode: a pretend iPhone with made-up data. No real phone is read or changed.\n\n";

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// Does not follow a symbolic link, and masks the result to the read, write and execute bits so
// that it compares directly with values such as 0600.
fs::perms permissions(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::all; }

// What a name holds after the run.
enum class Holds { the_read, old_text, nothing };

TEST(OutFile, EachKindOfTargetKeepsWhatItIs) {
  // As root too: a file with no write bit is refused, not replaced.
  test_support::TempFolder folder;
  // One row per kind of target. `make` prepares what is at the path before the run, and the other
  // members describe the exit code, what is left there and the tail of the error message.
  const struct {
    const char* name;
    // Makes the target under `path`; returns false to skip the case.
    std::function<bool(const fs::path& path)> make;
    int exit_code;
    Holds holds;
    fs::file_type type;
    std::string err;
  } cases[] = {
      {"a new path", [](const fs::path&) { return true; }, 0, Holds::the_read, fs::file_type::regular, ""},
      {"a regular file",
       [](const fs::path& p) {
         write_text(p, "old");
         // Starts wider than the 0600 expected after the run, so the test shows that saving
         // narrows the mode of an existing file instead of keeping it.
         fs::permissions(p, fs::perms(0644));
         return true;
       },
       0, Holds::the_read, fs::file_type::regular, ""},
      {"a read-only file",
       [](const fs::path& p) {
         write_text(p, "old");
         // Root may open such a file for writing despite its mode, so the refusal has to come from
         // looking at the permission bits, not from a failed open.
         fs::permissions(p, fs::perms(0444));
         return true;
       },
       2, Holds::old_text, fs::file_type::regular, " (Permission denied).\n"},
      {"a folder", [](const fs::path& p) { return fs::create_directory(p); }, 2, Holds::nothing,
       fs::file_type::directory, " (Is a directory).\n"},
      {"in a missing folder", [](const fs::path&) { return true; }, 2, Holds::nothing, fs::file_type::not_found,
       " (No such file or directory).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the file name, except where the parent folder itself must be
    // absent. It is wrapped in std::string because comparing two `const char*` would compare
    // addresses.
    const fs::path target =
        std::string(c.name) == "in a missing folder" ? folder / "missing" / "read.json" : folder / c.name;
    ASSERT_TRUE(c.make(target));
    const ProgramRun run = run_plinkora({"--demo", "read", "--out", target.string()});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    // Checked after failures too: a folder must still be a folder, and a path in a missing folder
    // must not have come into being.
    EXPECT_EQ(fs::symlink_status(target).type(), c.type);
    if (c.exit_code == 0) {
      EXPECT_EQ(run.err, "");
      EXPECT_THAT(run.out, EndsWith("\nSaved to " + target.string() + ".\n"));
      EXPECT_EQ(nlohmann::json::parse(test_support::read_file(target))["device"]["name"], "Demo iPhone");
      EXPECT_EQ(permissions(target), fs::perms(0600));
    } else {
      // A failed save prints neither the layout nor a "Saved to" line, so a script cannot mistake
      // it for success.
      EXPECT_EQ(run.out, banner);
      EXPECT_EQ(run.err, "Could not write " + target.string() + c.err);
      if (c.holds == Holds::old_text) {
        EXPECT_EQ(test_support::read_file(target), "old");
        // The refused file keeps its mode as well as its text, so the attempt did not loosen the
        // permissions on the way.
        EXPECT_EQ(permissions(target), fs::perms(0444));
      }
    }
  }
}

TEST(OutFile, ADeviceNodeIsWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  test_support::TempFolder folder;
  // The null device, made afresh so that no system node is at stake.
  const fs::path node = folder / "null";
  // Character device 1, 3 is the null device on Linux, so whatever the program writes to it is
  // discarded.
  ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  const ProgramRun run = run_plinkora({"--demo", "read", "--out", node.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, EndsWith("\nSaved to " + node.string() + ".\n"));
  // Saving by renaming a new file over the path would have left a regular file here.
  EXPECT_TRUE(fs::is_character_file(node));
}

TEST(OutFile, ASymbolicLinkIsWrittenThroughToItsTarget) {
  test_support::TempFolder folder;
  write_text(folder / "ops.json", R"([{"op":"move","item":"com.apple.Music","to":{"in":"dock","index":0}}])");
  const struct {
    const char* name;
    bool target_exists;
  } cases[] = {{"an existing target", true}, {"a target still to be made", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The target is named after the case, so the second case cannot find the file left by the
    // first.
    const fs::path target = folder / (std::string(c.name) + ".json");
    const fs::path link = folder / (std::string(c.name) + " link");
    if (c.target_exists) write_text(target, "old");
    // A relative link, so it must be read from the link's own folder.
    fs::create_symlink(target.filename(), link);

    const ProgramRun run = run_plinkora({"--demo", "plan", (folder / "ops.json").string(), "--out", link.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The link must survive with its text unchanged. Renaming a finished file over the link's own
    // path would replace the link and leave the target untouched.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), target.filename());
    // Parsing also shows that an existing target was replaced in full, since "old" is not JSON.
    EXPECT_EQ(nlohmann::json::parse(test_support::read_file(target))["plinkora_plan"], 1);
  }
}

TEST(OutFile, AFifoGetsTheBytesInPlace) {
  test_support::TempFolder folder;
  const fs::path fifo = folder / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO for reading blocks until a writer opens it, and the other way round, so the
  // reader needs its own thread and has to be started before the program runs.
  std::thread reader([&] {
    std::ifstream in(fifo);
    received.assign(std::istreambuf_iterator<char>(in), {});
  });
  const ProgramRun run = run_plinkora({"--demo", "--json", "read", "--out", fifo.string()});
  // The reader finishes at end of file, once the writer has closed its end. Joining first also
  // makes `received` ready to read without a data race.
  reader.join();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // With --json there is no banner or "Saved to" line, so the saved bytes and standard output can
  // be compared whole.
  EXPECT_EQ(received, run.out);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(StandardOutput, AFullDiskIsToldAndFailsOnlyWhatWroteNothing) {
  test_support::TempFolder folder;
  write_text(folder / "ops.json", R"([{"op":"move","item":"com.apple.Music","to":{"in":"dock","index":0}}])");
  const std::string plan = (folder / "plan.json").string();
  // Made with a working standard output before the cases start, because both apply cases need a
  // complete plan file.
  ASSERT_EQ(run_plinkora({"--demo", "plan", (folder / "ops.json").string(), "--out", plan}).exit_code, 0);

  const struct {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {"a JSON read", {"--demo", "--json", "read"}, 1},
      {"a text plan", {"--demo", "plan", (folder / "ops.json").string()}, 1},
      {"help", {"--help"}, 1},
      {"a JSON error", {"--json", "--demo-scenario", "locked", "devices"}, 1},
      // The change is on the phone: the exit code is still the write's.
      {"an apply", {"--demo", "apply", plan, "--yes"}, 0},
      {"a JSON apply", {"--demo", "--json", "apply", plan, "--yes"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Linux's /dev/full accepts being opened but fails writes with ENOSPC, which acts as a full
    // disk without filling one.
    const ProgramRun run = run_plinkora(c.args, RunSetting{.stdout_path = "/dev/full"});
    EXPECT_EQ(run.exit_code, c.exit_code);
    // The same single line is expected in all cases, including the JSON error, whose own report
    // was bound for standard output and is lost.
    EXPECT_EQ(run.err, "Could not write the output (No space left on device).\n");
  }
}

}  // namespace
