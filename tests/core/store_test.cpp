/*
 * Tests the store on disk: where its root folder lies, how device names become folder names, how a
 * device is locked, and how a JSON file is replaced. The tests call the core functions on a
 * temporary folder and then inspect names, contents and permission bits. Root folder tests change
 * environment variables of the whole process, so they hold a guard that restores them. Fault tests
 * install a hook that is asked at each store step and can make that step fail, which shows what a
 * failure reports and leaves behind.
 */
#include "core/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/store_internal.h"
#include "tests/core/store_files.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_folder.h"

namespace {

using core::store_internal::ScopedFaultHook;
using core::store_internal::StoreStep;
using test_support::FailsWith;
using test_support::HasValue;
using test_support::mode_of;
using test_support::names_in;
using test_support::read_file;
using test_support::TempFolder;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Builds an object with the single member text, so the expected file contents can be written out
// in full.
nlohmann::ordered_json record(std::string text) {
  nlohmann::ordered_json r = nlohmann::ordered_json::object();
  r["text"] = std::move(text);
  return r;
}

// Sets HOME (and the XDG base folders) for one test and puts the old
// values back.
class HomeGuard {
public:
  HomeGuard() {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      const char* value = std::getenv(name);
      // The value is copied because a later setenv may invalidate the pointer from getenv. Null is
      // kept apart from an empty string, so that an unset variable can be unset again.
      old_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~HomeGuard() {
    for (const auto& [name, value] : old_)
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
  }

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> old_;
};

TEST(StoreRoot, FollowsHome) {
  // Has to come before the first setenv, since it saves the values it finds when constructed.
  HomeGuard guard;
  ::setenv("HOME", "/Users/ada", 1);
#ifdef __APPLE__
  EXPECT_EQ(core::store_root(), fs::path("/Users/ada/Library/Application Support/Plinkora"));
  // On this platform the cache shares the store's folder; in the other branch the two are
  // separate.
  EXPECT_EQ(core::cache_root(), core::store_root());
#else
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(core::store_root(), fs::path("/Users/ada/.local/share/plinkora"));
  EXPECT_EQ(core::cache_root(), fs::path("/Users/ada/.cache/plinkora"));
#endif
  ::setenv("HOME", "", 1);
  // An empty HOME counts as unset: the result is no root at all, not a path relative to the
  // current folder.
  EXPECT_EQ(core::store_root(), std::nullopt);
  ::unsetenv("HOME");
  EXPECT_EQ(core::store_root(), std::nullopt);
}

#ifndef __APPLE__
// The folder an earlier version used on Linux, the macOS path, moves into
// the XDG data folder once.
class EarlierStoreRoot : public ::testing::Test {
protected:
  // Runs after the members are built, so guard_ already holds the real values when the variables
  // change here. With both XDG variables unset, the paths follow from HOME alone.
  void SetUp() override {
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CACHE_HOME");
  }
  void put(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so the text is flushed and the file closed at the end of this
    // statement, before a test goes on to move it.
    std::ofstream(file) << text;
  }
  std::string read(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Member order matters. The guard comes first to save the environment, and each path below is
  // built from members declared above it. Destruction runs in reverse, so the folder goes before
  // the variables are restored.
  HomeGuard guard_;
  test_support::TempFolder folder_;
  const fs::path home_ = folder_.path();
  const fs::path earlier_ = home_ / "Library/Application Support/Plinkora";
  const fs::path xdg_ = home_ / ".local/share/plinkora";
};

TEST_F(EarlierStoreRoot, MovesOnceWithEverythingInIt) {
  put(earlier_ / "wifi" / "P1.plist", "record");
  put(earlier_ / "devices" / "P1" / "backups" / "b.plist", "backup");
  const auto root = core::open_store_root();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->path, xdg_);
  EXPECT_EQ(root->moved_from, earlier_);
  // The flag is false here because the data now lies at the new path; it is true only where the
  // earlier folder is used as it stands.
  EXPECT_FALSE(root->in_place);
  EXPECT_EQ(read(xdg_ / "wifi" / "P1.plist"), "record");
  EXPECT_EQ(read(xdg_ / "devices" / "P1" / "backups" / "b.plist"), "backup");
  // The emptied folders above it go too.
  EXPECT_FALSE(fs::exists(home_ / "Library"));

  // A later run finds the new folder and moves nothing, even when an
  // earlier folder has come back.
  put(earlier_ / "wifi" / "P2.plist", "other");
  const auto again = core::open_store_root();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->path, xdg_);
  EXPECT_EQ(again->moved_from, std::nullopt);
  EXPECT_FALSE(fs::exists(xdg_ / "wifi" / "P2.plist"));
  EXPECT_TRUE(fs::exists(earlier_ / "wifi" / "P2.plist"));
}

TEST_F(EarlierStoreRoot, LeavesOtherFilesInLibraryAlone) {
  put(earlier_ / "wifi-changes.json", "{}");
  put(home_ / "Library" / "kept.txt", "mine");
  const auto root = core::open_store_root();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->moved_from, earlier_);
  EXPECT_EQ(read(xdg_ / "wifi-changes.json"), "{}");
  EXPECT_EQ(read(home_ / "Library" / "kept.txt"), "mine");
  // Clean-up of emptied parents stops at the first one that still holds something: Application
  // Support goes, while Library stays because of kept.txt.
  EXPECT_FALSE(fs::exists(home_ / "Library" / "Application Support"));
}

TEST_F(EarlierStoreRoot, NothingEarlierNothingMoved) {
  const auto root = core::open_store_root();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->path, xdg_);
  EXPECT_EQ(root->moved_from, std::nullopt);
  EXPECT_FALSE(root->in_place);
  EXPECT_FALSE(fs::exists(xdg_));  // made only when something is kept
}

TEST_F(EarlierStoreRoot, ReadInPlaceWhenItCannotBeMoved) {
  put(earlier_ / "wifi" / "P1.plist", "record");
  // A regular file where a parent folder is needed blocks the move whatever the user's permissions
  // are, so the test also holds when run as root.
  put(home_ / ".local" / "share", "a file where the folder should be");
  const auto root = core::open_store_root();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->path, earlier_);
  EXPECT_TRUE(root->in_place);
  EXPECT_EQ(read(earlier_ / "wifi" / "P1.plist"), "record");
}

TEST_F(EarlierStoreRoot, FollowsXdgDataHome) {
  put(earlier_ / "wifi-changes.json", "{}");
  ::setenv("XDG_DATA_HOME", (home_ / "elsewhere").c_str(), 1);
  const auto root = core::open_store_root();
  ASSERT_TRUE(root);
  // The variable names the base folder only; the store still adds its own plinkora folder below
  // it.
  EXPECT_EQ(root->path, home_ / "elsewhere" / "plinkora");
  EXPECT_EQ(read(home_ / "elsewhere" / "plinkora" / "wifi-changes.json"), "{}");
}
#endif

TEST(FileSafeUdid, Names) {
  // Letters, digits, hyphens and underscores stay, and the other characters shown each become one
  // underscore. The count goes by UTF-8 character, not byte: the six bytes of the two CJK
  // characters give two underscores, and an invalid byte gives one. An empty name becomes an
  // underscore, so it still has a folder of its own. The mapping is not unique, as x.y and x_y
  // share a folder.
  const struct {
    const char* name;
    std::string udid;
    std::string folder;
  } cases[] = {
      {"real udid", "00008030-001A2B3C4D5E802E", "00008030-001A2B3C4D5E802E"},
      {"colon, slash and dot", "a:b/c.d", "a_b_c_d"},
      {"dot shares with underscore", "x_y", "x_y"},
      {"dot", "x.y", "x_y"},
      {"parent folder", "..", "__"},
      {"one accented letter", "\xC3\xA9", "_"},
      {"two CJK characters", "\xE6\x97\xA5\xE6\x9C\xAC", "__"},
      {"an emoji", "a\xF0\x9F\x98\x80z", "a_z"},
      {"a stray byte", "\xFF", "_"},
      {"empty", "", "_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::file_safe_udid(c.udid), c.folder);
  }
}

TEST(DeviceFolder, IsCreatedPrivate) {
  TempFolder data;
  auto folder = core::device_folder(data.path(), "a:b");
  ASSERT_THAT(folder, HasValue());
  EXPECT_EQ(*folder, data / "devices" / "a_b");
  EXPECT_TRUE(fs::is_directory(*folder));
  EXPECT_EQ(mode_of(*folder), 0700u);
  // The parent is created on the same call and must be as private as the device folder itself.
  EXPECT_EQ(mode_of(data / "devices"), 0700u);
}

TEST(DeviceFolder, FileInTheWayIsIoWithTheFolder) {
  TempFolder data;
  { std::ofstream(data / "devices") << "x"; }
  // The obstacle is the file named devices, but the error names the full device folder that was
  // asked for.
  EXPECT_THAT(core::device_folder(data.path(), "u"),
              FailsWith((data / "devices" / "u").string() + ": Not a directory"));
}

TEST(DeviceLock, SecondLockIsBusyUntilTheFirstIsDropped) {
  TempFolder data;
  {
    auto first = core::lock_device(data.path(), "u");
    ASSERT_THAT(first, HasValue());
    // Both attempts come from one process, so the lock must also exclude a second holder inside
    // it. Classic fcntl record locks would not do that, as they belong to the process as a whole.
    auto second = core::lock_device(data.path(), "u");
    EXPECT_THAT(second, FailsWith("another Plinkora process is writing to this device"));
    EXPECT_EQ(second.error().kind, core::StoreError::Kind::busy);
    // Another phone has its own lock.
    EXPECT_THAT(core::lock_device(data.path(), "v"), HasValue());
  }
  EXPECT_THAT(core::lock_device(data.path(), "u"), HasValue());
  const auto lock_file = data / "devices" / "u" / "lock";
  // The file remains after the lock is dropped, so its existence says nothing about whether the
  // device is locked. It is empty and readable by its owner only.
  EXPECT_TRUE(fs::exists(lock_file));
  EXPECT_EQ(fs::file_size(lock_file), 0u);
  EXPECT_EQ(mode_of(lock_file), 0600u);
}

// A run killed inside a backup or marker write leaves its temporary file;
// the next run that takes the lock removes it once it is clearly stale, and
// nothing that is not one of the store's own.
TEST(DeviceLock, TakingTheLockRemovesTheStoresOwnStaleTemporaryFiles) {
  TempFolder data;
  const std::string udid = "00008030-001A2B3C4D5E802E";
  auto folder = core::device_folder(data.path(), udid);
  ASSERT_THAT(folder, HasValue());
  // Taking a device folder does not promise this subfolder, and the rows below need it.
  std::filesystem::create_directories(*folder / "backups");
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
  // Removal needs both age and the exact shape: a leading dot, the target name, a numeric pid, a
  // number and .tmp. Thus .pending-write.json.4242.7.tmp goes when old, but .memory.json.x.1.tmp
  // stays at any age, and a fresh file of the right shape stays because its writer may still be
  // running.
  const struct {
    const char* name;
    const char* path;
    bool stale;
    bool removed;
  } cases[] = {
      {"a marker's temporary file", ".pending-write.json.4242.7.tmp", true, true},
      {"a backup's temporary file", "backups/.20260301T093000Z-before-apply.plist.4242.1.tmp", true, true},
      {"a sidecar's temporary file", "backups/.20260301T093000Z-before-apply.json.4242.2.tmp", true, true},
      {"a fresh one, perhaps another process's write", ".memory.json.4243.1.tmp", false, false},
      {"a hidden file of another shape", ".pending-write.json.tmp", true, false},
      {"a name without the leading dot", "pending-write.json.4242.7.tmp", true, false},
      {"a pid that is not a number", ".memory.json.x.1.tmp", true, false},
  };
  for (const auto& c : cases) {
    const auto path = *folder / c.path;
    // The stream must be closed before the time is set back, because a later flush would give the
    // file a current time again.
    std::ofstream(path) << "partial";
    if (c.stale) std::filesystem::last_write_time(path, old);
  }
  {
    // A single lock has to deal with all the files, so they are created before it and checked in a
    // separate loop after it.
    auto lock = core::lock_device(data.path(), udid);
    ASSERT_THAT(lock, HasValue());
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::filesystem::exists(*folder / c.path), !c.removed);
  }
}

TEST(WriteJson, ReplacesTheFileWhole) {
  TempFolder data;
  const auto target = data / "memory.json";
  // The first text is longer on purpose: writing the second over it in place without truncating
  // would leave a tail of old bytes.
  ASSERT_THAT(core::write_json(target, record("a much longer first text")), HasValue());
  ASSERT_THAT(core::write_json(target, record("b")), HasValue());
  EXPECT_EQ(read_file(target), "{\n  \"text\": \"b\"\n}");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(data.path()), std::vector<std::string>{"memory.json"});
}

TEST(StoreErrorText, Variants) {
  // Busy and pending errors carry no path, while io and format errors put the path and a colon
  // before the reason.
  EXPECT_EQ(core::StoreError::busy().text(), "another Plinkora process is writing to this device");
  EXPECT_EQ(core::StoreError::pending_exists().text(), "a pending write is already recorded for this device");
  EXPECT_EQ(core::StoreError::io("/d/lock", std::make_error_code(std::errc::permission_denied)).text(),
            "/d/lock: Permission denied");
  EXPECT_EQ(core::StoreError::format("/d/memory.json", "missing field `udid`").text(),
            "/d/memory.json: missing field `udid`");
}

// The system's failures at each step, injected: the text must name the file
// the step touched, and nothing half-written may stay behind.
TEST(StoreFaults, EachStepReportsItsPathAndCleansUp) {
  const auto denied = std::make_error_code(std::errc::permission_denied);
  const auto io_error = std::make_error_code(std::errc::io_error);
  enum class Op { lock, write_json };
  // Says which path the error text must name. A failed rename names the target, but failures while
  // creating, writing or flushing name the temporary file.
  enum class Names { target, temporary, folder, lock_file, device_folder };
  const struct {
    const char* name;
    Op op;
    StoreStep step;
    std::error_code error;
    Names names;
    // True only for the folder flush, which comes after the rename: the call reports an error
    // although the new content is already in place.
    bool new_file_in_place;
  } cases[] = {
      {"device folder", Op::lock, StoreStep::create_folder, denied, Names::device_folder, false},
      {"lock file", Op::lock, StoreStep::open_lock, denied, Names::lock_file, false},
      {"temporary file created", Op::write_json, StoreStep::create_temporary, denied, Names::temporary, false},
      {"temporary file written", Op::write_json, StoreStep::write_temporary, io_error, Names::temporary, false},
      {"temporary file flushed", Op::write_json, StoreStep::flush_temporary, io_error, Names::temporary, false},
      {"rename", Op::write_json, StoreStep::rename, denied, Names::target, false},
      {"folder flushed", Op::write_json, StoreStep::sync_folder, io_error, Names::folder, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder data;
    const auto device = data / "devices" / "u";
    const auto target = data / "state.json";
    // The old file must be written before the hook is installed, or the injected failure would hit
    // this write too.
    ASSERT_THAT(core::write_json(target, record("old")), HasValue());

    // The hook lasts for one round of the loop, so a row's failure does not leak into the next. It
    // captures the row by reference, which is valid because the row outlives it.
    ScopedFaultHook hook([&](StoreStep step, const fs::path&) -> std::optional<std::error_code> {
      if (step == c.step) return c.error;
      return std::nullopt;
    });
    std::string text;
    if (c.op == Op::lock) {
      auto r = core::lock_device(data.path(), "u");
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, core::StoreError::Kind::io);
      text = r.error().text();
    } else {
      auto r = core::write_json(target, record("new"));
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, core::StoreError::Kind::io);
      text = r.error().text();
    }
    const std::string suffix = ": " + c.error.message();
    switch (c.names) {
      case Names::target: EXPECT_EQ(text, target.string() + suffix); break;
      case Names::folder: EXPECT_EQ(text, data.path().string() + suffix); break;
      case Names::lock_file: EXPECT_EQ(text, (device / "lock").string() + suffix); break;
      case Names::device_folder: EXPECT_EQ(text, device.string() + suffix); break;
      // The middle of a temporary name varies, so only its start, .state.json., and its end, .tmp
      // with the error message, are compared.
      case Names::temporary:
        EXPECT_THAT(text, StartsWith((data / ".state.json.").string()));
        EXPECT_TRUE(text.ends_with(".tmp" + suffix)) << text;
        break;
    }
    if (c.op == Op::write_json) {
      // With the rename row the file must still read old; with the folder flush row it must read
      // new. In neither case may a mixture or a temporary file remain.
      EXPECT_EQ(read_file(target), c.new_file_in_place ? "{\n  \"text\": \"new\"\n}" : "{\n  \"text\": \"old\"\n}");
      std::vector<std::string> expected = {"state.json"};
      EXPECT_EQ(names_in(data.path()), expected);
    }
  }
}

TEST(Store, AnUnflushedFolderCoversOnlyItsOwnTree) {
  TempFolder data;
  const auto demo = data / "demo";
  {
    // The exemption lasts as long as this object. It is set up before the folder exists, so it
    // goes by path and not by what is on disk.
    const core::UnflushedDataFolder unflushed(demo);
    // Paths must be compared by whole components. As plain text, demo2/memory.json also starts
    // with demo, yet it is a different tree and keeps its flushes.
    const struct {
      const char* name;
      std::filesystem::path path;
      bool skipped;
    } cases[] = {
        {"the folder", demo, true},
        {"a file deep inside", demo / "devices" / "u" / "memory.json", true},
        {"a sibling that shares its name's start", data / "demo2" / "memory.json", false},
        {"its parent", data.path(), false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(core::store_flushes_skipped(c.path), c.skipped);
    }
    // The same steps and the same file, only without the flushes.
    std::filesystem::create_directories(demo);
    ASSERT_THAT(core::write_json(demo / "state.json", record("new")), HasValue());
    EXPECT_EQ(read_file(demo / "state.json"), "{\n  \"text\": \"new\"\n}");
    EXPECT_EQ(names_in(demo), std::vector<std::string>{"state.json"});
  }
  // The same tree is asked about again after the scope has ended, which shows that the exemption
  // was withdrawn with the object.
  EXPECT_FALSE(core::store_flushes_skipped(demo / "state.json"));
}

}  // namespace
