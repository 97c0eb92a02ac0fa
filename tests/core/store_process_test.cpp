// The store's guarantees between processes: the write lock, the marker that
// only one writer can create, and a write cut off before its rename.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "core/pending_write.h"
#include "core/store.h"
#include "tests/core/store_helper_process.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_folder.h"

namespace {

using core_test::HelperProcess;
using test_support::FailsWith;
using test_support::HasValue;
using test_support::read_file;
using test_support::TempFolder;
namespace fs = std::filesystem;

// Checks the lock in both directions, first with the helper as holder and then with this process.
// Waiting for the helper's line makes sure that the lock is really held before this process tries
// to take it.
TEST(StoreProcesses, LockHeldByAnotherProcessIsBusy) {
  TempFolder data;
  HelperProcess holder({"lock", data.path().string(), "u"});
  ASSERT_EQ(holder.read_line(), std::optional<std::string>("locked"));

  EXPECT_THAT(core::lock_device(data.path(), "u"), FailsWith("another Plinkora process is writing to this device"));
  // And the other way round: this process's lock keeps the helper out.
  holder.close_input();
  // The helper has to be gone before the next attempt, or its lock could still be in force.
  ASSERT_EQ(holder.wait(), 0);
  auto mine = core::lock_device(data.path(), "u");
  ASSERT_THAT(mine, HasValue());
  // The lock in mine lives to the end of the test, so the second helper meets it, reports busy and
  // exits with 1.
  HelperProcess second({"lock", data.path().string(), "u"});
  EXPECT_EQ(second.read_line(), std::optional<std::string>("busy"));
  EXPECT_EQ(second.wait(), 1);
}

TEST(StoreProcesses, LockOfAKilledProcessIsReleased) {
  TempFolder data;
  HelperProcess holder({"lock", data.path().string(), "u"});
  ASSERT_EQ(holder.read_line(), std::optional<std::string>("locked"));
  // SIGKILL cannot be caught, so no destructor runs in the helper and the release has to come from
  // the system. Waiting for the exit first keeps the next lock attempt from racing with it.
  holder.kill(SIGKILL);
  EXPECT_EQ(holder.wait(), 128 + SIGKILL);
  EXPECT_THAT(core::lock_device(data.path(), "u"), HasValue());
}

TEST(StoreProcesses, ExactlyOneOfRacingWritersCreatesTheMarker) {
  TempFolder data;
  constexpr int writers = 4;
  std::vector<std::unique_ptr<HelperProcess>> helpers;
  for (int i = 0; i < writers; ++i) {
    helpers.push_back(std::make_unique<HelperProcess>(
        std::vector<std::string>{"marker", data.path().string(), "u", "backup-" + std::to_string(i)}));
    // Each helper reports ready before any is told to go, so process start-up time does not decide
    // the race.
    ASSERT_EQ(helpers.back()->read_line(), std::optional<std::string>("ready"));
  }
  for (auto& h : helpers) h->write_line("go");
  int created = -1;
  int exists = 0;
  for (int i = 0; i < writers; ++i) {
    // Lines are read in index order, not finishing order. That is enough, because only the number
    // of winners and the winner's index matter.
    const auto line = helpers[i]->read_line();
    ASSERT_TRUE(line.has_value());
    if (*line == "created") {
      EXPECT_EQ(created, -1) << "two writers created the marker";
      created = i;
    } else {
      EXPECT_EQ(*line, "exists");
      ++exists;
    }
  }
  ASSERT_NE(created, -1);
  EXPECT_EQ(exists, writers - 1);
  // The marker on disk is the winner's, whole.
  auto marker = core::read_pending_write(data.path(), "u");
  ASSERT_THAT(marker, HasValue());
  ASSERT_TRUE(marker->has_value());
  // Each writer passes its own backup text, so this ties the file's content to the process that
  // claimed success. If helper 2 said created, the marker must hold backup-2.
  EXPECT_EQ((*marker)->backup, "backup-" + std::to_string(created));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(data / "devices" / "u")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"pending-write.json"});
}

TEST(StoreProcesses, WriteKilledBeforeTheRenameLeavesTheOldFile) {
  TempFolder data;
  const auto target = data / "pending-write.json";
  nlohmann::ordered_json old_record = nlohmann::ordered_json::object();
  old_record["text"] = "old";
  ASSERT_THAT(core::write_json(target, old_record), HasValue());
  const std::string old_bytes = read_file(target);

  HelperProcess writer({"crash-write", target.string(), "new"});
  // The line tells that the helper has reached its stopping point, with the new text written but
  // not yet renamed. Killing it earlier could leave no temporary file to look at.
  ASSERT_EQ(writer.read_line(), std::optional<std::string>("ready"));
  writer.kill(SIGKILL);
  EXPECT_EQ(writer.wait(), 128 + SIGKILL);

  EXPECT_EQ(read_file(target), old_bytes);
  // The flushed temporary file stays beside it, complete.
  std::vector<fs::path> leftovers;
  for (const auto& e : fs::directory_iterator(data.path()))
    if (e.path() != target) leftovers.push_back(e.path());
  ASSERT_EQ(leftovers.size(), 1u);
  const std::string name = leftovers[0].filename().string();
  // The name is the target's with a leading dot, then a part that differs between processes and so
  // is not compared, then a 0 and .tmp.
  EXPECT_TRUE(name.starts_with(".pending-write.json.") && name.ends_with(".0.tmp")) << name;
  EXPECT_EQ(read_file(leftovers[0]), "{\n  \"text\": \"new\"\n}");
}

}  // namespace
