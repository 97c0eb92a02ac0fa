// Every way a write refuses: nothing sent, the step that refused (or none),
// the refusal's data and advice, and the marker left as it was.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "tests/core/engine_write_fixture.h"
#include "tests/core/store_helper_process.h"
#include "tests/support/matchers.h"

namespace {

using core::Outcome;
using core::Refusal;
using core::store_internal::ScopedFaultHook;
using core::store_internal::StoreStep;
using engine_fixture::EngineWriteTest;
using engine_fixture::move_to_dock;
using test_support::HasValue;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

using Steps = std::vector<std::string>;

class EngineRefusal : public EngineWriteTest {
protected:
  // Plans against a fresh read, scripts the phone, then applies.
  core::ApplyReport apply_after(const std::function<void(core::FakePhoneState&)>& script, std::vector<core::Op> ops) {
    const std::string plan = fingerprint();
    script(*state());
    return apply(std::move(ops), plan);
  }

  void expect_nothing_sent(const core::ApplyReport& report) {
    EXPECT_EQ(report.outcome, Outcome::refused);
    ASSERT_TRUE(report.refusal);
    EXPECT_EQ(report.advice, report.refusal->advice());
    EXPECT_TRUE(state()->received.empty()) << "nothing reaches the phone";
    EXPECT_FALSE(std::filesystem::exists(marker_path())) << "a refusal never creates a marker";
  }
};

TEST_F(EngineRefusal, ChecksOfTheReadAndThePlan) {
  const core::Op bad_folder{core::Op::CreateFolder{"  ", {"com.example.notes"}, core::Location{core::Location::Page{0, {}}}}};
  const struct {
    const char* name;
    std::function<void(core::FakePhoneState&)> script;
    core::Op op;
    Refusal refusal;
    Steps steps;
    std::string detail;  // of the last step
    std::string advice;
  } cases[] = {
      {"the read fails", [](core::FakePhoneState& s) { s.connect_failures = {s.connections_opened + 1}; },
       move_to_dock("com.example.maps"), Refusal{Refusal::ReadFailed{"the device disconnected"}},
       Steps{"lock", "pending_check", "read"}, "the device disconnected",
       "Could not read the phone (the device disconnected). Check that it is connected, unlocked and trusts this "
       "computer, then try again."},
      {"the phone is locked", [](core::FakePhoneState& s) { s.locked = true; }, move_to_dock("com.example.maps"),
       Refusal{Refusal::DeviceLocked{}}, Steps{"lock", "pending_check", "read"},
       "Test iPhone on iOS 18.2, 1 pages, 4 apps installed, lock state Locked",
       "The phone is locked. Unlock it, stay on the Home Screen (set Auto-Lock to Never while editing), and try "
       "again; a locked phone is expected to ignore layout changes."},
      {"no installed apps", [](core::FakePhoneState& s) { s.installed_apps.clear(); },
       move_to_dock("com.example.maps"), Refusal{Refusal::NoInstalledApps{}}, Steps{"lock", "pending_check", "read"},
       "Test iPhone on iOS 18.2, 1 pages, 0 apps installed, lock state Unlocked",
       "The phone did not list its installed apps. Writing without that list would move App Library apps onto "
       "your pages, so nothing was written. Try again."},
      {"the app list lacks a Home Screen app", [](core::FakePhoneState& s) { s.installed_apps.erase(s.installed_apps.begin() + 1); },
       move_to_dock("com.example.maps"), Refusal{Refusal::InstalledListIncomplete{{"com.example.notes"}}},
       Steps{"lock", "pending_check", "read", "installed_check"},
       "1 apps on the Home Screen are not in the installed-app list",
       "The phone's list of installed apps is missing 1 that are on the Home Screen (com.example.notes), so it is "
       "probably cut short, and writing with it could move App Library apps onto your pages. Nothing was written. "
       "Try again; if this keeps happening, unplug the phone and plug it back in."},
      {"an op that cannot apply", [](core::FakePhoneState&) {}, move_to_dock("com.example.absent"),
       Refusal{Refusal::OpFailed{core::OpError{0, "move", "there is no item with id \"com.example.absent\""}}},
       Steps{"lock", "pending_check", "read", "installed_check", "baseline_check", "apply_ops"},
       "step 1 (move): there is no item with id \"com.example.absent\"",
       "The plan could not be applied: step 1 (move): there is no item with id \"com.example.absent\"."},
      {"a plan that breaks the rules", [](core::FakePhoneState&) {}, bad_folder, Refusal{Refusal::InvalidPlan{}},
       Steps{"lock", "pending_check", "read", "installed_check", "baseline_check", "apply_ops", "validate"},
       "1 errors, 2 warnings", "The new layout breaks Home Screen rules; see the errors. Nothing was written."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(fake_fixture::small_phone());
    const auto report = apply_after(c.script, {c.op});
    expect_nothing_sent(report);
    EXPECT_EQ(report.refusal, std::optional(c.refusal));
    EXPECT_EQ(report.steps.back().detail, c.detail);
    EXPECT_EQ(report.advice, c.advice);
    EXPECT_EQ(names(report), c.steps);
    EXPECT_EQ(files_in("backups"), 0u);
  }
}

TEST_F(EngineRefusal, AStalePlan) {
  const std::string plan = std::string(64, 'f');
  const auto report = apply({move_to_dock("com.example.maps")}, plan);
  expect_nothing_sent(report);
  const std::string actual = core::layout_fingerprint([this] {
    core::Layout l = phone_layout();
    core::apply_display_names(l, state()->installed_apps);
    return l;
  }());
  EXPECT_EQ(report.refusal, std::optional(Refusal{Refusal::StalePlan{plan, actual}}));
  EXPECT_EQ(step(report, "baseline_check")->detail, "the phone changed since the changes were shown");
  EXPECT_EQ(report.advice, "The Home Screen changed since this plan was made. Read the phone again and redo the plan.");
}

TEST_F(EngineRefusal, UnsettledMarkers) {
  // A killed run's marker.
  const auto left = left_marker("restore", shown());
  ASSERT_THAT(core::write_pending_write(data.path(), left), HasValue());
  auto report = apply({move_to_dock("com.example.maps")});
  EXPECT_EQ(report.outcome, Outcome::refused);
  EXPECT_EQ(names(report), (Steps{"lock", "pending_check"}));
  EXPECT_EQ(step(report, "pending_check")->detail, "unfinished restore from 2026-03-01T09:30:00Z");
  EXPECT_EQ(report.refusal,
            std::optional(Refusal{Refusal::PendingWriteFound{left.started_at, left.kind, left.backup}}));
  EXPECT_EQ(marker(), std::optional(left)) << "left as it was";

  // A damaged marker, with and without a backup to name.
  const struct {
    const char* name;
    bool backup;
  } cases[] = {{"with a backup", true}, {"without a backup", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(fake_fixture::small_phone());
    std::filesystem::remove_all(data.path() / "devices");
    std::string backup_path;
    if (c.backup) {
      core::BackupFacts facts{.created_at = "2026-03-01T09:30:00Z", .reason = "before-apply", .fingerprint = "f"};
      {
        auto s = state();
        facts.device = s->device;
        facts.installed_apps = s->installed_apps;
      }
      const plist::Value saved = state()->icon_state;
      backup_path = core::save_backup(data.path(), saved, facts)->string();
    }
    { std::ofstream(marker_path()) << "{\"udid\":"; }
    report = apply({move_to_dock("com.example.maps")});
    EXPECT_EQ(report.outcome, Outcome::refused);
    EXPECT_EQ(names(report), (Steps{"lock", "pending_check"}));
    EXPECT_THAT(step(report, "pending_check")->detail,
                StartsWith("a record of an unfinished write exists but cannot be read ("));
    EXPECT_EQ(report.refusal, std::optional(Refusal{Refusal::PendingWriteFound{"unreadable", "unknown", backup_path}}));
    if (c.backup) {
      EXPECT_THAT(report.advice, HasSubstr("compares it with the newest backup (20260301T093000Z-before-apply)"));
    }
    EXPECT_EQ(report.advice.find("()"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(marker_path())) << "the damaged marker stays for resolve";
  }
}

TEST_F(EngineRefusal, RestoresOfBackupsThatCannotBeUsed) {
  // A backup of another phone, placed into this phone's folder.
  core::BackupFacts facts{.created_at = "2026-03-01T09:30:00Z", .reason = "before-apply", .fingerprint = "f"};
  {
    auto s = state();
    facts.device = s->device;
    facts.installed_apps = s->installed_apps;
  }
  facts.device.udid = "00008101-0000000000000000";
  const plist::Value icon_state = state()->icon_state;
  const auto foreign = core::save_backup(data.path(), icon_state, facts);
  ASSERT_THAT(foreign, HasValue());
  const auto mine = data.path() / "devices" / core::file_safe_udid(fake_fixture::udid) / "backups";
  std::filesystem::create_directories(mine);
  for (const char* ext : {".plist", ".json"}) {
    auto from = *foreign;
    from.replace_extension(ext);
    std::filesystem::copy_file(from, mine / from.filename());
  }
  facts.device.udid = fake_fixture::udid;
  facts.reason = "not-a-layout";
  const auto garbled = core::save_backup(data.path(), plist::Value("text"), facts);
  ASSERT_THAT(garbled, HasValue());

  const struct {
    const char* name;
    std::string id;
    std::string reason;
    std::string advice_start;
  } cases[] = {
      {"another phone's", core::backup_id_of(*foreign), "backup_not_for_device",
       "That backup belongs to another device (00008101-0000000000000000)."},
      {"no such backup", "20990101T000000Z-before-apply", "backup_unreadable", "The backup could not be read ("},
      {"not a layout", core::backup_id_of(*garbled), "backup_unreadable",
       "The backup could not be read (the icon state is neither a list nor a dictionary)."},
      {"an id that is a path", "../../elsewhere", "backup_unreadable", "The backup could not be read ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = drive(engine->restore(fake_fixture::listed(), c.id, std::nullopt));
    expect_nothing_sent(report);
    EXPECT_EQ(report.refusal->reason(), c.reason);
    EXPECT_THAT(report.advice, StartsWith(c.advice_start));
    EXPECT_EQ(names(report), (Steps{"lock", "pending_check", "read", "installed_check"})) << "no step of its own";
  }
}

TEST_F(EngineRefusal, StorageFailuresAtEachStep) {
  const struct {
    const char* name;
    StoreStep fault;
    const char* file;  // the file name the failing step touches
    std::string step;
  } cases[] = {
      {"the lock file", StoreStep::open_lock, "lock", "lock"},
      {"the marker cannot be read", StoreStep::read, "pending-write.json", "pending_check"},
      {"the backup cannot be saved", StoreStep::link, ".plist", "backup"},
      {"the marker cannot be made", StoreStep::link, "pending-write.json", "mark_pending"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(fake_fixture::small_phone());
    std::filesystem::remove_all(data.path() / "devices");
    const std::string plan = fingerprint();
    ScopedFaultHook hook([&](StoreStep step, const std::filesystem::path& path) -> std::optional<std::error_code> {
      const std::string name = path.filename().string();
      if (step == c.fault && (name == c.file || (std::string(c.file) == ".plist" && path.extension() == ".plist")))
        return std::make_error_code(std::errc::io_error);
      return std::nullopt;
    });
    const auto report = apply({move_to_dock("com.example.maps")}, plan);
    expect_nothing_sent(report);
    EXPECT_EQ(report.refusal->reason(), "storage");
    EXPECT_EQ(report.steps.back().name, c.step);
    EXPECT_FALSE(report.steps.back().ok);
    EXPECT_THAT(report.advice, StartsWith("Could not save Plinkora's records on this computer ("));
  }
}

TEST_F(EngineRefusal, AMarkerThatReachedTheDiskBeforeItsCreationFailedIsTakenBack) {
  // The folder flush after the marker's link fails: the marker is on disk
  // although creating it "failed". Nothing was sent, so the run must not
  // leave it behind to block every later write.
  const std::string plan = fingerprint();
  bool linked = false;
  auto hook = std::make_unique<ScopedFaultHook>(
      [&](StoreStep step, const std::filesystem::path& path) -> std::optional<std::error_code> {
        if (step == StoreStep::link && path.filename() == "pending-write.json") linked = true;
        if (step == StoreStep::sync_folder && linked) {
          linked = false;
          return std::make_error_code(std::errc::io_error);
        }
        return std::nullopt;
      });
  const auto report = apply({move_to_dock("com.example.maps")}, plan);
  hook.reset();
  expect_nothing_sent(report);
  EXPECT_EQ(report.steps.back().name, "mark_pending");
  EXPECT_EQ(report.refusal->reason(), "storage");
  EXPECT_EQ(report.advice, report.refusal->advice());
  EXPECT_FALSE(std::filesystem::exists(marker_path()));
  EXPECT_EQ(apply({move_to_dock("com.example.maps")}).outcome, Outcome::verified) << "later writes go on";
}

TEST_F(EngineRefusal, AMarkerThatCannotBeTakenBackIsReportedTruthfully) {
  const std::string plan = fingerprint();
  bool linked = false;
  ScopedFaultHook hook([&](StoreStep step, const std::filesystem::path& path) -> std::optional<std::error_code> {
    if (step == StoreStep::link && path.filename() == "pending-write.json") linked = true;
    if (linked && (step == StoreStep::sync_folder || step == StoreStep::remove))
      return std::make_error_code(std::errc::io_error);
    return std::nullopt;
  });
  const auto report = apply({move_to_dock("com.example.maps")}, plan);
  EXPECT_EQ(report.outcome, Outcome::refused);
  EXPECT_TRUE(state()->received.empty());
  EXPECT_TRUE(std::filesystem::exists(marker_path()));
  EXPECT_THAT(report.advice, HasSubstr("later writes to this phone are refused until the pending write is resolved"));
}

TEST_F(EngineRefusal, OutOfTimeKeepsTheBackup) {
  // The read took 12.5 s in all (the read limit is 10 s): an observer moves
  // the clock on as the read step is recorded.
  const std::string plan = fingerprint();
  engine->with_observer([this](const core::Step& step) {
    seen.push_back({step, clock.now()});
    if (step.name == "read") clock.advance(12500ms);
  });
  const auto report = apply({move_to_dock("com.example.maps")}, plan);
  expect_nothing_sent(report);
  EXPECT_EQ(report.refusal, std::optional(Refusal{Refusal::OutOfTime{12500}}));
  EXPECT_EQ(report.steps.back().name, "time_check");
  EXPECT_EQ(report.steps.back().detail,
            "12500 ms spent before writing; the write and its checks might not finish in time");
  EXPECT_EQ(files_in("backups"), 1u) << "the backup stays";
  EXPECT_TRUE(report.backup_id);
}

TEST_F(EngineRefusal, ASecondProcessWritingThePhoneIsToldBusyAtItsFirstStep) {
  core_test::HelperProcess holder({"lock", data.path().string(), fake_fixture::udid});
  ASSERT_EQ(holder.read_line(), std::optional<std::string>("locked"));
  const auto report = apply({move_to_dock("com.example.maps")});
  expect_nothing_sent(report);
  EXPECT_EQ(report.refusal, std::optional(Refusal{Refusal::Busy{}}));
  ASSERT_EQ(report.steps.size(), 1u);
  EXPECT_EQ(report.steps[0].name, "lock");
  EXPECT_FALSE(report.steps[0].ok);
  EXPECT_EQ(report.steps[0].detail, "another Plinkora process is writing to this device");
  EXPECT_EQ(report.advice,
            "Another Plinkora window or agent is writing to this phone. Wait for it to finish, then try again.");
  EXPECT_GE(report.total_ms, report.steps[0].ms);
  holder.close_input();
  EXPECT_EQ(holder.wait(), 0);
}

TEST_F(EngineRefusal, AWriteWhoseReadFindsTheMemoryHeldKeepsTheBusyText) {
  // A plain read that gives up on memory.lock says the memory was in use;
  // inside a write the read's refusal stays the write lock's text.
  const std::string plan = fingerprint();
  auto folder = core::device_folder(data.path(), fake_fixture::udid);
  ASSERT_THAT(folder, HasValue());
  auto held = base::lock_file(*folder / "memory.lock", base::LockWait::no_wait);
  ASSERT_THAT(held, HasValue());
  const auto report = apply({move_to_dock("com.example.maps")}, plan);
  expect_nothing_sent(report);
  EXPECT_EQ(report.refusal,
            std::optional(Refusal{Refusal::ReadFailed{"another Plinkora process is writing to this device"}}));
  EXPECT_EQ(report.steps.back().name, "read");
}

}  // namespace
