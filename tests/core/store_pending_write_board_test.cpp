// The board against the file on disk: read once, then answered from memory
// until a notice says the file changed; read at every look-up without
// notices.
#include "core/pending_write_board.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "core/store_internal.h"
#include "tests/core/store_files.h"
#include "tests/core/store_helper_process.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using core::store_internal::ScopedFaultHook;
using core::store_internal::StoreStep;
using test_support::HasValue;
using test_support::TempFolder;
using test_support::write_text;

constexpr std::string_view udid = "00008030-001A2B3C4D5E802E";
// The phone's id again as a std::string, the key type of the counting maps.
const std::string phone(udid);

// Has the same values as sample_marker apart from the backup's role as plain text here; the kind
// is what varies, so a test can tell by it which version of the file the board has seen.
std::string marker_json(const std::string& kind) {
  return R"({"udid":"00008030-001A2B3C4D5E802E","started_at":"2026-03-01T09:30:00Z","kind":")" + kind +
         R"(","backup":"/b.plist","before":"aa","target":"bb"})";
}

core::PendingWrite sample_marker(std::string kind) {
  return {.udid = std::string(udid), .started_at = "2026-03-01T09:30:00Z", .kind = std::move(kind),
          .backup = "/b.plist", .before = "aa", .target = "bb"};
}

// "none", the marker's kind, or "error: " and the error's kind and text.
std::string answer(const core::StoreResult<std::optional<core::PendingWrite>>& r) {
  // The error's kind appears as its number, so two answers are equal only when both kind and text
  // agree.
  if (!r) return "error " + std::to_string(static_cast<int>(r.error().kind)) + ": " + r.error().text();
  return *r ? (*r)->kind : "none";
}

// Counts, per phone, the marker's reads and the device folder's creations,
// and can make the marker's reads fail.
class StoreSteps {
public:
  // The hook captures this, so the object must stay where it was made for as long as the hook is
  // installed.
  explicit StoreSteps(fs::path devices)
      : hook_([this, devices](StoreStep step, const fs::path& path) -> std::optional<std::error_code> {
          if (step == StoreStep::create_folder && path.parent_path() == devices)
            ++folder_creations[path.filename().string()];
          // For devices/<udid>/pending-write.json the parent folder's name is the udid and the
          // folder above it is devices. Reads at any other depth are let through uncounted.
          if (step != StoreStep::read || path.parent_path().parent_path() != devices) return std::nullopt;
          // Counted before the fault is applied, so a read that is made to fail counts too.
          ++reads[path.parent_path().filename().string()];
          if (fail_reads) return std::make_error_code(std::errc::io_error);
          return std::nullopt;
        }) {}

  std::map<std::string, int> reads;
  std::map<std::string, int> folder_creations;
  bool fail_reads = false;

private:
  // Declared after the maps and the flag, so they exist before the hook can run and outlive it
  // when the object is destroyed.
  ScopedFaultHook hook_;
};

class PendingWriteBoardTest : public ::testing::Test {
protected:
  fs::path folder() const { return data / "devices" / std::string(udid); }
  fs::path marker() const { return folder() / "pending-write.json"; }
  core::StoreResult<std::optional<core::PendingWrite>> look_up(core::PendingWriteBoard& board) const {
    return board.look_up(data.path(), udid);
  }
  // The file as another process would make it: whole, then linked into place.
  void link_in(const std::string& text) const {
    // The temporary file lies in the phone's own folder because a hard link cannot cross file
    // systems. The link fails if a marker is already there, so this serves only to create one.
    const fs::path temporary = folder() / ".other.tmp";
    write_text(temporary, text);
    ASSERT_EQ(::link(temporary.c_str(), marker().c_str()), 0);
    fs::remove(temporary);
  }
  // Unlike link_in, this replaces a marker that is already there, in one step.
  void rename_in(const std::string& text) const {
    const fs::path temporary = folder() / ".other.tmp";
    write_text(temporary, text);
    fs::rename(temporary, marker());
  }

  TempFolder data;
};

// Uses a real folder watch, so the tests with this board depend on the system's own notices.
core::PendingWriteBoard watched_board() {
  return core::PendingWriteBoard([] { return core::make_folder_watch("pending-write.json"); });
}

TEST_F(PendingWriteBoardTest, ReadsOnceAfterEachChangeByAnotherProcess) {
  core::PendingWriteBoard board = watched_board();
  StoreSteps steps(data / "devices");
  EXPECT_EQ(answer(look_up(board)), "none");
  EXPECT_EQ(answer(look_up(board)), "none");
  // Two look-ups cost one read, so the absence of a marker is remembered as well. The phone's
  // folder is created once, although there is no marker to put in it.
  EXPECT_EQ(steps.reads[phone], 1);
  EXPECT_EQ(steps.folder_creations[phone], 1);

  const struct {
    const char* name;
    std::function<void()> change;
    std::string answer;
    int reads;  // by the two look-ups that follow
  } cases[] = {
      {"created by a link, as the store does", [&] { link_in(marker_json("apply")); }, "apply", 1},
      {"replaced by a rename", [&] { rename_in(marker_json("ignored")); }, "ignored", 1},
      {"rewritten in place", [&] { write_text(marker(), marker_json("rollback")); }, "rollback", 1},
      {"another file in the folder", [&] { write_text(folder() / "memory.json", "{}"); }, "rollback", 0},
      {"renamed away", [&] { fs::rename(marker(), folder() / "kept.json"); }, "none", 1},
      {"renamed back", [&] { fs::rename(folder() / "kept.json", marker()); }, "rollback", 1},
      {"removed", [&] { fs::remove(marker()); }, "none", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    const int before = steps.reads[phone];
    EXPECT_EQ(answer(look_up(board)), c.answer);
    EXPECT_EQ(answer(look_up(board)), c.answer);
    // Of the two look-ups after a change, the first reads the file and the second answers from
    // memory, hence 1. A change to memory.json costs no read at all.
    EXPECT_EQ(steps.reads[phone] - before, c.reads);
  }
}

// Damaged text is a lasting answer that holds until the file changes, so it is remembered. A
// failed read may pass, so the next look-up must try again.
TEST_F(PendingWriteBoardTest, ADamagedMarkerIsKeptAndAFailedReadIsNot) {
  core::PendingWriteBoard board = watched_board();
  StoreSteps steps(data / "devices");
  ASSERT_EQ(answer(look_up(board)), "none");
  write_text(marker(), "{}");
  const std::string damaged = answer(core::read_pending_write(data.path(), udid));
  EXPECT_THAT(damaged, ::testing::HasSubstr("missing field `udid`"));
  // The direct read above went through the same hook and was counted, so the count starts again at
  // zero for the board's own look-ups.
  steps.reads[phone] = 0;
  EXPECT_EQ(answer(look_up(board)), damaged);
  EXPECT_EQ(answer(look_up(board)), damaged);
  EXPECT_EQ(steps.reads[phone], 1);

  rename_in(marker_json("apply"));
  steps.fail_reads = true;
  EXPECT_THAT(look_up(board), test_support::FailsWith(::testing::HasSubstr("Input/output error")));
  steps.fail_reads = false;
  // The file has not changed since the failed read, so no new notice prompts this look-up; it
  // succeeds only if the failure was not kept as the answer.
  EXPECT_EQ(answer(look_up(board)), "apply");
}

TEST_F(PendingWriteBoardTest, ItsOwnChangesAreAnsweredWithoutReading) {
  // The store functions below take no board as an argument, so this test looks at the shared one
  // instead of making its own.
  core::PendingWriteBoard& board = core::pending_write_board();
  StoreSteps steps(data / "devices");
  ASSERT_EQ(answer(look_up(board)), "none");
  steps.fail_reads = true;  // a read now would show as an error

  ASSERT_THAT(core::create_pending_write(data.path(), sample_marker("apply")), HasValue());
  EXPECT_THAT(look_up(board), HasValue(::testing::Optional(sample_marker("apply"))));
  ASSERT_THAT(core::write_pending_write(data.path(), sample_marker("ignored")), HasValue());
  EXPECT_THAT(look_up(board), HasValue(::testing::Optional(sample_marker("ignored"))));
  ASSERT_THAT(core::remove_pending_write(data.path(), udid), HasValue());
  EXPECT_EQ(answer(look_up(board)), "none");
  // The one read is that of the first look-up, made before reads began to fail.
  EXPECT_EQ(steps.reads[phone], 1);
}

TEST_F(PendingWriteBoardTest, AMarkerMadeByAnotherProcessIsSeenAtTheNextLookUp) {
  core::PendingWriteBoard board = watched_board();
  // This look-up leaves "none" in the board's memory before the helper acts; without it the later
  // look-up would be a first read and prove nothing about notices.
  ASSERT_EQ(answer(look_up(board)), "none");
  core_test::HelperProcess writer({"marker", data.path().string(), std::string(udid), "/theirs.plist"});
  ASSERT_EQ(writer.read_line(), std::optional<std::string>("ready"));
  writer.write_line("go");
  // The notice is queued before the helper's link returns, so before it
  // prints.
  ASSERT_EQ(writer.read_line(), std::optional<std::string>("created"));
  auto seen = look_up(board);
  ASSERT_THAT(seen, HasValue(::testing::Ne(std::nullopt)));
  EXPECT_EQ((*seen)->backup, "/theirs.plist");
  EXPECT_EQ(writer.wait(), 0);
}

// An inotify watch follows the folder itself and not its path, so a new folder under the old name
// is not covered by the old watch.
TEST_F(PendingWriteBoardTest, AFolderMadeAgainIsWatchedAgain) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> take_away;
  } cases[] = {
      {"removed", [](const fs::path& folder) { fs::remove_all(folder); }},
      {"moved away", [](const fs::path& folder) { fs::rename(folder, folder.parent_path() / "elsewhere"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::PendingWriteBoard board = watched_board();
    ASSERT_EQ(answer(look_up(board)), "none");
    c.take_away(folder());
    fs::create_directories(folder());
    link_in(marker_json("apply"));
    EXPECT_EQ(answer(look_up(board)), "apply");
    // A second change in the new folder shows that it is really watched: reading once because the
    // old folder went away would explain only the first answer.
    rename_in(marker_json("restore"));
    EXPECT_EQ(answer(look_up(board)), "restore");
    // Clears the phone's folder, and the "elsewhere" one that the second case leaves beside it, so
    // that each case starts with no marker.
    fs::remove_all(data / "devices");
  }
}

// Watches as a test scripts them.
struct Script {
  // Shared between the test and the watch: the board owns the watch, so the test keeps this to
  // steer it and to see which folders were added.
  bool refuse = false;
  std::vector<fs::path> added;
  core::FolderWatch::Changes next;
};

class ScriptedWatch final : public core::FolderWatch {
public:
  explicit ScriptedWatch(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  core::StoreResult<Id> add(const fs::path& folder) override {
    // inotify_add_watch's answer once the user's watch limit is reached.
    if (script_->refuse)
      return std::unexpected(core::StoreError::io(folder, std::make_error_code(std::errc::no_space_on_device)));
    script_->added.push_back(folder);
    // The id is the number of folders added so far, so ids run 1, 2, 3 in the order of the calls,
    // and the tests can name them in their notices.
    return static_cast<Id>(script_->added.size());
  }
  // Hands out the scripted changes once and leaves an empty set, so one notice is not reported
  // again at the next look-up.
  Changes take_changes() override { return std::exchange(script_->next, {}); }

private:
  std::shared_ptr<Script> script_;
};

core::PendingWriteBoard scripted_board(std::shared_ptr<Script> script) {
  return core::PendingWriteBoard([script] { return std::make_unique<ScriptedWatch>(script); });
}

// Covers both ways to be without notices: no watch can be made, or the watch refuses the folder.
// The file still changes between look-ups, so each must read it.
TEST_F(PendingWriteBoardTest, WithoutAWatchEveryLookUpReads) {
  const struct {
    const char* name;
    core::PendingWriteBoard::MakeWatch make_watch;
  } cases[] = {
      {"no notices",  // inotify_init1's answer once the user's instance limit is reached
       [] {
         return std::unexpected(core::StoreError::io("inotify", std::make_error_code(std::errc::too_many_files_open)));
       }},
      {"the folder refused (watch limit)", [] {
         auto script = std::make_shared<Script>();
         script->refuse = true;
         return std::make_unique<ScriptedWatch>(script);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::PendingWriteBoard board(c.make_watch);
    StoreSteps steps(data / "devices");
    EXPECT_EQ(answer(look_up(board)), "none");
    write_text(marker(), marker_json("apply"));
    EXPECT_EQ(answer(look_up(board)), "apply");
    fs::remove(marker());
    EXPECT_EQ(answer(look_up(board)), "none");
    // Three look-ups, three reads: nothing is answered from memory here.
    EXPECT_EQ(steps.reads[phone], 3);
  }
}

TEST_F(PendingWriteBoardTest, DroppedOrEndedNoticesMakeThePhonesReadAgain) {
  auto script = std::make_shared<Script>();
  core::PendingWriteBoard board = scripted_board(script);
  const std::string other = "other-phone";
  StoreSteps steps(data / "devices");
  const auto look_up_both = [&] {
    ASSERT_THAT(board.look_up(data.path(), udid), HasValue());
    ASSERT_THAT(board.look_up(data.path(), other), HasValue());
  };
  // Both phones are read and watched before the table starts, which fixes their ids and gives each
  // an entry in the counts.
  look_up_both();
  ASSERT_EQ(script->added.size(), 2u);  // watch 1 for the first phone, 2 for the other

  // Dropped notices could concern any folder, so both phones are read again, but their watches
  // still stand and none is added. A watch that ended concerns one phone, which is read again and
  // watched anew. That case comes last because the new watch gets id 3, after which 2 no longer
  // stands for the other phone.
  const struct {
    const char* name;
    core::FolderWatch::Changes changes;
    int first_reads;  // by two look-ups of each phone
    int other_reads;
    std::size_t watches_added;
  } cases[] = {
      {"no notice", {}, 0, 0, 0},
      {"a change in the first phone's folder", {.changed = {1}}, 1, 0, 0},
      {"dropped notices", {.all = true}, 1, 1, 0},
      {"the other folder's watch ended", {.lost = {2}}, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t added = script->added.size();
    const auto before = steps.reads;
    script->next = c.changes;
    look_up_both();
    // The second round finds no notice and must answer from memory, so a count of 1 covers both
    // rounds.
    look_up_both();
    EXPECT_EQ(steps.reads[phone] - before.at(phone), c.first_reads);
    EXPECT_EQ(steps.reads[other] - before.at(other), c.other_reads);
    EXPECT_EQ(script->added.size() - added, c.watches_added);
  }
}

}  // namespace
