// Settling an unfinished write: each marker state, what the phone shows, the
// advice, and the marker's removal.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/backups.h"
#include "core/pending_write.h"
#include "tests/core/engine_fixture.h"
#include "tests/support/matchers.h"

namespace {

using core::ResolveState;
using engine_fixture::EngineTest;
using test_support::FailsWith;
using test_support::HasValue;

// Drives engine->resolve() against markers put on disk by hand, with no write run before them.
// Each test then checks the state, the advice and whether the marker file is still there.
class EngineResolve : public EngineTest {
protected:
  // Gives the fingerprint in the form that markers hold in `before` and `target`. Widget ids are
  // left out, so a renumbered widget does not make the layout count as another one.
  std::string shown() { return core::fingerprint_ignoring_widget_ids(phone_layout()); }

  // Both `before` and `target` are fingerprints to compare with what the phone shows. Nothing is
  // created at the backup path, because the advice needs just its file name without the extension,
  // "20260301T093000Z-before-apply".
  core::PendingWrite marker(std::string kind, std::string before, std::string target) {
    return core::PendingWrite{.udid = fake_fixture::udid,
                              .started_at = "2026-03-01T09:30:00Z",
                              .kind = std::move(kind),
                              .backup = (data.path() / "x" / "20260301T093000Z-before-apply.plist").string(),
                              .before = std::move(before),
                              .target = std::move(target)};
  }

  // An error from the path lookup gives false, the same answer as a missing file.
  bool marker_on_disk() {
    auto path = core::pending_write_path(data.path(), fake_fixture::udid);
    return path && std::filesystem::exists(*path);
  }

  void damage_marker() {
    auto path = core::pending_write_path(data.path(), fake_fixture::udid);
    ASSERT_THAT(path, HasValue());
    // Opening the stream empties a marker that is already there, and the temporary closes at the
    // end of the statement, so the broken JSON is on disk before resolve() runs.
    std::ofstream(*path) << "{not json";
  }

  // A backup of `icon_state` in the phone's backups folder; gives its id.
  std::string save_backup(const plist::Value& icon_state) {
    // The backup's id is built from the time and the reason: these two give
    // "20260301T093000Z-before-apply", which the expected advice quotes. The fingerprint "f"
    // equals no layout's, so a resolve that answers `before` must have compared the saved layout
    // itself.
    core::BackupFacts facts{.created_at = "2026-03-01T09:30:00Z", .reason = "before-apply", .fingerprint = "f"};
    {
      auto phone_state = state();  // one lock: a second would wait on the first
      facts.device = phone_state->device;
      facts.installed_apps = phone_state->installed_apps;
    }
    auto path = core::save_backup(data.path(), icon_state, facts);
    // Throws because GoogleTest's ASSERT macros work in functions that return void, and this one
    // returns the id.
    if (!path) throw std::runtime_error(path.error().text());
    return core::backup_id_of(*path);
  }
};

TEST_F(EngineResolve, NothingPendingDoesNotReadThePhone) {
  // These are connection numbers. The first three attempts to open the phone would fail, so a
  // resolve that read the phone without a marker would show up as an error.
  state()->connect_failures = {1, 2, 3};
  auto resolved = drive(engine->resolve(fake_fixture::listed()));
  ASSERT_THAT(resolved, HasValue());
  EXPECT_EQ(resolved->state, ResolveState::nothing_pending);
  EXPECT_EQ(resolved->advice, "No unfinished write is recorded for this device.");
  EXPECT_FALSE(resolved->marker);
  EXPECT_EQ(state()->connections_opened, 0u);
}

TEST_F(EngineResolve, ReadableMarkersComparedWithWhatThePhoneShows) {
  // Neither string is the phone's fingerprint, and they differ from each other, so a flag left
  // false cannot cause a match.
  const std::string other = std::string(64, '0');
  const std::string elsewhere = std::string(64, '1');
  const struct {
    const char* name;
    std::string kind;
    bool before_shown;  // else the target is shown, or neither when both false
    bool target_shown;
    ResolveState state;
    std::string advice;
  } cases[] = {
      {"an ignored write that did not land", "ignored", true, false, ResolveState::before,
       "The phone shows the layout from before that write; it did not take effect. You can try again."},
      {"a write that landed although its read-back failed", "apply", false, true, ResolveState::target,
       "The phone shows the layout that was being written. Nothing else to do."},
      {"neither", "restore", false, false, ResolveState::other,
       "The phone shows neither the old nor the planned layout. Look at it; if it is wrong, restore the backup "
       "20260301T093000Z-before-apply (the layout from before that write)."},
      // A rollback's marker names the wrong landing as `before` and the old
      // layout as `target`: the phone still showing the wrong landing is not
      // "did not take effect".
      {"a rollback whose wrong landing is still shown", "rollback", true, false, ResolveState::other,
       "The phone still shows the layout that the write left by mistake, not the layout from before it. Look at "
       "it; to put the old layout back, restore the backup 20260301T093000Z-before-apply (the layout from before "
       "that write)."},
      {"a rollback that did put the old layout back", "rollback", false, true, ResolveState::before,
       "The phone shows the layout from before the write that went wrong, so putting it back worked. You can try "
       "again."},
  };
  // The cases share one phone. Resolving writes nothing to it and removes the marker, so each case
  // finds the same layout and no marker from the case before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the first case `before` is the phone's own fingerprint and `target` is sixty-four ones,
    // so `before` matches and the write did not land. For the kind "rollback" the sense turns
    // round: a match on `target` gives ResolveState::before, and a match on `before` gives
    // `other`.
    const auto written = marker(c.kind, c.before_shown ? shown() : other, c.target_shown ? shown() : elsewhere);
    ASSERT_THAT(core::write_pending_write(data.path(), written), HasValue());
    auto resolved = drive(engine->resolve(fake_fixture::listed()));
    ASSERT_THAT(resolved, HasValue());
    EXPECT_EQ(resolved->state, c.state);
    EXPECT_EQ(resolved->advice, c.advice);
    // The result carries the marker's contents, since the file itself is gone by now.
    EXPECT_EQ(resolved->marker, std::optional(written));
    // The marker goes even when the state is `other`: once the phone has been read, the advice
    // takes over from the marker.
    EXPECT_FALSE(marker_on_disk());
  }
}

TEST_F(EngineResolve, RenumberedWidgetsAreStillRecognised) {
  auto s = fake_fixture::small_phone();
  auto widget = [](const std::string& id) {
    return plist::Value(plist::Dictionary{{"iconType", "custom"},
                                          {"gridSize", "small"},
                                          {"displayIdentifier", id},
                                          {"widgetIdentifier", "com.example.weather.widget"},
                                          {"containerBundleIdentifier", "com.example.weather"}});
  };
  // The first array is the Dock, here empty, and the second is page one with the widget as its
  // single item.
  s.icon_state = plist::Array{plist::Array{}, plist::Array{widget("w-1")}};
  make(std::move(s));
  const std::string before = shown();
  // The same widget in the same place, with a new displayIdentifier. `before` was taken ahead of
  // this change, so the two match just because the fingerprint skips that id.
  state()->icon_state = plist::Array{plist::Array{}, plist::Array{widget("w-1-w2")}};
  ASSERT_THAT(core::write_pending_write(data.path(), marker("apply", before, std::string(64, '0'))), HasValue());
  auto resolved = drive(engine->resolve(fake_fixture::listed()));
  ASSERT_THAT(resolved, HasValue());
  EXPECT_EQ(resolved->state, ResolveState::before);
}

TEST_F(EngineResolve, ADamagedMarkerIsComparedWithTheNewestBackup) {
  const struct {
    const char* name;
    bool backup;
    // Has a meaning only when `backup` is true; the case without a backup leaves it false.
    bool backup_shown;
    ResolveState state;
    std::string advice;
  } cases[] = {
      {"the phone shows the newest backup", true, true, ResolveState::before,
       "The record of the unfinished write could not be read, but the phone shows the layout saved just before "
       "it, so that write did not take effect. You can try again."},
      {"the phone shows something else", true, false, ResolveState::other,
       "The record of the unfinished write could not be read, and the phone does not show the newest backup. "
       "Look at it; if it is wrong, restore the backup 20260301T093000Z-before-apply."},
      {"no backup at all", false, false, ResolveState::other,
       "The record of the unfinished write could not be read and there is no backup to compare with. Look at "
       "the phone and check its layout."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(fake_fixture::small_phone());
    // Backups are kept under this folder. Without the removal, the case with no backup would find
    // one from an earlier case.
    std::filesystem::remove_all(data.path() / "devices");
    if (c.backup) {
      // Takes a copy and lets the state's lock go at the end of the statement. save_backup() locks
      // the state again, so a lock still held here would make it wait for ever.
      plist::Value saved = state()->icon_state;
      // A Dock with one app and no pages, which differs from the small phone's layout.
      if (!c.backup_shown) saved = plist::Array{plist::Array{fake_fixture::app("com.example.mail")}};
      save_backup(saved);
    }
    damage_marker();
    auto resolved = drive(engine->resolve(fake_fixture::listed()));
    ASSERT_THAT(resolved, HasValue());
    EXPECT_EQ(resolved->state, c.state);
    EXPECT_EQ(resolved->advice, c.advice);
    EXPECT_FALSE(resolved->marker);
    // An unreadable marker is removed as well, whatever the comparison with the backup gave.
    EXPECT_FALSE(marker_on_disk());
  }
}

TEST_F(EngineResolve, FailuresLeaveTheMarker) {
  // Both fingerprints match the phone, so a resolve that got as far as comparing would settle the
  // marker and remove it.
  ASSERT_THAT(core::write_pending_write(data.path(), marker("apply", shown(), shown())), HasValue());
  {
    // The lock is held until the closing brace. It keeps out a second taker in this same process
    // too, and its release lets the next resolve get as far as connecting.
    auto held = core::lock_device(data.path(), fake_fixture::udid);
    ASSERT_THAT(held, HasValue());
    EXPECT_THAT(drive(engine->resolve(fake_fixture::listed())),
                FailsWith("another Plinkora process is writing to this device"));
  }
  // Connection 1 is still to come, because the resolve refused at the lock stopped before it
  // opened the phone.
  state()->connect_failures = {1};
  EXPECT_THAT(drive(engine->resolve(fake_fixture::listed())), FailsWith("the device disconnected"));
  EXPECT_TRUE(marker_on_disk());
}

}  // namespace
