/*
 * Reads the demo phone and checks what is built from a read: the layout view, previews of planned
 * changes and the list of apps that are not on the Home Screen. Reads are remembered for each
 * phone and found again by fingerprint, which is how a plan is tied to the layout it was made for.
 * Tests that need a differing read change the fake phone's icon state between two reads. The
 * AppLibrary tests use no phone and pass hand-made apps and layouts straight to library_apps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "core/ops.h"
#include "core/payload.h"
#include "tests/app/app_fixture.h"
#include "tests/support/matchers.h"

namespace {

using app_test::AppTest;
using test_support::HasValue;

class AppReadingTest : public AppTest {
protected:
  // Moves the first item of the first page to the end of the last page, so
  // the phone's next read has another fingerprint.
  static void change_home_screen(core::FakePhone& phone) {
    core::Layout layout = phone_layout(phone);
    // With a single page the item would only move within it. A failed ASSERT leaves just this
    // helper, so the calling test would go on with an unchanged phone.
    ASSERT_GE(layout.pages.size(), 2u);
    ASSERT_FALSE(layout.pages.front().empty());
    // Copied out first, because erase destroys the element. The edit is made on a decoded layout
    // and written back as a whole, and the next read picks it up.
    core::Item item = layout.pages.front().front();
    layout.pages.front().erase(layout.pages.front().begin());
    layout.pages.back().push_back(std::move(item));
    core::lock_fake_state(phone)->icon_state = core::encode_icon_state(layout);
  }
};

TEST_F(AppReadingTest, AReadIsRememberedAndAPlanIsCheckedAgainstIt) {
  const app::AppContext context = demo();
  const std::string udid = demo_udid(context);
  auto view = drive(app::read_layout_view(context, std::nullopt));
  ASSERT_THAT(view, HasValue());
  EXPECT_EQ(view->device.udid, udid);
  EXPECT_TRUE(view->demo);
  EXPECT_EQ(view->fingerprint.size(), 64u);
  EXPECT_FALSE(view->layout.dock.empty());
  // The length of a time such as 2026-03-01T09:30:00Z: 10 for the date, 8 for the clock time, and
  // the T and Z.
  EXPECT_EQ(view->read_at.size(), 20u);
  ASSERT_EQ(app::recent_reads(context, udid).size(), 1u);
  // The search gives a null pointer when no remembered read has the fingerprint.
  EXPECT_NE(app::find_recent_read(app::recent_reads(context, udid), view->fingerprint), nullptr);

  auto preview = drive(app::plan_ops(context, std::nullopt, view->fingerprint, move_messages_to_dock_end()));
  ASSERT_THAT(preview, HasValue());
  EXPECT_FALSE(preview->op_error.has_value());
  EXPECT_FALSE(preview->unchanged);
  ASSERT_FALSE(preview->diff.lines.empty());
  // The lines are the changes in words, one for each change.
  EXPECT_EQ(preview->diff.lines.size(), preview->diff.changes.size());
  EXPECT_TRUE(preview->validation.errors.empty());
  EXPECT_EQ(preview->layout.dock.back().id, "com.apple.MobileSMS");
  // The plan's read has the same fingerprint: still one remembered read.
  EXPECT_EQ(app::recent_reads(context, udid).size(), 1u);
  // Planning never writes.
  EXPECT_TRUE(core::lock_fake_state(*context.source().demo()->phone)->received.empty());
}

TEST_F(AppReadingTest, APlanAgainstAStaleFingerprintIsRefused) {
  const app::AppContext context = demo();
  auto view = drive(app::read_layout_view(context, std::nullopt));
  ASSERT_THAT(view, HasValue());
  // Changed after the view was read, so the fingerprint handed to plan_ops no longer matches what
  // the phone holds.
  change_home_screen(*context.source().demo()->phone);
  auto preview = drive(app::plan_ops(context, std::nullopt, view->fingerprint, move_messages_to_dock_end()));
  ASSERT_FALSE(preview.has_value());
  EXPECT_EQ(preview.error().code, "stale_plan");
  EXPECT_EQ(app::exit_code_for_error(preview.error()), app::ExitCode::stale_plan);
  // 409 is HTTP's Conflict: the request was well formed but no longer fits the state of the phone.
  EXPECT_EQ(app::http_status_for_error(preview.error()), 409);
  // The new read is remembered beside the old one.
  EXPECT_EQ(app::recent_reads(context, demo_udid(context)).size(), 2u);
}

TEST_F(AppReadingTest, AtMostEightReadsAreRemembered) {
  const app::AppContext context = demo();
  const std::string udid = demo_udid(context);
  std::vector<std::string> fingerprints;
  for (int i = 0; i < 9; ++i) {
    // Skipped on the first pass, so nine reads see eight changes and each has a fingerprint of its
    // own.
    if (i > 0) change_home_screen(*context.source().demo()->phone);
    auto read = drive(app::read_device(context, demo_device(context)));
    ASSERT_THAT(read, HasValue());
    fingerprints.push_back((*read)->fingerprint);
  }
  const auto reads = app::recent_reads(context, udid);
  ASSERT_EQ(reads.size(), 8u);
  // Nine reads with room for eight: the oldest, number 0, has been dropped and number 1 is now the
  // oldest one kept. The list runs from oldest to newest, so number 8 is at the back.
  EXPECT_EQ(app::find_recent_read(reads, fingerprints[0]), nullptr);
  EXPECT_NE(app::find_recent_read(reads, fingerprints[1]), nullptr);
  EXPECT_EQ(reads.back()->fingerprint, fingerprints[8]);
}

TEST_F(AppReadingTest, AKnownFingerprintNeedsNoNewRead) {
  const app::AppContext context = demo();
  const std::string udid = demo_udid(context);
  auto first = drive(app::read_device(context, demo_device(context)));
  ASSERT_THAT(first, HasValue());
  // Noted after the first read, so that one further connection would show as a difference below.
  const auto opened = core::lock_fake_state(*context.source().demo()->phone)->connections_opened;
  auto again = drive(app::read_for_fingerprint(context, {udid, core::Transport::usb}, (*first)->fingerprint));
  ASSERT_THAT(again, HasValue());
  // Compares the pointers, not the contents: the remembered read itself is handed back.
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(core::lock_fake_state(*context.source().demo()->phone)->connections_opened, opened);
}

TEST_F(AppReadingTest, PreviewsOfFailingAndEmptyOpLists) {
  const app::AppContext context = demo();
  auto read = drive(app::read_device(context, demo_device(context)));
  ASSERT_THAT(read, HasValue());
  // Refers into the result held by read, which therefore has to stay alive to the end of the test.
  const core::PhoneRead& r = **read;
  const core::LayoutView current = core::build_layout_view(r.layout, r.installed_apps);

  std::vector<core::Op> ops = move_messages_to_dock_end();
  // The first operation is valid and this one names a folder that does not exist. Indexes count
  // from 0, so the error is reported at 1.
  ops.push_back(core::Op{core::Op::DissolveFolder{.folder = "folder:Nowhere"}});
  const app::PreviewView failed = app::build_preview(r, ops);
  ASSERT_TRUE(failed.op_error.has_value());
  EXPECT_EQ(failed.op_error->index, 1u);
  EXPECT_EQ(failed.op_error->op, "dissolve_folder");
  EXPECT_FALSE(failed.op_error->message.empty());
  EXPECT_EQ(failed.layout, current);  // the phone as read, not after the first op
  EXPECT_TRUE(failed.unchanged);
  EXPECT_TRUE(failed.diff.changes.empty());

  const app::PreviewView empty = app::build_preview(r, {});
  EXPECT_FALSE(empty.op_error.has_value());
  EXPECT_TRUE(empty.unchanged);
  EXPECT_TRUE(empty.diff.changes.empty());
  EXPECT_TRUE(empty.diff.lines.empty());
  EXPECT_EQ(empty.layout, current);
}

// An item known only by its bundle id, which also serves as its raw plist value.
core::Item app_item(const std::string& bundle) {
  return core::Item{.kind = core::ItemKind::app, .id = bundle, .raw = plist::Value(bundle), .name = {}, .pages = {}};
}

TEST(AppLibrary, HiddenAndPlacedAppsAreLeftOutAndTheRestSortedByName) {
  core::Item folder{.kind = core::ItemKind::folder, .id = "folder:Work", .raw = plist::Dictionary{}, .name = {},
                    .pages = {}};
  // An app inside a folder counts as placed just like one in the Dock or directly on a page.
  folder.pages.push_back({app_item("in.folder")});
  core::Layout layout;
  layout.dock.push_back(app_item("on.dock"));
  layout.pages.push_back({folder});
  auto installed = [](std::string id, std::string name, bool hidden = false, bool placeholder = false) {
    return core::InstalledApp{std::move(id), std::move(name), core::AppKind::user(), hidden, placeholder};
  };
  // Of these seven apps three drop out: on.dock and in.folder are placed, and h is hidden. A
  // placeholder is kept, as is an app of another kind than user.
  const std::vector<core::InstalledApp> apps = {
      installed("b", "banana"),      installed("on.dock", "Dock App"), installed("a", "Apple"),
      installed("h", "Hidden", true), installed("in.folder", "Folder App"), installed("c", "cherry", false, true),
      core::InstalledApp{"n", std::nullopt, core::AppKind::other("Plugin"), false, false},
  };
  const std::vector<app::LibraryApp> library = app::library_apps(apps, layout);
  std::vector<std::string> names;
  for (const app::LibraryApp& entry : library) names.push_back(entry.name);
  // An app without a name is listed by its bundle id.
  EXPECT_THAT(names, ::testing::ElementsAre("Apple", "banana", "cherry", "n"));
  // Positions follow the sorted names: 2 is cherry, 3 is the app without a name.
  EXPECT_TRUE(library[2].placeholder);
  EXPECT_EQ(library[3].kind, core::AppKind::other("Plugin"));
}

TEST(AppLibrary, NamesAreComparedLowerCasedBeyondAscii) {
  // In UTF-8 both accented letters begin with byte C3, above the 7A of z, which puts them last.
  // The empty layout places no app, so none is left out.
  const std::vector<core::InstalledApp> apps = {
      {"z", "Zebra", core::AppKind::user(), false, false},
      {"e", "Élan", core::AppKind::user(), false, false},
      {"f", "émile", core::AppKind::user(), false, false},
  };
  std::vector<std::string> names;
  for (const app::LibraryApp& entry : app::library_apps(apps, core::Layout{})) names.push_back(entry.name);
  // "élan" < "émile" once lower-cased; both after "zebra" byte-wise.
  EXPECT_THAT(names, ::testing::ElementsAre("Zebra", "Élan", "émile"));
}

}  // namespace
