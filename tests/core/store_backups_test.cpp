/*
 * Checks how the core library saves, lists and reads back layout backups on disk, where a backup
 * is a property list and a JSON sidecar sharing one file stem. Each test that touches the disk
 * works in its own temporary folder, usually saving through core::save_backup and then looking
 * both at the raw files and at what the load, list and read calls return. Several tests damage,
 * replace or add files by hand between those steps to pin what is skipped, counted or refused. The
 * last two tests need no files and check the pure helpers for ids and reason texts.
 */
#include "core/backups.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

#include "base/json_write.h"
#include "core/store_internal.h"
#include "tests/core/store_files.h"
#include "plist/codec.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::FailsWith;
using test_support::HasValue;
using test_support::mode_of;
using test_support::names_in;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_text;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Used both in the facts that go into the sidecar and in the folder path. The two must agree,
// because a pair whose sidecar names a different device is left out of the listing.
constexpr const char* udid = "00008030-001A2B3C4D5E802E";

// Only the reason and the stamp vary, since those two decide the file name. With the default stamp
// and "before-apply" the stem is 20260301T093000Z-before-apply, which many tests spell out
// literally.
core::BackupFacts facts(std::string reason, std::string created_at = "2026-03-01T09:30:00Z") {
  core::DeviceInfo device{udid, core::Transport::usb, "Ada", "iPhone12,1", "17.4", "21E236", "iPhone"};
  return {.device = device,
          .installed_apps = {{"com.apple.Maps", "Maps", core::AppKind::system(), false, false}},
          .created_at = std::move(created_at),
          .reason = std::move(reason),
          .fingerprint = "0f3c"};
}

// The app parameter marks a layout, so a test that saves several can tell which one it read back.
plist::Value icon_state(std::string app = "com.apple.Maps") {
  return plist::Value(plist::Array{plist::Value(plist::Array{plist::Value("com.apple.mobilesafari")}),
                                   plist::Value(plist::Array{plist::Value(std::move(app))})});
}

// Spelled out here instead of asking the store, so a change in the on-disk location fails these
// tests.
fs::path backups_folder(const TempFolder& data) { return data / "devices" / udid / "backups"; }

// Keeps the order of the listing, which the ordering tests compare element by element.
std::vector<std::string> ids(const std::vector<core::StoredBackup>& backups) {
  std::vector<std::string> out;
  for (const auto& b : backups) out.push_back(b.id());
  return out;
}

TEST(Backups, SavedPairReadsBack) {
  TempFolder data;
  // The returned path is that of the property list, not the sidecar. The stamp loses its dashes
  // and colons in the name: 2026-03-01T09:30:00Z becomes 20260301T093000Z.
  auto path = core::save_backup(data.path(), icon_state(), facts("before-apply"));
  ASSERT_THAT(path, HasValue());
  EXPECT_EQ(*path, backups_folder(data) / "20260301T093000Z-before-apply.plist");
  EXPECT_EQ(names_in(backups_folder(data)),
            (std::vector<std::string>{"20260301T093000Z-before-apply.json", "20260301T093000Z-before-apply.plist"}));
  EXPECT_EQ(read_file(*path), plist::write_xml(icon_state()));
  // Comparing with write_xml alone would still pass if the writer changed its layout, so this pins
  // the tab indentation as well.
  EXPECT_THAT(read_file(*path), HasSubstr("\n\t<array>\n\t\t<string>com.apple.mobilesafari</string>\n"));
  // Compared as exact text, so member order, two-space indentation and the lack of a final newline
  // all count. The facts carry no "contents" value; save_backup adds before_write for this reason.
  EXPECT_EQ(read_file(backups_folder(data) / "20260301T093000Z-before-apply.json"),
            R"({
  "device": {
    "udid": "00008030-001A2B3C4D5E802E",
    "transport": "usb",
    "name": "Ada",
    "product_type": "iPhone12,1",
    "product_version": "17.4",
    "build_version": "21E236",
    "device_class": "iPhone"
  },
  "installed_apps": [
    {
      "bundle_id": "com.apple.Maps",
      "name": "Maps",
      "kind": "system",
      "hidden": false,
      "placeholder": false
    }
  ],
  "created_at": "2026-03-01T09:30:00Z",
  "reason": "before-apply",
  "fingerprint": "0f3c",
  "contents": "before_write"
})");
  // The person's layout and apps: readable by the owner only.
  EXPECT_EQ(mode_of(*path), 0600u);
  EXPECT_EQ(mode_of(backups_folder(data) / "20260301T093000Z-before-apply.json"), 0600u);
  EXPECT_EQ(mode_of(backups_folder(data)), 0700u);

  auto backup = core::read_backup(data.path(), udid, "20260301T093000Z-before-apply");
  ASSERT_THAT(backup, HasValue());
  EXPECT_EQ(backup->property_list, icon_state());
  EXPECT_EQ(backup->sidecar, (core::Sidecar{facts("before-apply"), core::BackupContents::before_write}));
  EXPECT_EQ(backup->path, *path);
}

TEST(Backups, SameSecondAndReasonTakeTheNextNumber) {
  TempFolder data;
  std::vector<std::string> names;
  // All three saves share a stamp and a reason, so only the number can keep them apart. The first
  // gets no number and the second gets -2, which means the loop's i = 1 ends up in the file
  // numbered 2.
  for (int i = 0; i < 3; ++i) {
    auto path = core::save_backup(data.path(), icon_state("app" + std::to_string(i)), facts("before-apply"));
    ASSERT_THAT(path, HasValue());
    names.push_back(path->filename().string());
  }
  EXPECT_THAT(names, ElementsAre("20260301T093000Z-before-apply.plist", "20260301T093000Z-before-apply-2.plist",
                                 "20260301T093000Z-before-apply-3.plist"));
  for (const char* id : {"20260301T093000Z-before-apply-2", "20260301T093000Z-before-apply-3"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(fs::exists(backups_folder(data) / (std::string(id) + ".json")));
  }
  auto second = core::read_backup(data.path(), udid, "20260301T093000Z-before-apply-2");
  ASSERT_THAT(second, HasValue());
  // Reading "app1" shows that the number picks the matching layout and that the third save did not
  // overwrite the second.
  EXPECT_EQ(second->property_list, icon_state("app1"));
  EXPECT_EQ(names_in(backups_folder(data)).size(), 6u);  // no temporary file left
}

// In the name the space and the slash each become one underscore, so "before a/b" gives
// before_a_b. The sidecar keeps the original text, so the reason must be taken from there and not
// worked out from the file name.
TEST(Backups, ReasonIsMadeFileSafeOnlyInTheName) {
  TempFolder data;
  auto path = core::save_backup(data.path(), icon_state(), facts("before a/b"));
  ASSERT_THAT(path, HasValue());
  EXPECT_EQ(path->filename(), "20260301T093000Z-before_a_b.plist");
  auto backup = core::read_backup(data.path(), udid, "20260301T093000Z-before_a_b");
  ASSERT_THAT(backup, HasValue());
  EXPECT_EQ(backup->sidecar.reason, "before a/b");
}

TEST(Backups, StrangeStampCannotLeaveTheFolder) {
  TempFolder data;
  // The stamp need not be a date to be saved. Each of the six characters in "../../" turns into an
  // underscore, leaving ______x as a plain file name with no path separators.
  auto path = core::save_backup(data.path(), icon_state(), facts("before-apply", "../../x"));
  ASSERT_THAT(path, HasValue());
  EXPECT_EQ(path->parent_path(), backups_folder(data));
  EXPECT_EQ(path->filename(), "______x-before-apply.plist");
}

// A sidecar with no "contents", or with null there, gets the value from its reason, while an
// explicit value wins over the reason. The match on "after-mismatch" is exact: "after-mismatch-2"
// falls to other.
TEST(Backups, MissingContentsFollowsTheReason) {
  const struct {
    const char* reason;
    const char* contents_member;  // as written in the sidecar, or nullptr to leave it out
    core::BackupContents contents;
  } cases[] = {
      {"before-restore", nullptr, core::BackupContents::before_write},
      {"after-mismatch", nullptr, core::BackupContents::landed_wrongly},
      {"demo-sample", nullptr, core::BackupContents::other},
      {"after-mismatch-2", nullptr, core::BackupContents::other},
      {"before-apply", "null", core::BackupContents::before_write},
      {"before-apply", "\"landed_wrongly\"", core::BackupContents::landed_wrongly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.reason) + " " + (c.contents_member ? c.contents_member : "missing"));
    auto sidecar = core::to_json(core::Sidecar{facts(c.reason), core::BackupContents::other});
    // The sidecar was built with other, so the member has to go, or the cases that expect a value
    // derived from the reason would simply read other back.
    sidecar.erase("contents");
    std::string text = base::pretty_json(sidecar);
    // Drops the last two characters, the newline and closing brace, then adds the member and
    // closes the object again. The end changes from "0f3c"\n} to "0f3c",\n  "contents": null\n}.
    // This relies on pretty_json ending without a final newline.
    if (c.contents_member) text = text.substr(0, text.size() - 2) + ",\n  \"contents\": " + c.contents_member + "\n}";
    auto doc = base::parse_json_document(text);
    ASSERT_THAT(doc, HasValue());
    auto read = core::read_sidecar_json(*doc);
    ASSERT_THAT(read, HasValue());
    EXPECT_EQ(read->contents, c.contents);
  }
}

TEST(Backups, SidecarWrittenByALaterBuildReads) {
  TempFolder data;
  // No save has run in this test, so the folder must exist before the fixture files can be copied
  // in.
  fs::create_directories(backups_folder(data));
  for (const char* name : {"20260301T093000Z-before-restore.plist", "20260301T093000Z-before-restore.json"})
    fs::copy_file(test_support::fixture(fs::path("core/store/later_build") / name), backups_folder(data) / name);
  auto backup = core::read_backup(data.path(), udid, "20260301T093000Z-before-restore");
  ASSERT_THAT(backup, HasValue());
  EXPECT_EQ(backup->sidecar.contents, core::BackupContents::before_write);
  EXPECT_EQ(backup->sidecar.device.transport, core::Transport::network);
  ASSERT_EQ(backup->sidecar.installed_apps.size(), 2u);
  // An app entry can come back without a name, and a kind with no dedicated value keeps its text
  // through AppKind::other, so neither makes the pair unreadable.
  EXPECT_EQ(backup->sidecar.installed_apps[0].name, std::nullopt);
  EXPECT_EQ(backup->sidecar.installed_apps[1].kind, core::AppKind::other("VPNPlugin"));
  EXPECT_EQ(backup->property_list, icon_state());
}

TEST(Backups, BinaryPropertyListsRead) {
  TempFolder data;
  auto path = core::save_backup(data.path(), icon_state(), facts("before-apply"));
  ASSERT_THAT(path, HasValue());
  const auto binary = plist::write_binary(icon_state());
  // Replaces the list in place and leaves its name and sidecar alone, so the reader has to tell
  // binary from XML by the content, not by the extension.
  write_text(*path, std::string(binary.begin(), binary.end()));
  auto backup = core::read_backup(data.path(), udid, "20260301T093000Z-before-apply");
  ASSERT_THAT(backup, HasValue());
  EXPECT_EQ(backup->property_list, icon_state());
}

TEST(Backups, UnreadablePairsAreLeftOutAndSayWhy) {
  TempFolder data;
  ASSERT_THAT(core::save_backup(data.path(), icon_state(), facts("before-apply", "2026-03-01T09:00:00Z")), HasValue());
  const auto folder = backups_folder(data);
  write_text(folder / "20260301T100000Z-before-apply.plist", plist::write_xml(icon_state()));  // no sidecar
  write_text(folder / "20260301T110000Z-before-apply.plist", "<plist");                        // damaged list
  // A sidecar that reads correctly, copied from the good pair, so the damaged property list is the
  // only thing that can make this backup fail.
  write_text(folder / "20260301T110000Z-before-apply.json", read_file(folder / "20260301T090000Z-before-apply.json"));
  write_text(folder / "20260301T120000Z-before-apply.plist", plist::write_xml(icon_state()));
  write_text(folder / "20260301T120000Z-before-apply.json", "{\"device\": 1}");  // damaged sidecar
  write_text(folder / "notes.txt", "not a backup");
  // A sidecar without a list is not counted as unreadable, because counting goes by property
  // lists.
  write_text(folder / "20260301T130000Z-before-apply.json", "a sidecar alone");

  auto listed = core::load_backups(data.path(), udid);
  ASSERT_THAT(listed, HasValue());
  EXPECT_THAT(ids(*listed), ElementsAre("20260301T090000Z-before-apply"));
  // The listing counts what it left out, so the person can be told.
  auto listing = core::list_backups(data.path(), udid);
  ASSERT_THAT(listing, HasValue());
  EXPECT_EQ(listing->unreadable, 3u) << "the three property lists that do not read; other files are not counted";
  EXPECT_EQ(listing->other_device, 0u);

  // The error names the file at fault: the property list when it is damaged, absent or has no
  // sidecar, and the sidecar when that is damaged. Column 12 is where the 1 stands in {"device":
  // 1}. The 14:00 backup was never written.
  const struct {
    const char* id;
    std::string text;  // the start of the error's text
  } cases[] = {
      {"20260301T100000Z-before-apply",
       (folder / "20260301T100000Z-before-apply.plist").string() + ": the backup has no sidecar"},
      {"20260301T110000Z-before-apply", (folder / "20260301T110000Z-before-apply.plist").string() + ": "},
      {"20260301T120000Z-before-apply",
       (folder / "20260301T120000Z-before-apply.json").string() +
           ": invalid type: integer `1`, expected struct DeviceInfo at line 1 column 12"},
      {"20260301T140000Z-before-apply",
       (folder / "20260301T140000Z-before-apply.plist").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto r = core::read_backup(data.path(), udid, c.id);
    ASSERT_FALSE(r.has_value());
    // A file that does not exist is reported with the same kind as a damaged one, so callers can
    // tell them apart only by the text.
    EXPECT_EQ(r.error().kind, core::StoreError::Kind::format);
    EXPECT_THAT(r.error().text(), ::testing::StartsWith(c.text));
  }
}

// A pair copied in from another phone's folder is neither listed nor the
// newest: restoring it would put another phone's layout on this one.
TEST(Backups, APairWhoseSidecarNamesAnotherPhoneIsLeftOutAndCounted) {
  TempFolder data;
  ASSERT_THAT(core::save_backup(data.path(), icon_state(), facts("before-apply", "2026-03-01T09:00:00Z")), HasValue());
  const auto folder = backups_folder(data);
  // Starts from a sidecar that reads correctly and changes just the device and the stamp, so
  // damage cannot be the reason the pair is left out.
  auto sidecar = nlohmann::json::parse(read_file(folder / "20260301T090000Z-before-apply.json"));
  sidecar["device"]["udid"] = "00008030-00FFFFFFFFFFFF2E";
  // A day later than the genuine backup, so this pair would come first and be chosen as newest if
  // the device were not checked.
  sidecar["created_at"] = "2026-03-02T09:00:00Z";
  write_text(folder / "20260302T090000Z-before-apply.plist", plist::write_xml(icon_state()));
  write_text(folder / "20260302T090000Z-before-apply.json", sidecar.dump());

  auto listing = core::list_backups(data.path(), udid);
  ASSERT_THAT(listing, HasValue());
  EXPECT_THAT(ids(listing->backups), ElementsAre("20260301T090000Z-before-apply"));
  EXPECT_EQ(listing->other_device, 1u);
  EXPECT_EQ(listing->unreadable, 0u);
  auto newest = core::newest_readable_backup(data.path(), udid);
  ASSERT_THAT(newest, HasValue());
  // Two layers are checked: the outer result says the search worked, the inner optional says a
  // backup was found.
  ASSERT_TRUE(newest->has_value());
  EXPECT_EQ((*newest)->id(), "20260301T090000Z-before-apply");
}

TEST(Backups, IdsOutsideTheStoresShapeAreRefused) {
  TempFolder data;
  // A real pair outside the backups folder, which a path-like id would reach.
  ASSERT_THAT(core::write_backup_files(data.path(), core::BackupShelf::diagnostics, icon_state(),
                                       facts("after-mismatch"), core::BackupContents::landed_wrongly),
              HasValue());
  // The first id leads to files that exist, so its refusal must come from the shape of the id. An
  // id that carries the .plist extension is refused too, since ids are bare stems.
  for (const char* id : {"../diagnostics/20260301T093000Z-after-mismatch", "", "..", "a/b", "/etc/passwd",
                         "20260301T093000Z-after-mismatch.plist", "x\ny"}) {
    SCOPED_TRACE(id);
    auto r = core::read_backup(data.path(), udid, id);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, core::StoreError::Kind::format);
    EXPECT_THAT(r.error().text(), HasSubstr("there is no backup named"));
  }
}

TEST(Backups, ListingOrder) {
  TempFolder data;
  // Saved out of date order, so neither the order of saving nor its reverse gives the expected
  // listing.
  for (const char* at : {"2026-03-01T09:00:00Z", "2026-03-02T09:00:00Z", "2026-03-01T10:00:00Z"})
    ASSERT_THAT(core::save_backup(data.path(), icon_state(), facts("before-apply", at)), HasValue());
  // Equal stamps with different reasons: the newer file lists first.
  auto older = core::save_backup(data.path(), icon_state(), facts("before-restore", "2026-03-03T09:00:00Z"));
  auto newer = core::save_backup(data.path(), icon_state(), facts("demo-sample", "2026-03-03T09:00:00Z"));
  ASSERT_THAT(older, HasValue());
  ASSERT_THAT(newer, HasValue());
  const auto now = fs::file_time_type::clock::now();
  // Set explicitly, because two saves in quick succession could get equal file times and leave the
  // tie undecided. The times that matter here are those of the property lists.
  fs::last_write_time(*older, now - std::chrono::hours(2));
  fs::last_write_time(*newer, now - std::chrono::hours(1));

  auto listed = core::load_backups(data.path(), udid);
  ASSERT_THAT(listed, HasValue());
  EXPECT_THAT(ids(*listed), ElementsAre("20260303T090000Z-demo-sample", "20260303T090000Z-before-restore",
                                        "20260302T090000Z-before-apply", "20260301T100000Z-before-apply",
                                        "20260301T090000Z-before-apply"));

  // Touching the other file swaps the pair, which shows that the file time breaks the tie and not
  // the reason's place in the alphabet.
  fs::last_write_time(*older, now);
  listed = core::load_backups(data.path(), udid);
  ASSERT_THAT(listed, HasValue());
  EXPECT_EQ(ids(*listed).front(), "20260303T090000Z-before-restore");
}

TEST(Backups, NewestReadableSkipsLayoutsThatLandedWrongly) {
  TempFolder data;
  ASSERT_THAT(core::save_backup(data.path(), icon_state(), facts("after-mismatch", "2026-03-02T09:00:00Z")),
              HasValue());
  auto none = core::newest_readable_backup(data.path(), udid);
  ASSERT_THAT(none, HasValue());
  // Having nothing suitable is a success with an empty optional, not an error. The mismatch backup
  // is still listed, as the next check shows.
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_THAT(core::load_backups(data.path(), udid), HasValue(::testing::SizeIs(1)));

  // Stamped a day before the mismatch backup, so finding it means the search passes over the newer
  // entry and goes on to older ones.
  ASSERT_THAT(core::save_backup(data.path(), icon_state(), facts("before-apply", "2026-03-01T09:00:00Z")), HasValue());
  auto newest = core::newest_readable_backup(data.path(), udid);
  ASSERT_THAT(newest, HasValue());
  ASSERT_TRUE(newest->has_value());
  EXPECT_EQ((*newest)->id(), "20260301T090000Z-before-apply");
}

TEST(Backups, DiagnosticsAreNeverListed) {
  TempFolder data;
  // The shelf argument picks the folder, and the contents value is passed in directly instead of
  // being derived from the reason as in save_backup.
  auto path = core::write_backup_files(data.path(), core::BackupShelf::diagnostics, icon_state(),
                                       facts("after-mismatch"), core::BackupContents::landed_wrongly);
  ASSERT_THAT(path, HasValue());
  EXPECT_EQ(*path, data / "devices" / udid / "diagnostics" / "20260301T093000Z-after-mismatch.plist");
  EXPECT_THAT(core::load_backups(data.path(), udid), HasValue(::testing::IsEmpty()));
}

TEST(Backups, NoBackupsFolderListsEmptyWithoutMakingIt) {
  TempFolder data;
  EXPECT_THAT(core::load_backups(data.path(), udid), HasValue(::testing::IsEmpty()));
  // Loading does create the device's own folder as a side effect; only the backups folder inside
  // it waits for a save.
  EXPECT_TRUE(fs::is_directory(data / "devices" / udid));
  EXPECT_FALSE(fs::exists(backups_folder(data)));
}

TEST(Backups, FailedSidecarLeavesAListThatIsNotABackup) {
  TempFolder data;
  {
    // The hook must go out of scope before the second save below, which needs its sidecar rename
    // to succeed.
    core::store_internal::ScopedFaultHook hook(
        [](core::store_internal::StoreStep step, const fs::path& path) -> std::optional<std::error_code> {
          // Failing only the sidecar's rename lets the property list land first, which produces
          // the half-written pair this test is about. Returning nullopt lets a step proceed
          // normally.
          if (step == core::store_internal::StoreStep::rename && path.extension() == ".json")
            return std::make_error_code(std::errc::no_space_on_device);
          return std::nullopt;
        });
    EXPECT_THAT(core::save_backup(data.path(), icon_state(), facts("before-apply")),
                FailsWith((backups_folder(data) / "20260301T093000Z-before-apply.json").string() +
                          ": No space left on device"));
  }
  // The list stays behind without its sidecar, and no temporary file remains. Without a sidecar it
  // does not count as a backup, so the listing is empty.
  EXPECT_EQ(names_in(backups_folder(data)), std::vector<std::string>{"20260301T093000Z-before-apply.plist"});
  EXPECT_THAT(core::load_backups(data.path(), udid), HasValue(::testing::IsEmpty()));
  auto next = core::save_backup(data.path(), icon_state(), facts("before-apply"));
  ASSERT_THAT(next, HasValue());
  // The leftover list still occupies its name, so the next save moves on to -2 and does not attach
  // a new sidecar to the old layout.
  EXPECT_EQ(next->filename(), "20260301T093000Z-before-apply-2.plist");
}

TEST(Backups, IdOfAPath) {
  // Bytes that are not valid UTF-8 become U+FFFD, written EF BF BD, so the id is always valid
  // text. The cut-off sequence E2 82 gives one replacement character, not two.
  const struct {
    const char* name;
    fs::path path;
    std::string id;
  } cases[] = {
      {"plain", "/d/backups/20260301T093000Z-before-apply-2.plist", "20260301T093000Z-before-apply-2"},
      {"last extension only", "/d/a.b.plist", "a.b"},
      {"no file name", "/d/backups/", ""},
      {"empty", "", ""},
      {"not UTF-8", "/d/x\xFFy.plist", "x\xEF\xBF\xBDy"},
      {"truncated character", "/d/x\xE2\x82.plist", "x\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::backup_id_of(c.path), c.id);
  }
}

TEST(Backups, ReasonTexts) {
  // Contents of landed_wrongly decide the text whatever the reason, as the two "before-apply" rows
  // show. A reason with no wording of its own is shown with its dashes turned into spaces.
  const struct {
    const char* reason;
    core::BackupContents contents;
    const char* text;
  } cases[] = {
      {"before-apply", core::BackupContents::before_write, "the layout before a change"},
      {"before-restore", core::BackupContents::before_write, "the layout before a restore"},
      {"after-mismatch", core::BackupContents::landed_wrongly,
       "what the phone showed after a change went wrong; not a layout you had"},
      {"before-apply", core::BackupContents::landed_wrongly,
       "what the phone showed after a change went wrong; not a layout you had"},
      {"demo-sample", core::BackupContents::other, "demo sample"},
      {"before-sync-now", core::BackupContents::before_write, "before sync now"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(core::backup_reason_text(c.reason, c.contents), c.text);
  }
}

}  // namespace
