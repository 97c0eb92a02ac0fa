/*
 * Checks the file-system helpers under the Wi-Fi records: the path made from a device identifier,
 * the atomic write, the private folder and the random UUID. The file tests work in a fresh
 * temporary folder and look at the result from outside, through permission bits, contents and the
 * number of directory entries. That count is how a leftover temporary file would show up. Failures
 * are compared by message, because callers pass that text on.
 */
#include "device/wifi/record_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "base/text.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_folder.h"

namespace device::wifi {
namespace {

using test_support::FailsWith;
using test_support::HasValue;
using test_support::read_file;
using test_support::TempFolder;

// A failed stat gives 0, which equals none of the modes expected here, so a missing file fails the
// comparison. The mask drops the file type bits.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// The iterator leaves out "." and ".." but counts hidden files, so a temporary file with a leading
// dot is counted too.
std::size_t entries_in(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// The path is refused, not cleaned up, when one character is outside the set, and the error shows
// quotes, backslashes and control characters escaped. The NUL case passes its length, 5, because a
// plain literal would end after "nul". Accented letters are refused as well, but appear in the
// message as they are.
TEST(RecordFileName, OnlyLettersDigitsAndDashes) {
  const struct {
    std::string udid;
    std::string result;  // the file name, or the error
  } cases[] = {
      {"00008110-000A1B2C3D4E5F60", "/w/00008110-000A1B2C3D4E5F60.plist"},
      {"abcDEF123", "/w/abcDEF123.plist"},
      {"", "not a device identifier: \"\""},
      {"../etc", "not a device identifier: \"../etc\""},
      {"a/b", "not a device identifier: \"a/b\""},
      {"a.b", "not a device identifier: \"a.b\""},
      {"a b", "not a device identifier: \"a b\""},
      {"quote\"and\\back", "not a device identifier: \"quote\\\"and\\\\back\""},
      {"line\nbreak", "not a device identifier: \"line\\nbreak\""},
      {std::string("nul\0x", 5), "not a device identifier: \"nul\\u{0}x\""},
      {"caf\xC3\xA9", "not a device identifier: \"caf\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.udid);
    const auto path = record_file_name("/w", c.udid);
    EXPECT_EQ(path ? path->string() : path.error(), c.result);
  }
}

// The second write replaces an existing file, and its 4 bytes take the place of 3. One entry
// afterwards means that the temporary file became the target.
TEST(WriteFileAtomically, PrivateFileReplacedWhole) {
  const TempFolder temp;
  const auto target = temp / "U1.plist";
  const std::vector<std::uint8_t> first = {'o', 'l', 'd'}, second = {'n', 'e', 'w', '!'};
  ASSERT_THAT(write_file_atomically(target, first), HasValue());
  ASSERT_THAT(write_file_atomically(target, second), HasValue());
  EXPECT_EQ(read_file(target), "new!");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(entries_in(temp.path()), 1u);
}

TEST(WriteFileAtomically, FailureLeavesNoTemporaryAndTheOldFile) {
  const TempFolder temp;
  const std::vector<std::uint8_t> bytes = {'x'};

  // rename fails: the target is a folder that holds something.
  const auto folder_target = temp / "busy";
  // A file cannot be renamed over a folder, so this fails at the last step, after the temporary
  // file was written, and shows that it is removed again.
  std::filesystem::create_directories(folder_target / "inside");
  const auto over_folder = write_file_atomically(folder_target, bytes);
  EXPECT_THAT(over_folder, FailsWith(::testing::StartsWith("cannot save " + folder_target.string() + ": ")));
  EXPECT_EQ(entries_in(temp.path()), 1u);  // only the folder itself
  EXPECT_TRUE(std::filesystem::is_directory(folder_target / "inside"));

  // create fails: no parent folder.
  const auto orphan = temp / "missing" / "U1.plist";
  EXPECT_THAT(write_file_atomically(orphan, bytes),
              FailsWith("cannot save " + orphan.string() + ": No such file or directory"));
  EXPECT_EQ(entries_in(temp.path()), 1u);
}

TEST(PrepareWifiFolder, PrivateFoldersAndErrors) {
  const TempFolder temp;
  const auto folder = temp / "data" / "wifi";
  ASSERT_THAT(prepare_wifi_folder(folder), HasValue());
  EXPECT_EQ(mode_of(folder), 0700u);
  // The parent was missing too, and it must be as private as the folder asked for.
  EXPECT_EQ(mode_of(temp / "data"), 0700u);

  ::chmod(folder.c_str(), 0755);
  // An existing folder is accepted, but its mode is narrowed from 0755 back to 0700.
  ASSERT_THAT(prepare_wifi_folder(folder), HasValue());
  EXPECT_EQ(mode_of(folder), 0700u);

  // A regular file in the parent's place makes it impossible to create the folder.
  const auto file = temp / "a file";
  { std::FILE* f = std::fopen(file.c_str(), "w"); std::fclose(f); }
  EXPECT_THAT(prepare_wifi_folder(file / "wifi"), FailsWith(::testing::StartsWith("cannot create ")));
}

TEST(RandomUuid, VersionFourLowerCase) {
  // The third group must start with the version digit 4, and the fourth with 8, 9, a or b, whose
  // top two bits are 10.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const auto a = random_uuid_text(), b = random_uuid_text();
  ASSERT_THAT(a, HasValue());
  ASSERT_THAT(b, HasValue());
  EXPECT_TRUE(std::regex_match(*a, form)) << *a;
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace device::wifi
