// The write procedure's outcomes on the demo phone, with the marker, the
// backups and the advice each leaves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/demo_scenario.h"
#include "tests/core/engine_write_fixture.h"
#include "tests/support/matchers.h"

namespace {

using core::Outcome;
using core::WriteBehaviour;
using engine_fixture::EngineWriteTest;
using engine_fixture::move_on_page;
using engine_fixture::move_to_dock;
using test_support::HasValue;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using EngineWrite = EngineWriteTest;

TEST_F(EngineWrite, AVerifiedDemoApplyRecordsExactlyItsStepsAndLeavesNoMarker) {
  make(fake_fixture::small_phone(), core::EngineSettings::demo());
  const auto report = apply({move_to_dock("com.example.maps")});
  EXPECT_EQ(report.outcome, Outcome::verified);
  // The order is checked, not just the names. The backup and the marker are on disk before the
  // layout is sent, and the marker is cleared after the read-back has shown the planned layout.
  EXPECT_EQ(names(report),
            (std::vector<std::string>{"lock", "pending_check", "read", "installed_check", "baseline_check",
                                      "apply_ops", "validate", "backup", "mark_pending", "write_payload",
                                      "write_send", "write_readback_1", "clear_pending"}));
  for (const auto& s : report.steps) EXPECT_TRUE(s.ok) << s.name << ": " << s.detail;
  EXPECT_EQ(step(report, "apply_ops")->detail, "1 ops");
  EXPECT_EQ(step(report, "pending_check")->detail, "no unfinished write");
  EXPECT_EQ(step(report, "installed_check")->detail, "every app on the Home Screen is in the list of 4 installed apps");
  EXPECT_EQ(step(report, "baseline_check")->detail, "the phone matches the read the changes were made against");
  // Warnings do not hold a write back; an error would.
  EXPECT_EQ(step(report, "validate")->detail, "0 errors, 2 warnings");
  EXPECT_EQ(step(report, "write_readback_1")->detail, "shows the planned layout");
  ASSERT_TRUE(report.backup_id);
  EXPECT_THAT(*report.backup_id, HasSubstr("-before-apply"));
  EXPECT_EQ(step(report, "backup")->detail, *report.backup_id);
  EXPECT_EQ(report.advice, "The phone now shows the new layout. The layout from before this write is saved as backup " +
                               *report.backup_id + ".");
  EXPECT_EQ(report.changes, (std::vector<std::string>{"Moved Maps from page 1 to the Dock"}));
  EXPECT_FALSE(report.refusal);
  EXPECT_FALSE(marker());
  // The write saved one backup, the one named in the report.
  EXPECT_EQ(files_in("backups"), 1u);
  // Mail was in the Dock already, and Maps has joined it.
  EXPECT_EQ(phone_layout().dock.size(), 2u);
  // The observer saw the same steps in the same order.
  EXPECT_EQ(step_names(), names(report));
}

TEST_F(EngineWrite, APlanThatChangesNothingSavesAndSendsNothing) {
  // Mail is the Dock's single item, so moving it to the Dock gives the layout the phone already
  // has.
  const auto report = apply({move_to_dock("com.example.mail")});
  EXPECT_EQ(report.outcome, Outcome::no_changes);
  EXPECT_EQ(report.advice, "The phone already shows this layout; nothing was written.");
  EXPECT_TRUE(step(report, "validate")->ok);
  // The run stops after validation, ahead of the backup and the marker, so it leaves nothing to
  // settle.
  EXPECT_EQ(names(report).back(), "validate");
  EXPECT_TRUE(report.changes.empty());
  EXPECT_FALSE(report.backup);
  EXPECT_FALSE(marker());
  EXPECT_EQ(files_in("backups"), 0u);
  EXPECT_TRUE(state()->received.empty());
}

// Each case has the phone keep its old layout for a different reason, then writes again. The
// outcome is the same in all four, while the advice tells the reasons apart. The marker stays
// because an ignored write could still take effect later.
TEST_F(EngineWrite, AnIgnoredWriteIsMarkedAndSettledByTheNextWrite) {
  const struct {
    const char* name;
    void (*script)(core::FakePhoneState&);
    std::string advice_start;
  } cases[] = {
      {"accepted and ignored", [](core::FakePhoneState&) {},
       "The phone accepted the write but kept its old layout, so there is nothing to undo."},
      {"answered with an error",
       [](core::FakePhoneState& s) { s.reply = plist::Dictionary{{"Error", "boom"}}; },
       "The phone answered the write with an error (boom) and kept its old layout"},
      {"the send failed part-way",
       [](core::FakePhoneState& s) { s.fail_after_write = device::DeviceError::timeout("sending the layout"); },
       "Sending the layout failed part-way ("},
      {"the connection was lost during the send",
       [](core::FakePhoneState& s) { s.fail_after_write = device::DeviceError::disconnected(); },
       "The connection to the phone was lost before the phone confirmed the write, and the phone, read "
       "afterwards, still shows its old layout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = fake_fixture::small_phone();
    c.script(s);
    // One entry covers one write: this one is ignored, and the second write below lands normally.
    s.behaviours = {WriteBehaviour::ignore()};
    make(std::move(s), core::EngineSettings::demo());
    const auto report = apply({move_to_dock("com.example.maps")});
    EXPECT_EQ(report.outcome, Outcome::ignored_write);
    EXPECT_THAT(report.advice, StartsWith(c.advice_start));
    // step() gives null for a missing step, so this stops the test before the next line follows
    // the pointer.
    ASSERT_NE(step(report, "mark_ignored"), nullptr);
    EXPECT_EQ(step(report, "mark_ignored")->detail, "kept until a later read shows the write did not take effect late");
    ASSERT_TRUE(marker());
    EXPECT_EQ(marker()->kind, "ignored");
    EXPECT_EQ(marker()->backup, *report.backup);

    // The next write finds the phone as it was and goes on.
    {
      // One handle serves both resets and is released at the brace, before marker() and apply() go
      // on. The scripted reply and failure stay in force until they are reset, and would spoil the
      // second write too.
      auto phone_state = state();
      phone_state->reply.reset();
      phone_state->fail_after_write.reset();
    }
    // Taken now because the next write settles this marker and removes it, after which there is no
    // time left to read.
    const std::string started = marker()->started_at;
    const auto next = apply({move_to_dock("com.example.maps")});
    EXPECT_EQ(next.outcome, Outcome::verified);
    EXPECT_EQ(step(next, "pending_check")->detail,
              "the phone ignored a write from " + started + "; checking it did not take effect later");
    // The marker's `before` equals what the phone shows, so the next write settles the marker by
    // itself and goes on without a separate resolve.
    ASSERT_NE(step(next, "pending_resolved"), nullptr);
    EXPECT_TRUE(step(next, "pending_resolved")->ok);
    EXPECT_EQ(step(next, "pending_resolved")->detail,
              "the phone still shows the layout from before the ignored write, so it did not take effect");
    EXPECT_FALSE(marker());
  }
}

TEST_F(EngineWrite, AnIgnoredMarkerOnAPhoneThatChangedSinceRefusesAndStays) {
  // The phone does not show this `before`, so the engine cannot rule out that the ignored write
  // landed late.
  const auto written = left_marker("ignored", std::string(64, '0'));
  ASSERT_THAT(core::write_pending_write(data.path(), written), HasValue());
  const auto report = apply({move_to_dock("com.example.maps")});
  EXPECT_EQ(report.outcome, Outcome::refused);
  EXPECT_EQ(report.refusal->reason(), "pending_write");
  EXPECT_EQ(step(report, "pending_resolved")->detail,
            "the phone changed since the write it ignored; that write may have taken effect late");
  // The whole marker is compared: the refused write neither removed nor rewrote it.
  EXPECT_EQ(marker(), std::optional(written));
}

TEST_F(EngineWrite, APhoneThatCannotBeReadBackLeavesTheResultUnknownAndTheMarker) {
  make(fake_fixture::small_phone(), core::EngineSettings::demo());
  // Read while the phone still answers; the script set next is meant for the write and its
  // read-backs.
  const std::string plan = fingerprint();
  core::script_demo_write(*state(), core::DemoScenario::unknown);
  const auto report = apply({move_to_dock("com.example.maps")}, plan);
  EXPECT_EQ(report.outcome, Outcome::unknown);
  EXPECT_THAT(report.advice, StartsWith("The layout was sent but the phone could not be read back afterwards"));
  EXPECT_THAT(report.advice, HasSubstr("saved as backup " + *report.backup_id + "."));
  // The demo settings allow four tries, so this is the last one, and it failed too.
  EXPECT_FALSE(step(report, "write_readback_4")->ok);
  ASSERT_TRUE(marker());
  // Nobody knows what the phone shows now, so the marker stays as the write made it and holds back
  // later writes.
  EXPECT_EQ(marker()->kind, "apply");
}

// The outcome follows the read-back as always; the advice says what the
// send saw when the connection broke before the phone confirmed the write.
TEST_F(EngineWrite, TheAdviceOfACutOffSendSaysTheConnectionWasLost) {
  const struct {
    const char* name;
    void (*script)(core::FakePhoneState&);
    // When false, the read-backs are made to fail as well, so the advice has to rest on what the
    // send saw.
    bool readable_after;
    Outcome outcome;
    std::string advice_start;
  } cases[] = {
      {"the send failed, the phone not read back",
       [](core::FakePhoneState& s) { s.fail_write = device::DeviceError::disconnected(); }, false, Outcome::unknown,
       "The connection to the phone was lost before the phone confirmed the write, and the phone could not be read "
       "back afterwards"},
      {"lost while waiting for the answer, the phone not read back",
       [](core::FakePhoneState& s) { s.reply_ending = core::ReplyEnding::lost; }, false, Outcome::unknown,
       "The connection to the phone was lost before the phone confirmed the write, and the phone could not be read "
       "back afterwards"},
      {"lost while waiting for the answer, the old layout read back",
       [](core::FakePhoneState& s) {
         s.reply_ending = core::ReplyEnding::lost;
         s.behaviours = {WriteBehaviour::ignore()};
       },
       true, Outcome::ignored_write,
       "The connection to the phone was lost before the phone confirmed the write, and the phone, read "
       "afterwards, still shows its old layout"},
      {"the phone closed the connection as usual, not read back", [](core::FakePhoneState& s) {
         // A connection that the phone closes in the usual way is not a lost one, so the advice
         // does not speak of a lost connection.
         s.reply_ending = core::ReplyEnding::closed;
       },
       false, Outcome::unknown, "The layout was sent but the phone could not be read back afterwards"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(fake_fixture::small_phone(), core::EngineSettings::demo());
    // Each case ends with its marker on disk, and the write of the next case would run into it.
    ASSERT_THAT(core::remove_pending_write(data.path(), state()->device.udid), HasValue());
    // Read before either script is set, so the faults meet the write and not this read.
    const std::string plan = fingerprint();
    c.script(*state());
    // Two scripts work together here: the case's own one shapes the ending of the send, and this
    // one keeps the phone from being read back.
    if (!c.readable_after) core::script_demo_write(*state(), core::DemoScenario::unknown);
    const auto report = apply({move_to_dock("com.example.maps")}, plan);
    EXPECT_EQ(report.outcome, c.outcome);
    EXPECT_THAT(report.advice, StartsWith(c.advice_start));
    EXPECT_TRUE(marker()) << "the marker stays until a read settles it";
  }
}

// A session that knows its way to the phone is gone (a Wi-Fi read whose
// tunnel was reset) sends nothing: the run ends as a failed read, with no
// marker to resolve.
TEST_F(EngineWrite, ASessionAlreadyClosedBeforeTheSendEndsAsAFailedReadWithNoMarker) {
  make(fake_fixture::small_phone(), core::EngineSettings::demo());
  // The reads still succeed on such a session, including the one apply() makes for its
  // fingerprint. The engine notices the closed session after its own read.
  state()->sessions_closed = true;
  const auto report = apply({move_to_dock("com.example.maps")});
  EXPECT_EQ(report.outcome, Outcome::refused);
  ASSERT_TRUE(report.refusal);
  EXPECT_EQ(report.refusal->reason(), "read_failed");
  EXPECT_THAT(report.advice, HasSubstr("the connection to the phone was lost during the read"));
  // The closed session is found before the marker is written. A marker here would block the next
  // write although nothing was sent.
  EXPECT_EQ(step(report, "mark_pending"), nullptr);
  EXPECT_FALSE(marker());
  EXPECT_TRUE(state()->received.empty());
}

TEST_F(EngineWrite, APhoneThatChangedOnlyInOtherWaysIsLeftAsItIs) {
  // Two pages, so that the phone's own change (the last page's first two
  // entries swapped) touches nothing the plan changed.
  auto s = fake_fixture::small_phone();
  // Mail is in the Dock, Notes alone on page 1, and Maps with the web clip on page 2. The plan
  // moves Notes, while the phone swaps the two items on page 2.
  s.icon_state = plist::Array{plist::Array{fake_fixture::app("com.example.mail")},
                              plist::Array{fake_fixture::app("com.example.notes")},
                              plist::Array{fake_fixture::app("com.example.maps"), fake_fixture::web_clip("clip-1")}};
  s.behaviours = {WriteBehaviour::disturb()};
  make(std::move(s), core::EngineSettings::demo());
  const auto report = apply({move_to_dock("com.example.notes")});
  // The outcome is not a rollback: no planned change landed, so there is nothing of the plan to
  // take back, and sending the old layout would overwrite the phone's own change.
  EXPECT_EQ(report.outcome, Outcome::unknown);
  EXPECT_THAT(report.advice, StartsWith("None of the planned changes reached the phone, but its layout changed"));
  ASSERT_FALSE(report.notes.empty());
  EXPECT_EQ(report.notes.back(), "None of the planned changes are on the phone, but it changed in other ways: Reordered page 2.");
  EXPECT_FALSE(report.landed_differences.empty());
  EXPECT_EQ(state()->received.size(), 1u) << "nothing was written back";
  // The phone shows neither the old layout nor the planned one, so the marker stays for the person
  // to settle.
  ASSERT_TRUE(marker());
  EXPECT_EQ(marker()->kind, "apply");
}

TEST_F(EngineWrite, AWrongLandingOfAReorderIsRolledBack) {
  // The demo's rolled-back scenario: the plan only reorders a page and the
  // phone shows that page in another wrong order.
  make(fake_fixture::small_phone(), core::EngineSettings::demo());
  const std::string plan = fingerprint();
  // A copy from before the write, for comparing with the phone once the rollback is done.
  const plist::Value before = state()->icon_state;
  core::script_demo_write(*state(), core::DemoScenario::rolled_back);
  const auto report = apply({move_on_page("clip-1", 0, 0)}, plan);
  EXPECT_EQ(report.outcome, Outcome::rolled_back);
  const std::vector<std::string> all = names(report);
  // Guards the subtraction below, which would step outside the vector if the run had recorded
  // fewer than nine steps.
  ASSERT_GE(all.size(), 9u);
  const std::vector<std::string> tail(all.end() - 9, all.end());
  // The order matters. The wrong landing is saved while it is known, the phone is opened and the
  // old layout worked out, and the marker is rewritten before the payload is built and sent.
  EXPECT_EQ(tail, (std::vector<std::string>{"save_landed", "rollback_memory", "rollback_connect", "rollback_target",
                                            "mark_rollback", "rollback_payload", "rollback_send", "rollback_readback_1",
                                            "clear_pending"}));
  // The wrong landing shows at the first try, but the engine uses up its remaining tries before it
  // starts to roll back.
  EXPECT_EQ(step(report, "write_readback_1")->detail, "shows a different layout");
  EXPECT_THAT(step(report, "save_landed")->detail, StartsWith("kept for diagnosis as "));
  EXPECT_EQ(step(report, "rollback_target")->detail, "the layout from before the write");
  EXPECT_EQ(step(report, "rollback_connect")->detail, "4 apps installed");
  EXPECT_EQ(step(report, "rollback_memory")->detail, "1 web clips and 0 web apps remembered");
  EXPECT_THAT(report.advice, StartsWith("The phone did not end up with the planned layout, so the previous layout was "
                                        "written back and checked."));
  EXPECT_EQ(report.landed_differences, (std::vector<std::string>{"Reordered page 1"}));
  EXPECT_FALSE(marker());
  EXPECT_EQ(files_in("diagnostics"), 1u);
  EXPECT_EQ(files_in("backups"), 1u) << "the landed layout is never listed as a backup";
  // Compares parsed layouts, not the raw property lists, so the phone has to show the same
  // arrangement and not the same bytes.
  EXPECT_TRUE(core::layouts_equal(phone_layout(), *core::parse_icon_state(before)));
  EXPECT_EQ(step_names(), names(report)) << "the observer saw the rollback's steps too";
}

// The write's read, its read-backs, the rollback's connection and its
// read-backs all open the phone as it was listed, here over the network.
TEST_F(EngineWrite, EveryConnectionOfARunOpensThePhoneAsListed) {
  make(fake_fixture::small_phone(), core::EngineSettings::demo());
  const std::string plan = fingerprint();
  core::script_demo_write(*state(), core::DemoScenario::rolled_back);
  // fingerprint() opened the phone through the default listing. That entry would fail the check
  // below, which is about the run alone.
  faulty_access->opened.clear();
  const core::ListedDevice over_wifi{.udid = fake_fixture::udid, .transport = core::Transport::network};
  // Calls the engine directly because the fixture's apply() passes its own listing of the phone.
  core::PlannedChanges changes{std::vector<core::Op>{move_on_page("clip-1", 0, 0)}};
  const auto report = drive(engine->apply(over_wifi, plan, std::move(changes)));
  EXPECT_EQ(report.outcome, Outcome::rolled_back);
  // The read, the read-backs, the rollback's connection and its read-backs.
  EXPECT_GE(faulty_access->opened.size(), 4u);
  EXPECT_THAT(faulty_access->opened, ::testing::Each(over_wifi));
}

TEST_F(EngineWrite, ARollbackThatAlsoLandsWronglyKeepsItsMarker) {
  make(fake_fixture::small_phone(), core::EngineSettings::demo());
  const std::string plan = fingerprint();
  core::script_demo_write(*state(), core::DemoScenario::rollback_failed);
  const auto report = apply({move_to_dock("com.example.maps")}, plan);
  // The old layout was sent too, but the read-backs did not show it, so the engine stops and does
  // not try a third send.
  EXPECT_EQ(report.outcome, Outcome::rollback_failed);
  EXPECT_EQ(report.advice,
            "The phone did not end up with the planned layout, and putting the previous layout back could not be "
            "confirmed. Do not write again yet. Look at the phone and resolve the pending write; if the layout is "
            "wrong, restore backup " + *report.backup_id + ", the layout from before this write.");
  ASSERT_TRUE(marker());
  EXPECT_EQ(marker()->kind, "rollback");
  // This is the small phone's starting layout: Mail in the Dock, then Notes, Maps and the web clip
  // on page 1. In a rollback's marker the old layout is the target, because that is what was being
  // sent.
  EXPECT_EQ(marker()->target, core::fingerprint_ignoring_widget_ids(*core::parse_icon_state(plist::Value(
                                  plist::Array{plist::Array{fake_fixture::app("com.example.mail")},
                                               plist::Array{fake_fixture::app("com.example.notes"),
                                                            fake_fixture::app("com.example.maps"),
                                                            fake_fixture::web_clip("clip-1")}}))));
  EXPECT_NE(marker()->before, marker()->target) << "before: the layout the write left by mistake";
  // Later writes wait for the person to settle it.
  const auto next = apply({move_to_dock("com.example.notes")});
  EXPECT_EQ(step(next, "pending_check")->detail, "unfinished rollback from " + marker()->started_at);
}

TEST_F(EngineWrite, ARollbackWhoseReconnectTimesOutLeavesTheApplyMarker) {
  make(fake_fixture::small_phone(), core::EngineSettings::demo());
  const std::string plan = fingerprint();
  {
    // Held for both changes and released before apply() needs the state. With one connection
    // opened so far by fingerprint(), the delayed one is number 7: the write's read is 2 and its
    // four tries are 3 to 6.
    auto phone_state = state();
    core::script_demo_write(*phone_state, core::DemoScenario::rolled_back);
    // This write's read is the next connection, its four tries the four
    // after it; then the rollback's reconnect.
    phone_state->connect_delays[phone_state->connections_opened + 6] = std::chrono::minutes(1);
  }
  const auto report = apply({move_on_page("clip-1", 0, 0)}, plan);
  EXPECT_EQ(report.outcome, Outcome::rollback_failed);
  ASSERT_NE(step(report, "rollback_connect"), nullptr);
  EXPECT_FALSE(step(report, "rollback_connect")->ok);
  EXPECT_EQ(step(report, "rollback_connect")->detail, "the device took too long to answer");
  // The connection would take a minute, so a length of exactly 5000 shows that it was cut off at
  // the limit.
  EXPECT_EQ(step(report, "rollback_connect")->ms, 5000u) << "the demo's read limit";
  EXPECT_EQ(names(report).back(), "rollback_connect");
  ASSERT_TRUE(marker());
  // The rollback stopped before "mark_rollback", so the marker still describes the write, whose
  // wrong landing is what the phone shows.
  EXPECT_EQ(marker()->kind, "apply");
}

TEST_F(EngineWrite, AKilledRunsMarkerBlocksWritesUntilResolved) {
  // The phone shows the layout from before the write, yet a marker of kind "apply" is not settled
  // by the next write as an "ignored" one is.
  ASSERT_THAT(core::write_pending_write(data.path(), left_marker("apply", shown())), HasValue());
  // The second attempt shows that the first refusal left the marker in place.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto report = apply({move_to_dock("com.example.maps")});
    EXPECT_EQ(report.outcome, Outcome::refused);
    // The run ends before it reads the phone.
    EXPECT_EQ(names(report), (std::vector<std::string>{"lock", "pending_check"}));
    EXPECT_EQ(step(report, "pending_check")->detail, "unfinished apply from 2026-03-01T09:30:00Z");
    // The backup path does not depend on `before`, so the empty string here still gives the path
    // that the marker on disk holds.
    EXPECT_EQ(report.refusal, (core::Refusal{core::Refusal::PendingWriteFound{
                                  "2026-03-01T09:30:00Z", "apply", left_marker("apply", "").backup}}));
    EXPECT_THAT(report.advice, HasSubstr("The layout from before that write is backup 20260301T093000Z-before-apply."));
  }
  // Resolving reads the phone, finds it matches `before` and removes the marker, which is what
  // lets the write below go through.
  auto resolved = drive(engine->resolve(fake_fixture::listed()));
  ASSERT_THAT(resolved, HasValue());
  EXPECT_EQ(resolved->state, core::ResolveState::before);
  EXPECT_EQ(apply({move_to_dock("com.example.maps")}).outcome, Outcome::verified);
}

TEST_F(EngineWrite, ARestorePutsABackupBack) {
  make(fake_fixture::small_phone(), core::EngineSettings::demo());
  const plist::Value before = state()->icon_state;
  // Moves Maps to the Dock and so creates the backup of the starting layout that the restore will
  // use.
  const auto first = apply({move_to_dock("com.example.maps")});
  ASSERT_EQ(first.outcome, Outcome::verified);
  seen.clear();
  // The last argument is the expected fingerprint. Without one, the restore goes ahead whatever
  // the phone shows now.
  const auto report = drive(engine->restore(fake_fixture::listed(), *first.backup_id, std::nullopt));
  EXPECT_EQ(report.outcome, Outcome::verified);
  EXPECT_EQ(report.kind, "restore");
  EXPECT_EQ(step(report, "load_backup")->detail, *first.backup_id);
  EXPECT_EQ(step(report, "baseline_check"), nullptr) << "no expected fingerprint, no baseline check";
  // A restore is a write like the others and first saves the layout it is about to replace, so it
  // can be undone in turn.
  EXPECT_THAT(*report.backup_id, HasSubstr("-before-restore"));
  // The backup held the layout from before the first write, with Maps back on page 1.
  EXPECT_TRUE(core::layouts_equal(phone_layout(), *core::parse_icon_state(before)));
}

TEST_F(EngineWrite, APlannedLayoutTakesThePhonesItemsAndMayNotDropAWidget) {
  auto s = fake_fixture::small_phone();
  const plist::Value widget = plist::Dictionary{{"iconType", "custom"},
                                                {"gridSize", "small"},
                                                {"displayIdentifier", "w-1"},
                                                {"widgetIdentifier", "com.example.weather.widget"},
                                                {"containerBundleIdentifier", "com.example.weather"}};
  s.icon_state = plist::Array{plist::Array{fake_fixture::app("com.example.mail")},
                              plist::Array{fake_fixture::app("com.example.notes"), widget}};
  s.installed_apps.pop_back();
  make(std::move(s));
  // A whole layout is handed over instead of a list of moves, so the engine has to match its items
  // with those on the phone.
  core::Layout planned = phone_layout();
  // The widget is the second and last item on the page, after Notes.
  planned.pages[0].pop_back();  // the widget
  const auto report = apply_layout(planned);
  EXPECT_EQ(report.outcome, Outcome::refused);
  EXPECT_EQ(report.refusal->reason(), "invalid_plan");
  // This step takes the place of "apply_ops" for a planned layout. It succeeds although the widget
  // is missing; validation is what catches that.
  EXPECT_TRUE(step(report, "refresh_items")->ok);
  EXPECT_EQ(step(report, "refresh_items")->detail, "positions from the plan, items as the phone has them now");
  EXPECT_FALSE(step(report, "validate")->ok);
  ASSERT_TRUE(report.validation);
  ASSERT_FALSE(report.validation->errors.empty());
  // An app left out of a layout can go to the App Library list, but a dropped widget is an error
  // that names the widget's id.
  EXPECT_EQ(report.validation->errors.back().code, core::IssueCode::widget_missing);
  EXPECT_EQ(report.validation->errors.back().item, std::optional<std::string>("w-1"));
}

}  // namespace

namespace {

TEST_F(EngineWrite, APhoneThatDoesNotSayWhetherItIsLockedIsWrittenWithANote) {
  // Makes the question about the lock fail, which is not the same as the phone saying that it is
  // locked.
  faults->fail_lock_state = true;
  const auto report = apply({engine_fixture::move_to_dock("com.example.maps")});
  EXPECT_EQ(report.outcome, core::Outcome::verified);
  // The whole list is compared, so this is the one note, and the write is still verified.
  EXPECT_EQ(report.notes, (std::vector<std::string>{
                              "The phone did not say whether it is locked. If it is, the write will be ignored; keep "
                              "it unlocked on the Home Screen."}));
}

TEST_F(EngineWrite, AReportIsWrittenAsJsonWithItsSteps) {
  const auto report = apply({engine_fixture::move_to_dock("com.example.maps")});
  const auto json = core::to_json(report);
  std::vector<std::string> keys;
  // The keys are compared in the order they are written, which is not alphabetical, so moving a
  // field in the report's JSON fails this test. A write that was not refused has no key for a
  // refusal.
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"udid", "kind", "outcome", "steps", "backup", "backup_id", "changes",
                                            "validation", "landed_differences", "notes", "advice", "total_ms"}));
  // The steps in the JSON are the report's own, one entry for each.
  EXPECT_EQ(json["steps"].size(), report.steps.size());
  EXPECT_EQ(json["outcome"], "verified");
}

}  // namespace
