// What the program makes of hostile input: endless and oversized files,
// memory that runs out, text that is not UTF-8, stray words after `help`,
// the name it was started by, and TMPDIR settings that name no usable
// folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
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

// Typed as std::size_t so that products such as 16 * mib serve both as string lengths and as the
// address space limit.
constexpr std::size_t mib = 1024 * 1024;
// U+FFFD, the Unicode replacement character, spelled as its three UTF-8 bytes. JSON output shows
// it where typed bytes do not form a character.
const std::string replacement = "\xEF\xBF\xBD";
// A list holding a single op. The closing bracket must stay the last character, because
// APlanReportNamesTheFailingOp cuts it off to append a second op.
const std::string swap_dock = R"([{"op":"move","item":"com.apple.Music","to":{"in":"dock","index":0}}])";

// Binary mode keeps odd bytes as given. The stream is a temporary, so it is flushed and closed
// when the statement ends, before any program run reads the file.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// GCC announces AddressSanitizer with a macro, Clang through __has_feature. The second test is
// nested because a preprocessor without __has_feature could not parse the call, even behind a
// `defined` check in the same condition.
bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

// /dev/zero has no end and reports no useful size, so these cases pass only if the reader counts
// what it has taken and stops once past the cap. `plan` and `apply` are both run, since each takes
// a file from the command line.
TEST(Input, CommandFilesAreReadUpTo16MiB) {
  test_support::TempFolder folder;
  // The cap itself still reads, and then fails as JSON.
  write_text(folder / "at the cap", std::string(16 * mib, ' '));
  // 16,777,217 bytes, the smallest size that must be refused. Together with the file above it
  // fixes the limit as inclusive.
  write_text(folder / "one byte over", std::string(16 * mib + 1, ' '));
  const std::string over = (folder / "one byte over").string();
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"an endless plan input", {"--demo", "plan", "/dev/zero"},
       "Could not read /dev/zero (the file is larger than 16 MiB).\n"},
      {"an endless apply input", {"--demo", "apply", "/dev/zero", "--yes"},
       "Could not read /dev/zero (the file is larger than 16 MiB).\n"},
      {"just over the cap", {"--demo", "plan", over}, "Could not read " + over + " (the file is larger than 16 MiB).\n"},
      {"at the cap", {"--demo", "plan", (folder / "at the cap").string()},
       (folder / "at the cap").string() + " is not in the expected format ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = run_plinkora(c.args);
    EXPECT_EQ(run.exit_code, 2);
    // A prefix match, because the message for the file at the cap goes on after the opening
    // parenthesis with the JSON parser's own wording. The three refusals are spelled out to their
    // newline.
    EXPECT_THAT(run.err, StartsWith(c.err));
  }
}

TEST(Input, RunningOutOfMemoryEndsWithOneLine) {
  // AddressSanitizer maps a huge shadow region at startup, so under this limit the program would
  // fail before it reached the plan file.
  if (sanitized_build()) GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
  test_support::TempFolder folder;
  // Under the cap, but its seven million elements need far more memory
  // than the limit leaves.
  std::string many = "[0";
  while (many.size() < 14 * mib) many += ",0";
  // The text starts with two bytes for one element and grows by two bytes per element, so the loop
  // stops at exactly 14 MiB with 7,340,032 zeros. The bracket makes it valid JSON, so a syntax
  // error cannot end the run before memory does.
  many += "]";
  write_text(folder / "many.json", many);
  const ProgramRun run = run_plinkora({"--demo", "plan", (folder / "many.json").string()},
                                      RunSetting{.address_space_limit = 256 * mib});
  // Exit code 1, unlike the 2 that an unreadable or malformed file gives: the input was
  // acceptable, but the run could not be completed.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "Could not finish: out of memory.\n");
}

TEST(Input, JsonOutputStaysValidUtf8) {
  test_support::TempFolder folder;
  const fs::path ops = folder / "ops.json";
  write_text(ops, swap_dock);
  // 0xFF and 0xFE cannot occur anywhere in UTF-8, so each becomes a replacement character of its
  // own. Linux file names are plain bytes, so the file can still be created.
  const fs::path odd_path = folder / "plan-\xFF\xFE.json";
  // The other two cases end in a character cut short. 0xC3 opens a two-byte sequence, and 0xE2
  // 0x82 are the first two bytes of a three-byte one. Each unfinished sequence gives one
  // replacement character, however many bytes it has.
  const struct {
    const char* name;
    std::vector<std::string> args;
    // The member that carries the typed text, and the text it must show.
    std::vector<std::string> member;
    std::string shown;
  } cases[] = {
      {"a saved plan's path", {"--demo", "--json", "plan", ops.string(), "--out", odd_path.string()}, {"saved_to"},
       (folder / ("plan-" + replacement + replacement + ".json")).string()},
      {"a --device value", {"--demo", "--json", "--device", "phone-\xC3", "read"}, {"detail", "udid"},
       "phone-" + replacement},
      {"a backup id", {"--demo", "--json", "restore", "id-\xE2\x82", "--yes"}, {"message"},
       "There is no backup called id-" + replacement + ". List them with `plinkora backups`."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = run_plinkora(c.args);
    // nlohmann's reader refuses text that is not UTF-8.
    nlohmann::json value;
    ASSERT_NO_THROW(value = nlohmann::json::parse(run.out)) << run.out;
    // Walks down one level per key: {"detail", "udid"} first narrows `value` to the detail object
    // and then to its udid.
    for (const std::string& key : c.member) {
      // Must come before the lookup, because operator[] on a non-const object would insert a null
      // for a missing key and hide the real failure.
      ASSERT_TRUE(value.contains(key)) << run.out;
      // Assigning a child to its own parent works here because nlohmann's assignment takes its
      // argument by value: the child is copied before the parent's contents are dropped.
      value = value[key];
    }
    EXPECT_EQ(value, c.shown);
  }
  // The replacement is for display only. The file on disk carries the bytes that were typed.
  EXPECT_TRUE(fs::exists(odd_path));
}

TEST(Input, APlanReportNamesTheFailingOp) {
  test_support::TempFolder folder;
  // Drops the closing bracket of swap_dock and adds a second op with a new bracket, giving a
  // two-op list whose first op is fine.
  write_text(folder / "ops.json", swap_dock.substr(0, swap_dock.size() - 1) + R"(,{"op":"remove_page","page":0}])");
  const ProgramRun run = run_plinkora({"--demo", "plan", (folder / "ops.json").string()});
  EXPECT_EQ(run.exit_code, 3);
  // Steps are counted from 1, so the op at index 1 is reported as step 2. The refusal is part of
  // the plan report on standard output, and exit code 3 tells it from a file that could not be
  // read.
  EXPECT_THAT(run.out, HasSubstr("\nThis change cannot be made: step 2 (remove_page): page 0 still has "));
}

TEST(Input, HelpTakesOnlyCommandNames) {
  // `on` is refused although `wifi changes` itself takes a <STATE>: after `help`, words may name
  // commands but not supply their arguments.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string start;
  } cases[] = {
      {"help", {"help"}, 0, "Plinkora: edit your iPhone or iPad Home Screen"},
      {"a command", {"help", "read"}, 0, "Read the Home Screen and show it"},
      {"a command of a group", {"help", "wifi", "changes"}, 0, "Allow or stop writing changes"},
      {"a group", {"help", "wifi"}, 0, "Use your iPhone over Wi-Fi"},
      {"a word after a command", {"help", "read", "extra"}, 2,
       "plinkora: unexpected argument `extra`\n\nUsage: plinkora read [OPTIONS]\n"},
      {"a word after a group's command", {"help", "wifi", "changes", "on"}, 2,
       "plinkora: unexpected argument `on`\n\nUsage: plinkora wifi changes [OPTIONS] <STATE>\n"},
      {"an unknown command", {"help", "reed"}, 2, "plinkora: unknown command `reed` (did you mean `read`?)"},
      {"an unknown command in a group", {"help", "wifi", "bogus"}, 2, "plinkora: unknown command `bogus`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = run_plinkora(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    // Help that was asked for goes to standard output and a usage error to standard error. The
    // next check requires the other stream to be empty.
    EXPECT_THAT(c.exit_code == 0 ? run.out : run.err, StartsWith(c.start));
    EXPECT_EQ(c.exit_code == 0 ? run.err : run.out, "");
  }
}

TEST(Input, UsageLinesNameTheProgramAsInvoked) {
  // Started under a full path, the program shows just the last part, `pk`, in the error, the usage
  // line and the hint.
  const ProgramRun run = run_plinkora({"reed"}, RunSetting{.program_name = "/opt/tools/pk"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err,
            "pk: unknown command `reed` (did you mean `read`?)\n\nUsage: pk [OPTIONS] [COMMAND]\n"
            "Run `pk --help` for more.\n");
  const ProgramRun help = run_plinkora({"read", "--help"}, RunSetting{.program_name = "pk"});
  EXPECT_THAT(help.out, HasSubstr("\nUsage: pk read [OPTIONS]\n"));
  // The version names the program itself, however it was started.
  EXPECT_EQ(run_plinkora({"--version"}, RunSetting{.program_name = "pk"}).out, "plinkora 1.0.0-rc.1\n");
}

TEST(Input, TmpdirIsUsedOnlyWhenItIsAnExistingAbsoluteFolder) {
  test_support::TempFolder folder;
  // This file serves as a TMPDIR that exists but is no folder, and it is also the single entry the
  // folder may hold after each run.
  write_text(folder / "a file", "x");
  const struct {
    const char* name;
    // No value stands for a variable that is not set at all, which differs from one set to an
    // empty string.
    std::optional<std::string> tmpdir;
    // What must not appear because of the run.
    fs::path never_made;
  } cases[] = {
      {"unset", std::nullopt, {}},
      {"a folder", folder.path().string(), {}},
      {"missing", (folder / "missing").string(), folder / "missing"},
      {"relative", "rel", folder / "rel"},
      {"a file", (folder / "a file").string(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The run is given the test's folder as its own, so a relative `rel`, if it were wrongly
    // created, would turn up at folder / "rel" where the check looks.
    const ProgramRun run = run_plinkora(
        {"--demo", "--json", "backups"},
        RunSetting{.environment = {{"TMPDIR", c.tmpdir}}, .folder = folder.path()});
    // An unusable TMPDIR is no error: the command must still succeed by putting its data somewhere
    // else.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out).size(), 1u);
    if (!c.never_made.empty()) {
      EXPECT_FALSE(fs::exists(c.never_made));
    }
    // The run's data folder is gone with it, wherever it was made.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), {}), 1);
  }
}

}  // namespace
