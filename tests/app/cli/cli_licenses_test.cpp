// `plinkora licenses` run from copies of the program in the places it ships:
// beside its notices file, in an app bundle's Helpers folder, and alone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/app/cli/cli_program.h"
#include "tests/support/temp_folder.h"

namespace {

using cli_test::ProgramRun;
using cli_test::RunSetting;

// Every test gets a temporary folder of its own in which it lays out an installation. Where the
// program copy sits relative to the notices decides what `licenses` prints, so the tests differ
// mainly in the paths they pass to install and write.
class LicensesTest : public ::testing::Test {
protected:
  // A copy of the built program at `path`.
  std::filesystem::path install(const std::filesystem::path& relative) {
    const std::filesystem::path path = folder / relative;
    // copy_file does not create missing folders, and it throws if the destination exists, so a
    // test can install to a given path once.
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(PLINKORA_PROGRAM, path);
    return path;
  }
  // Replaces a file that is already there. Binary mode matters because the output is later
  // compared byte for byte, including text that is not UTF-8.
  void write(const std::filesystem::path& relative, const std::string& text) {
    std::filesystem::create_directories((folder / relative).parent_path());
    std::ofstream(folder / relative, std::ios::binary) << text;
  }
  // Runs the given copy rather than the default program. The extra arguments follow the command
  // name, so {"--json"} gives `licenses --json`.
  ProgramRun licenses(const std::filesystem::path& program, std::vector<std::string> extra = {}) {
    RunSetting setting;
    setting.program = program;
    std::vector<std::string> args{"licenses"};
    args.insert(args.end(), extra.begin(), extra.end());
    return cli_test::run_plinkora(args, setting);
  }
  test_support::TempFolder folder;
};

TEST_F(LicensesTest, PrintsTheNoticesBesideTheProgramByteForByte) {
  // No line is added, and --json changes nothing.
  const std::string notices = "Notices\n\nno final newline \xe2\x80\x94 UTF-8";
  const std::filesystem::path program = install("bin/plinkora");
  write("bin/THIRD_PARTY_NOTICES", notices);
  // Seen from bin/plinkora, this is where the notices of a bundle would be (../Resources). Its
  // different text proves that the file beside the program is preferred when both exist.
  write("Resources/THIRD_PARTY_NOTICES", "the bundle's copy");
  for (const auto& extra : {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
    const ProgramRun run = licenses(program, extra);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, notices);
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(LicensesTest, TheProgramInABundlesHelpersReadsItsResources) {
  const std::filesystem::path program = install("Plinkora.app/Contents/Helpers/plinkora");
  write("Plinkora.app/Contents/Resources/THIRD_PARTY_NOTICES", "bundle notices\n");
  // Run before the unreadable copy is added, so it shows the lookup in Resources working when
  // nothing lies beside the program.
  EXPECT_EQ(licenses(program).out, "bundle notices\n");
  // A copy beside the program that is not UTF-8 text is passed over.
  write("Plinkora.app/Contents/Helpers/THIRD_PARTY_NOTICES", "\xff\xfe binary");
  EXPECT_EQ(licenses(program).out, "bundle notices\n");
}

TEST_F(LicensesTest, AloneItFailsNamingWhereItLooked) {
  const std::filesystem::path program = install("alone/plinkora");
  const ProgramRun run = licenses(program);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  // The message quotes the full path of the copy that ran, which tells the user which installation
  // is incomplete.
  EXPECT_THAT(run.err, testing::StartsWith("The THIRD_PARTY_NOTICES file was not found next to this program (" +
                                           program.string() + ")."));
  EXPECT_THAT(run.err, testing::HasSubstr("Download Plinkora 1.0.0-rc.1 again from https://"));
  // With --json the failure is an object on standard output, while the plain run above leaves
  // standard output empty.
  const ProgramRun json = licenses(program, {"--json"});
  EXPECT_EQ(json.exit_code, 1);
  EXPECT_THAT(json.out, testing::HasSubstr("\"error\": \"licenses\""));
}

TEST_F(LicensesTest, TheBuiltNoticesNameWhatTheProgramShipsWithTheirLicences) {
  // The file the build put beside the real program, not one written by this test.
  const std::filesystem::path built = std::filesystem::path(PLINKORA_PROGRAM).parent_path() / "THIRD_PARTY_NOTICES";
  const std::string text = test_support::read_file(built);
  // The leading newline and trailing space pin each name to the start of a line and to its full
  // length, so a mention inside a licence text does not count.
  for (const char* package : {"\nlibssl3 ", "\nlibboost1.81-dev ", "\nnlohmann-json3-dev ", "\nlibfmt9 ",
                              "\nlibexpat1 ", "\nlibcairo2 "}) {
    SCOPED_TRACE(package);
    EXPECT_THAT(text, testing::HasSubstr(package));
  }
  EXPECT_THAT(text, testing::HasSubstr("Boost Software License - Version 1.0"));
  EXPECT_THAT(text, testing::HasSubstr("Apache License"));
  // Boost's copyright file lists thousands of holders; only its licences stay.
  EXPECT_LT(text.size(), 1024u * 1024u);
  // Runs the built program where it stands instead of a copy, since its notices lie next to it
  // there.
  EXPECT_EQ(licenses(PLINKORA_PROGRAM).out, text);
}

TEST_F(LicensesTest, TheBuiltNoticesListTheNpmPackagesBundledIntoTheEditor) {
  if (!PLINKORA_EDITOR_BUILT) GTEST_SKIP() << "built with the placeholder page, which bundles no package";
  const std::string text = licenses(PLINKORA_PROGRAM).out;
  // The trailing space keeps `@preact/signals` from being satisfied by the line for
  // `@preact/signals-core`.
  for (const char* package : {"\npreact ", "\n@preact/signals ", "\n@preact/signals-core "}) {
    SCOPED_TRACE(package);
    EXPECT_THAT(text, testing::HasSubstr(package));
  }
  EXPECT_THAT(text, testing::HasSubstr("(npm, in the browser editor)\n"));
  EXPECT_THAT(text, testing::HasSubstr("Copyright (c) 2015-present Jason Miller"));
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("\nvite "))) << "build tools are not bundled";
}

}  // namespace
