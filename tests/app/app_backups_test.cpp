/*
 * Runs the backup side of the app layer: listing, summaries, the choice of the latest backup,
 * comparing and restoring, and settling an unfinished write. A test gets a context from demo() or
 * listing(), puts backups in its data folder through a write (apply_move) or directly (save), and
 * runs the app's calls to their end with drive. An id taken from the list goes to backup_view, its
 * fingerprint goes on to restore_backup, and the job that returns goes to start_write. The
 * pending-write marker in the data folder is shared state: it affects which backup is the latest
 * and whether another write is refused.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "base/time.h"
#include "core/backups.h"
#include "core/pending_write.h"
#include "core/payload.h"
#include "tests/app/app_fixture.h"
#include "tests/support/matchers.h"

namespace {

using app_test::AppTest;
using test_support::HasValue;

// Both helpers work on the context they are given, so what they make lands in the data folder that
// the test then reads.
class AppBackupsTest : public AppTest {
protected:
  // Claims the phone and runs the write to its end. A refused or unknown write also comes back as
  // a report, so the caller has to check the outcome.
  core::ApplyReport apply_move(const app::AppContext& context) {
    return drive(app::start_write(context, claim(context)));
  }

  // Saves a backup of `icon_state` for the demo phone, `minutes_ago` old.
  static std::string save(const app::AppContext& context, const plist::Value& icon_state, int minutes_ago,
                          std::string reason = "before-apply") {
    // Counted back from the real clock, so a larger number gives an older backup: 30, 20 and 1
    // sort from oldest to newest.
    const auto at = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) -
                    std::chrono::minutes(minutes_ago);
    core::BackupFacts facts{core::demo_device(), core::demo_installed_apps(), base::format_utc(at), std::move(reason),
                            "f"};
    auto path = core::save_backup(context.data_folder(), icon_state, facts);
    // ASSERT macros need a function that returns void; throwing fails the test from a helper that
    // returns the id.
    if (!path) throw std::runtime_error(path.error().text());
    return core::backup_id_of(*path);
  }
};

// The raw form of an app is its bundle id alone, so id and raw hold the same text.
core::Item app_item(const std::string& bundle) {
  return core::Item{.kind = core::ItemKind::app, .id = bundle, .raw = plist::Value(bundle), .name = {}, .pages = {}};
}

TEST_F(AppBackupsTest, BackupsAreListedNewestFirstWithTheirSummaries) {
  const app::AppContext context = demo();
  // The write saves a backup before it changes the phone. If it did not end verified, the counts
  // and order below would say nothing.
  ASSERT_EQ(apply_move(context).outcome, core::Outcome::verified);
  auto entries = drive(app::backup_entries(context, std::nullopt));
  ASSERT_THAT(entries, HasValue());
  // One from the write just made and one seeded by demo().
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].reason, "before-apply");
  EXPECT_EQ((*entries)[0].contents, core::BackupContents::before_write);
  EXPECT_EQ((*entries)[1].reason, "demo-sample");
  EXPECT_GT((*entries)[0].created_at, (*entries)[1].created_at);
  for (const app::BackupEntry& entry : *entries) {
    SCOPED_TRACE(entry.id);
    // The regex must match the whole text but leaves the numbers open; exact counts are checked
    // with a layout built by hand in ASummaryCountsFilledPagesTheDockAndEveryApp.
    EXPECT_THAT(entry.summary, ::testing::MatchesRegex("[0-9]+ pages, [0-9]+ in the Dock, [0-9]+ apps on the Home "
                                                       "Screen"));
  }
  auto latest = drive(app::latest_backup(context, std::nullopt));
  ASSERT_THAT(latest, HasValue());
  EXPECT_EQ(latest->id, (*entries)[0].id);
}

// A restore cut off after its backup step leaves a copy of the layout it
// was replacing as the newest backup; undoing with it would change nothing
// while the restore is unsettled, so --latest passes over it, and the
// unsettled write is what a no-change ending names.
TEST_F(AppBackupsTest, TheLatestBackupPassesOverAnUnsettledRestoresOwnCopy) {
  // Without the seeded sample: it is dated at the start of the UTC day, so
  // just after midnight it would be newer than the backups made here.
  const app::AppContext context = demo(core::DemoScenario::normal, core::DemoBackups::none);
  const std::string udid = core::demo_device().udid;
  // Saved and read back to get a stored property list. All three backups hold this same empty
  // array, so the ids expected below follow from age, reason and marker, not from the layouts.
  auto layout = core::read_backup(context.data_folder(), udid, save(context, plist::Value(plist::Array{}), 30));
  ASSERT_THAT(layout, HasValue());
  // At 20 minutes this one is newer than the backup of 30 minutes ago, so it is the one to fall
  // back on when own is passed over.
  const std::string older = save(context, layout->property_list, 20);
  const std::string own = save(context, layout->property_list, 1, "before-restore");
  // The marker names its backup by file path, while save returns an id.
  const auto path_of = [&](const std::string& id) { return core::read_backup(context.data_folder(), udid, id)->path; };
  const struct {
    const char* name;
    std::optional<std::string> marker_kind;
    std::string latest;
    bool blocks;
  } cases[] = {
      {"no unsettled write", std::nullopt, own, false},
      {"the restore that made it is unsettled", "restore", older, true},
      {"its rollback is unsettled", "rollback", older, true},
      {"the restore was ignored: not blocking, but its copy is still not a layout to undo to", "ignored", older, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)core::remove_pending_write(context.data_folder(), udid);
    // Without a kind the folder stays as the removal above left it, so no case sees the marker of
    // the one before. Otherwise the marker points at own, the newest backup.
    if (c.marker_kind) {
      ASSERT_THAT(core::write_pending_write(context.data_folder(),
                                            core::PendingWrite{.udid = udid,
                                                               .started_at = "2026-03-01T09:30:00Z",
                                                               .kind = *c.marker_kind,
                                                               .backup = path_of(own).string(),
                                                               .before = "b",
                                                               .target = "t"}),
                  HasValue());
    }
    auto latest = drive(app::latest_backup(context, std::nullopt));
    ASSERT_THAT(latest, HasValue());
    EXPECT_EQ(latest->id, c.latest);
    // Asked separately from the latest backup because the two differ for an ignored marker: it
    // gives no report, yet own is still passed over.
    const std::optional<core::ApplyReport> blocked = app::unsettled_write_report(context, udid, "restore");
    EXPECT_EQ(blocked.has_value(), c.blocks);
    if (blocked) {
      EXPECT_EQ(blocked->outcome, core::Outcome::refused);
      EXPECT_EQ(blocked->refusal->reason(), "pending_write");
      EXPECT_THAT(blocked->advice, ::testing::HasSubstr("did not finish cleanly"));
    }
  }
}

// Three pages are built but one is empty, so 2 count. The apps are 4 in the Dock, 3 on the first
// page and 2 in the folder, which makes 9; the folder itself is not counted as an app.
TEST_F(AppBackupsTest, ASummaryCountsFilledPagesTheDockAndEveryApp) {
  core::Layout layout;
  for (const char* id : {"d1", "d2", "d3", "d4"}) layout.dock.push_back(app_item(id));
  layout.pages.push_back({app_item("p1"), app_item("p2"), app_item("p3")});
  layout.pages.emplace_back();
  // The raw dictionary holds no apps. The two in the folder are only in folder.pages, so the
  // encoding has to carry them over for the total to reach 9.
  plist::Dictionary folder_raw;
  folder_raw.set("displayName", plist::Value(std::string("Work")));
  folder_raw.set("listType", plist::Value(std::string("folder")));
  core::Item folder{.kind = core::ItemKind::folder, .id = "folder:Work", .raw = plist::Value(folder_raw), .name = {},
                    .pages = {}};
  folder.pages.push_back({app_item("f1"), app_item("f2")});
  layout.pages.push_back({folder});
  // The summary is worked out from the encoded property list, not from the Layout; the facts can
  // stay empty.
  core::StoredBackup backup{core::encode_icon_state(layout), {}, "/b/x.plist"};
  EXPECT_EQ(app::backup_entry(backup).summary, "2 pages, 4 in the Dock, 9 apps on the Home Screen");
  // A number is no layout. The entry is still made, with a fixed text in place of the counts, so
  // one bad backup does not spoil a list.
  backup.property_list = plist::Value(std::int64_t{42});
  EXPECT_EQ(app::backup_entry(backup).summary, "cannot be read");
}

TEST_F(AppBackupsTest, ABackupIsComparedWithThePhoneAndRestored) {
  const app::AppContext context = demo();
  auto entries = drive(app::backup_entries(context, std::nullopt));
  ASSERT_THAT(entries, HasValue());
  // No write has run yet, so the front of the list is the seeded sample.
  const std::string sample = entries->front().id;

  auto view = drive(app::backup_view(context, std::nullopt, sample));
  ASSERT_THAT(view, HasValue());
  // The sample must differ from the phone's layout, or the restore below would prove nothing.
  EXPECT_FALSE(view->unchanged);
  EXPECT_FALSE(view->diff.changes.empty());
  EXPECT_EQ(view->diff.lines.size(), view->diff.changes.size());
  EXPECT_EQ(view->fingerprint.size(), 64u);

  auto job = drive(app::restore_backup(context, std::nullopt, sample, view->fingerprint));
  ASSERT_THAT(job, HasValue());
  EXPECT_EQ(job->kind_name(), "restore");
  // The job is moved into the write, so its kind is checked before this.
  const core::ApplyReport report = drive(app::start_write(context, std::move(*job)));
  EXPECT_EQ(report.outcome, core::Outcome::verified) << report.advice;
  EXPECT_EQ(report.kind, "restore");

  // The same backup compared again: the diff that had changes above is now empty, which shows that
  // the restore reached the phone.
  auto after = drive(app::backup_view(context, std::nullopt, sample));
  ASSERT_THAT(after, HasValue());
  EXPECT_TRUE(after->unchanged);
  EXPECT_TRUE(after->diff.changes.empty());
}

TEST_F(AppBackupsTest, OnlyIdsFromTheListAreFound) {
  const app::AppContext context = demo();
  const std::string udid = demo_udid(context);
  // An unknown name, a path that climbs out of the folder, an empty text and a name with a file
  // suffix all get the same answer.
  for (const std::string id : {"nope", "../../etc/passwd", "", "demo-sample.plist"}) {
    SCOPED_TRACE(id);
    auto found = app::backup_lookup(context, udid, id);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().code, "backup_not_found");
    // The id is repeated as it was given; the empty one leaves two spaces in a row.
    EXPECT_EQ(found.error().message, "There is no backup called " + id +
                                         " for this device. List them with `plinkora backups`.");
    EXPECT_EQ(app::exit_code_for_error(found.error()), app::ExitCode::usage);
    EXPECT_EQ(app::http_status_for_error(found.error()), 404);
  }
}

TEST_F(AppBackupsTest, AnUnreadableBackupIsListedButCannotBeViewed) {
  const app::AppContext context = demo(core::DemoScenario::normal, core::DemoBackups::none);
  // Saving does not check that the value is a layout, so a plain number can be stored.
  const std::string id = save(context, plist::Value(std::int64_t{42}), 1);
  auto entries = drive(app::backup_entries(context, std::nullopt));
  ASSERT_THAT(entries, HasValue());
  ASSERT_EQ(entries->front().id, id);
  EXPECT_EQ(entries->front().summary, "cannot be read");
  // Counted before the view and compared after it: the backup is found unreadable without a
  // connection to the phone.
  const auto opened = core::lock_fake_state(*context.source().demo()->phone)->connections_opened;
  auto view = drive(app::backup_view(context, std::nullopt, id));
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error().code, "unreadable_backup");
  EXPECT_THAT(view.error().message, ::testing::StartsWith("That backup cannot be read ("));
  EXPECT_EQ(core::lock_fake_state(*context.source().demo()->phone)->connections_opened, opened);
}

TEST_F(AppBackupsTest, APhoneWithoutBackupsHasNoLatestOne) {
  const app::AppContext context = listing({{core::demo_device().udid, core::Transport::usb}});
  auto latest = drive(app::latest_backup(context, std::nullopt));
  ASSERT_FALSE(latest.has_value());
  EXPECT_EQ(latest.error().code, "backup_not_found");
  EXPECT_EQ(latest.error().message, "There are no backups for this device yet. One is made before every change.");
  // Having no backups is an error for the latest one but a plain empty result for the list.
  auto entries = drive(app::backup_entries(context, std::nullopt));
  ASSERT_THAT(entries, HasValue());
  EXPECT_TRUE(entries->empty());
}

TEST_F(AppBackupsTest, ResolvingWithNothingPendingDoesNotAskThePhone) {
  const app::AppContext context = listing({{core::demo_device().udid, core::Transport::usb}});
  auto resolution = drive(app::resolve_pending_write(context, std::nullopt));
  ASSERT_THAT(resolution, HasValue());
  EXPECT_EQ(resolution->state, core::ResolveState::nothing_pending);
  EXPECT_EQ(resolution->advice, "No unfinished write is recorded for this device.");
  EXPECT_FALSE(resolution->marker.has_value());
  // The data folder alone gives the answer, so no phone is opened.
  EXPECT_EQ(access->opened, 0);
  EXPECT_TRUE(context.state().writing.empty());
}

TEST_F(AppBackupsTest, AnUnknownWriteIsResolved) {
  const app::AppContext context = demo(core::DemoScenario::unknown);
  const core::ApplyReport report = apply_move(context);
  ASSERT_EQ(report.outcome, core::Outcome::unknown) << report.advice;
  const std::string udid = demo_udid(context);
  ASSERT_THAT(core::read_pending_write(context.data_folder(), udid), HasValue());

  // Until it is resolved, a further write is refused.
  const core::ApplyReport blocked = apply_move(context);
  EXPECT_EQ(blocked.outcome, core::Outcome::refused);

  auto resolution = drive(app::resolve_pending_write(context, std::nullopt));
  ASSERT_THAT(resolution, HasValue());
  // Resolving reports the target state and hands back the marker it settled, though the file is
  // gone afterwards.
  EXPECT_EQ(resolution->state, core::ResolveState::target);
  ASSERT_TRUE(resolution->marker.has_value());
  EXPECT_EQ(resolution->marker->udid, udid);
  auto marker = core::read_pending_write(context.data_folder(), udid);
  ASSERT_THAT(marker, HasValue());
  // Two layers: the outer result says that the read worked, the empty optional inside says that
  // there is no marker.
  EXPECT_FALSE(marker->has_value());
  // Neither the writes nor the resolving may leave the phone held.
  EXPECT_TRUE(context.state().writing.empty());
}

}  // namespace
