/*
 * Exercises what the probe's writers leave on disk: the mode and content of files, the refusal to
 * follow a symbolic link, private folders, and the raw and XML pair that save_reply makes of one
 * reply. Each test works in its own temporary folder. The writers return a result instead of
 * throwing, so a test looks first at has_value() and then at the error text or at the disk.
 */
#include "device/probe/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/text.h"
#include "plist/codec.h"
#include "tests/support/temp_folder.h"

namespace device::probe {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Uses lstat, so a link would show its own mode and not its target's. The mask drops the file type
// bits and keeps permissions with setuid, setgid and sticky. If lstat fails, the zeroed struct
// gives 0, which matches no mode expected here.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(ProbeFiles, AnExistingFileIsTruncatedAndMadePrivate) {
  test_support::TempFolder folder;
  std::ofstream(folder / "a.txt") << "an older and longer text";
  // Starting from 0644 matters: a mode passed to open() counts only when the file is created, so
  // 0600 below shows that the mode of an existing file is changed too.
  std::filesystem::permissions(folder / "a.txt", std::filesystem::perms(0644));
  ASSERT_TRUE(write_probe_file(folder.path(), "a.txt", std::string_view("new")).has_value());
  EXPECT_EQ(test_support::read_file(folder / "a.txt"), "new");
  EXPECT_EQ(mode_of(folder / "a.txt"), 0600u);
}

TEST(ProbeFiles, ALinkInTheFolderIsNotWrittenThrough) {
  test_support::TempFolder folder;
  std::ofstream(folder / "target") << "keep";
  std::filesystem::create_symlink(folder / "target", folder / "summary.txt");
  auto written = write_probe_file(folder.path(), "summary.txt", std::string_view("x"));
  ASSERT_FALSE(written.has_value());
  EXPECT_THAT(written.error(), StartsWith("cannot write summary.txt: "));
  EXPECT_EQ(test_support::read_file(folder / "target"), "keep");
}

TEST(ProbeFiles, FailuresNameTheFileAndTheReason) {
  test_support::TempFolder folder;
  auto missing = write_probe_file(folder / "no-such-folder", "f.txt", std::string_view("x"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "cannot write f.txt: NotFound: No such file or directory");
  // A text XML cannot carry fails as an encode error, not as a file no reader takes.
  auto control = write_probe_plist(folder.path(), "v.xml", plist::Value(std::string("a\x01")));
  ASSERT_FALSE(control.has_value());
  EXPECT_THAT(control.error(), StartsWith("cannot write v.xml: "));
}

TEST(ProbeFiles, ProbeFoldersArePrivate) {
  test_support::TempFolder folder;
  ASSERT_TRUE(make_probe_folder(folder / "a" / "b").has_value());
  EXPECT_EQ(mode_of(folder / "a"), 0700u);
  EXPECT_EQ(mode_of(folder / "a" / "b"), 0700u);
}

TEST(ProbeFiles, SaveReply) {
  test_support::TempFolder folder;
  plist::Dictionary reply;
  reply.set("interfaceOrientation", plist::Value(3));
  const std::vector<std::uint8_t> binary = plist::write_binary(plist::Value(reply));
  auto value = save_reply(folder.path(), "orientation", binary);
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ(*value, plist::Value(reply));
  EXPECT_EQ(test_support::read_file(folder / "orientation.reply"), std::string(binary.begin(), binary.end()));
  EXPECT_THAT(test_support::read_file(folder / "orientation.xml"),
              HasSubstr("<dict>\n\t<key>interfaceOrientation</key>\n\t<integer>3</integer>\n</dict>"));

  // Starts with the binary plist signature but has no valid body. The raw bytes must still be kept
  // in bad.reply for study, while no bad.xml appears.
  const std::string garbage = "bplist00 not really";
  auto unreadable = save_reply(folder.path(), "bad", base::as_bytes(garbage));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_THAT(unreadable.error(), StartsWith("unexpected response from the device: unreadable reply: "));
  EXPECT_THAT(unreadable.error(), HasSubstr("[Protocol("));
  EXPECT_EQ(test_support::read_file(folder / "bad.reply"), garbage);
  EXPECT_FALSE(std::filesystem::exists(folder / "bad.xml"));
}

}  // namespace
}  // namespace device::probe
