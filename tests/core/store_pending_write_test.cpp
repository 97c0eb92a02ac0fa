/*
 * Exercises the per-device record of a write in progress, kept as pending-write.json in the
 * device's folder under devices. Each test works in its own temporary data folder: it creates,
 * overwrites, reads or removes a marker through the core calls, then looks at the bytes and names
 * left on disk. Some tests plant the file by hand to drive the reader alone, and one injects a
 * system failure. Reading has three outcomes that the tests keep apart: a marker, no marker, and
 * an error.
 */
#include "core/pending_write.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/store_internal.h"
#include "tests/core/store_files.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::FailsWith;
using test_support::HasValue;
using test_support::names_in;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_text;
using ::testing::Eq;
using ::testing::Optional;
namespace fs = std::filesystem;

// The backup path is only text in the record; the tests create no such file, and creating and
// reading a marker succeed without it.
core::PendingWrite sample_marker() {
  return {.udid = "00008030-001A2B3C4D5E802E",
          .started_at = "2026-03-01T09:30:00Z",
          .kind = "apply",
          .backup = "/data/devices/00008030-001A2B3C4D5E802E/backups/20260301T093000Z-before-apply.plist",
          .before = "aa",
          .target = "bb"};
}

TEST(PendingWrite, CreateLeavesOnlyTheMarker) {
  TempFolder data;
  const auto marker = sample_marker();
  ASSERT_THAT(core::create_pending_write(data.path(), marker), HasValue());
  const auto folder = data / "devices" / marker.udid;
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"pending-write.json"});
  // The literal pins the member order, the two-space indent and the missing final newline, so a
  // change in the JSON writer shows up here.
  EXPECT_EQ(read_file(folder / "pending-write.json"),
            "{\n"
            "  \"udid\": \"00008030-001A2B3C4D5E802E\",\n"
            "  \"started_at\": \"2026-03-01T09:30:00Z\",\n"
            "  \"kind\": \"apply\",\n"
            "  \"backup\": \"/data/devices/00008030-001A2B3C4D5E802E/backups/20260301T093000Z-before-apply.plist\",\n"
            "  \"before\": \"aa\",\n"
            "  \"target\": \"bb\"\n"
            "}");
  // Two layers are unwrapped: HasValue for a read that succeeded, Optional for a marker that was
  // there.
  EXPECT_THAT(core::read_pending_write(data.path(), marker.udid), HasValue(Optional(Eq(marker))));
}

TEST(PendingWrite, CreateNeverReplacesAMarker) {
  TempFolder data;
  auto marker = sample_marker();
  ASSERT_THAT(core::create_pending_write(data.path(), marker), HasValue());
  const auto path = data / "devices" / marker.udid / "pending-write.json";
  const std::string before = read_file(path);

  // The second marker has to differ from the first, or an overwrite would leave the same bytes and
  // pass unseen.
  marker.kind = "restore";
  auto again = core::create_pending_write(data.path(), marker);
  EXPECT_THAT(again, FailsWith("a pending write is already recorded for this device"));
  EXPECT_EQ(again.error().kind, core::StoreError::Kind::pending_exists);
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"pending-write.json"});
}

TEST(PendingWrite, WriteReplacesAndRemoveIsIdempotent) {
  TempFolder data;
  auto marker = sample_marker();
  ASSERT_THAT(core::create_pending_write(data.path(), marker), HasValue());
  marker.kind = "ignored";
  // Unlike create, write accepts a marker that already exists. The kind is stored as given, here a
  // word no other test uses.
  ASSERT_THAT(core::write_pending_write(data.path(), marker), HasValue());
  EXPECT_THAT(core::read_pending_write(data.path(), marker.udid), HasValue(Optional(Eq(marker))));

  EXPECT_THAT(core::remove_pending_write(data.path(), marker.udid), HasValue());
  // Nothing is left to remove by now, and that still counts as success, so a caller can repeat the
  // removal.
  EXPECT_THAT(core::remove_pending_write(data.path(), marker.udid), HasValue());
  EXPECT_THAT(core::read_pending_write(data.path(), marker.udid), HasValue(Eq(std::nullopt)));
}

TEST(PendingWrite, UnknownPhoneHasNoMarkerAndGetsItsFolder) {
  TempFolder data;
  // An unknown device is not an error: the read succeeds with an empty optional, and creates the
  // device folder on the way.
  EXPECT_THAT(core::read_pending_write(data.path(), "new-phone"), HasValue(Eq(std::nullopt)));
  const auto folder = data / "devices" / "new-phone";
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(PendingWrite, DamagedMarkersAreFormatErrors) {
  // Columns count from 1 and point at the last character of the offending token. In {"udid":1 the
  // digit is character 9; in {"udid":"u","udid" the closing quote of the second key is character
  // 18.
  const struct {
    const char* name;
    std::string text;
    std::string message;  // after the path and ": "
  } cases[] = {
      {"empty object", "{}", "missing field `udid` at line 1 column 2"},
      {"not JSON", "{\"udid\":", "syntax error"},
      {"member not a string", R"({"udid":1,"started_at":"","kind":"","backup":"","before":"","target":""})",
       "invalid type: integer `1`, expected a string at line 1 column 9"},
      {"member twice",
       R"({"udid":"u","udid":"u","started_at":"","kind":"","backup":"","before":"","target":""})",
       "duplicate field `udid` at line 1 column 18"},
      {"text after the record", R"({"udid":"u","started_at":"","kind":"","backup":"","before":"","target":""} x)",
       "syntax error"},
      {"empty file", "", "syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder data;
    const auto path = data / "devices" / "u" / "pending-write.json";
    fs::create_directories(path.parent_path());
    write_text(path, c.text);
    auto r = core::read_pending_write(data.path(), "u");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, core::StoreError::Kind::format);
    EXPECT_THAT(r.error().text(), ::testing::StartsWith(path.string() + ": "));
    // Only a substring is compared, which leaves room for further parser detail after "syntax
    // error".
    EXPECT_THAT(r.error().text(), ::testing::HasSubstr(c.message));
    // The damaged file stays for resolve to deal with.
    EXPECT_EQ(read_file(path), c.text);
  }
}

TEST(PendingWrite, ExtraMembersAreSkipped) {
  TempFolder data;
  const auto path = data / "devices" / "u" / "pending-write.json";
  fs::create_directories(path.parent_path());
  // The unknown member holds an object with an array inside, so the reader has to skip a whole
  // nested value and not just one token.
  write_text(path, R"({"udid":"u","started_at":"s","kind":"rollback","backup":"b","before":"x","target":"y",)"
                   R"("later":{"nested":[1,2]}})");
  auto r = core::read_pending_write(data.path(), "u");
  ASSERT_THAT(r, HasValue());
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->kind, "rollback");
}

TEST(PendingWrite, FailedLinkIsIoWithTheMarkerPath) {
  TempFolder data;
  core::store_internal::ScopedFaultHook hook(
      [](core::store_internal::StoreStep step, const fs::path&) -> std::optional<std::error_code> {
        // Only the link step fails; the empty result lets the other steps run for real. The folder
        // must therefore be empty afterwards through cleanup, and the error must name the marker
        // and not a temporary file.
        if (step == core::store_internal::StoreStep::link) return std::make_error_code(std::errc::permission_denied);
        return std::nullopt;
      });
  const auto marker = sample_marker();
  const auto folder = data / "devices" / marker.udid;
  EXPECT_THAT(core::create_pending_write(data.path(), marker),
              FailsWith((folder / "pending-write.json").string() + ": Permission denied"));
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
