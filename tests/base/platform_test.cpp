/*
 * Exercises the operating system layer against real files, processes and environment variables:
 * private files, atomic writes, locks, folder lookup, random bytes and bounded reading. File tests
 * work in a temporary folder of their own and check modes and contents on disk, not just return
 * values. The umask and the environment belong to the whole process, so tests that change them put
 * them back. Failures are compared with portable error conditions, which lets the same
 * expectations hold on each platform.
 */
#include "base/platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include "base/text.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::HasValue;
using ::testing::StartsWith;

// The mask keeps the nine permission bits and drops the file type. If stat fails, the test is
// marked as failed and the zeroed struct gives 0.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST(Platform, PrivateFilesAndFolders) {
  test_support::TempFolder tmp;
  // With a umask of 0 nothing is masked out, so the modes checked below can only come from the
  // functions themselves. It is restored before the first ASSERT, which could leave the test
  // early.
  const ::mode_t old = ::umask(0);
  auto folder = base::create_private_folders(tmp / "a" / "b");
  auto file = base::create_private_file(tmp / "a" / "b" / "f");
  ::umask(old);
  ASSERT_THAT(folder, HasValue());
  ASSERT_THAT(file, HasValue());
  // The parent folder made on the way must be as private as the last one.
  EXPECT_EQ(mode_of(tmp / "a"), 0700u);
  EXPECT_EQ(mode_of(tmp / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(tmp / "a" / "b" / "f"), 0600u);
  // Creating is refused when the file is already there, so a caller never gets hold of a file that
  // someone else made.
  EXPECT_EQ(base::create_private_file(tmp / "a" / "b" / "f").error(), std::errc::file_exists);
  EXPECT_EQ(base::create_private_folders(tmp / "a" / "b" / "f" / "g").error(), std::errc::not_a_directory);
}

TEST(Platform, LinkNeverReplaces) {
  test_support::TempFolder tmp;
  ASSERT_THAT(base::create_private_file(tmp / "one"), HasValue());
  ASSERT_THAT(base::create_private_file(tmp / "two"), HasValue());
  // Linking to a free name works; linking onto an existing file reports file_exists, unlike a
  // rename, which would replace it.
  EXPECT_THAT(base::link_without_replace(tmp / "one", tmp / "three"), HasValue());
  EXPECT_EQ(base::link_without_replace(tmp / "one", tmp / "two").error(), std::errc::file_exists);
  EXPECT_THAT(base::sync_folder(tmp.path()), HasValue());
}

// atomic_write returns the path of a flushed temporary file beside the target and does not create
// the target itself; putting the file in place is a separate step. The name is made of a dot, the
// target's name, the process id, a counter and ".tmp".
TEST(AtomicWrite, NamesTheTemporaryFileAndFlushesIt) {
  test_support::TempFolder data;
  const auto target = data / "pending-write.json";
  auto first = base::atomic_write(target, "one");
  auto second = base::atomic_write(target, "two");
  ASSERT_THAT(first, HasValue());
  ASSERT_THAT(second, HasValue());
  const std::string prefix = ".pending-write.json." + std::to_string(::getpid()) + ".";
  const std::string first_name = first->filename().string();
  const std::string second_name = second->filename().string();
  ASSERT_THAT(first_name, StartsWith(prefix));
  ASSERT_THAT(second_name, StartsWith(prefix));
  EXPECT_TRUE(first_name.ends_with(".tmp"));
  const auto counter = [&](const std::string& name) {
    // The 4 is the length of ".tmp"; what is left between the prefix and that ending is the
    // counter.
    return std::stoull(name.substr(prefix.size(), name.size() - prefix.size() - 4));
  };
  // Two calls in a row differ by exactly one, which holds as long as no other thread writes in
  // between.
  EXPECT_EQ(counter(second_name), counter(first_name) + 1);
  EXPECT_EQ(first->parent_path(), data.path());
  EXPECT_EQ(test_support::read_file(*first), "one");
  EXPECT_EQ(mode_of(*first), 0600u);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(AtomicWrite, TemporaryNamesNeverRepeatAcrossThreads) {
  test_support::TempFolder data;
  constexpr int threads = 8;
  constexpr int writes = 40;
  // Sized before the threads start, and each thread appends to its own entry alone, so no lock is
  // needed.
  std::vector<std::vector<std::filesystem::path>> made(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    workers.emplace_back([&, t] {
      for (int i = 0; i < writes; ++i) {
        auto path = base::atomic_write(data / "memory.json", std::to_string(t) + "/" + std::to_string(i));
        // A failed write is simply not recorded; the size check after the join then reports it.
        if (path) made[t].push_back(*path);
      }
    });
  }
  for (auto& w : workers) w.join();
  std::set<std::filesystem::path> distinct;
  for (int t = 0; t < threads; ++t) {
    ASSERT_EQ(made[t].size(), static_cast<std::size_t>(writes));
    for (int i = 0; i < writes; ++i) {
      // Entry i of a thread is its write number i, because the check above has ruled out gaps. Had
      // two threads shared a name, one content would have overwritten the other.
      EXPECT_EQ(test_support::read_file(made[t][i]), std::to_string(t) + "/" + std::to_string(i));
      distinct.insert(made[t][i]);
    }
  }
  // 8 threads with 40 writes each must give 320 different paths.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(threads * writes));
}

TEST(AtomicWrite, AFailedStepNamesTheTemporaryFileAndLeavesNothing) {
  const base::AtomicWriteStep steps[] = {base::AtomicWriteStep::create, base::AtomicWriteStep::write,
                                         base::AtomicWriteStep::flush};
  for (const auto failing : steps) {
    SCOPED_TRACE(static_cast<int>(failing));
    test_support::TempFolder data;
    const auto io_error = std::make_error_code(std::errc::io_error);
    std::filesystem::path asked;
    auto r = base::atomic_write(data / "state.json", "new",
                                [&](base::AtomicWriteStep step, const std::filesystem::path& temporary) {
                                  // Remembers the path most recently passed in, which is the one
                                  // in use when the chosen step fails, to compare with the path in
                                  // the error.
                                  asked = temporary;
                                  // An error returned here makes the step fail with it; nullopt
                                  // lets the step go ahead.
                                  return step == failing ? std::optional(io_error) : std::nullopt;
                                });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().error, io_error);
    EXPECT_EQ(r.error().temporary, asked);
    EXPECT_THAT(r.error().temporary.filename().string(), ::testing::StartsWith(".state.json."));
    // An empty folder means that neither the temporary file nor the target is left, also when the
    // failure comes after the file was created.
    EXPECT_TRUE(std::filesystem::is_empty(data.path()));
  }
}

TEST(Platform, LockIsExclusiveAcrossProcesses) {
  test_support::TempFolder tmp;
  const auto path = tmp / "lock";
  auto held = base::lock_file(path, base::LockWait::no_wait);
  ASSERT_THAT(held, HasValue());
  // The child tries the lock from a separate process and reports through its exit status: 0 if it
  // was refused because the lock is held, 1 for anything else. It leaves with _exit, so it runs
  // none of the parent's destructors and does not remove the shared temporary folder.
  const pid_t child = ::fork();
  if (child == 0) {
    auto second = base::lock_file(path, base::LockWait::no_wait);
    ::_exit(!second && base::is_lock_held(second.error()) ? 0 : 1);
  }
  int status = 0;
  // Once the child is gone, so is the copy of the lock's descriptor that it inherited, and only
  // the parent's close decides whether the lock is free.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child took a held lock";

  // Closing releases the lock, and value() throws if the close failed. Taking it again shows that
  // the file left behind does not count as a lock.
  held->close().value();
  EXPECT_THAT(base::lock_file(path, base::LockWait::no_wait), HasValue());
}

TEST(Platform, TemporaryFolderTakesOnlyAnExistingAbsoluteTmpdir) {
  const char* old = std::getenv("TMPDIR");
  // Copied because a later setenv may invalidate the pointer from getenv. After this, old merely
  // tells whether the variable was set at all.
  const std::string saved = old ? old : "";
  test_support::TempFolder scratch;
  const auto file = scratch / "file";
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  const struct {
    const char* name;
    // nullopt removes the variable and "" sets it to nothing; they are separate cases that both
    // fall back to /tmp.
    std::optional<std::string> tmpdir;
    std::filesystem::path expected;
  } cases[] = {
      {"an existing folder", scratch.path().string(), scratch.path()},
      {"unset", std::nullopt, "/tmp"},
      {"empty", "", "/tmp"},
      {"missing", (scratch / "missing").string(), "/tmp"},
      {"relative", "rel", "/tmp"},
      {"a file", file.string(), "/tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tmpdir)
      ::setenv("TMPDIR", c.tmpdir->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    EXPECT_EQ(base::temporary_folder(), c.expected);
  }
  if (old) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
  // Looking up a missing folder must not create it.
  EXPECT_FALSE(std::filesystem::exists(scratch / "missing"));
}

// Sets variables for one test and puts the old values back.
class EnvGuard {
public:
  // Takes copies of the current values, with nullopt for a variable that was not set, so the
  // destructor can tell "unset" from "empty".
  explicit EnvGuard(std::vector<std::string> names) {
    for (std::string& name : names) {
      const char* value = std::getenv(name.c_str());
      saved_.emplace_back(std::move(name), value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  // Also runs when an ASSERT ends the test early, so later tests in the process see the old
  // environment.
  ~EnvGuard() {
    for (const auto& [name, value] : saved_)
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
  }
  // Does not record the old value; a name is put back only if it was given to the guard's
  // constructor.
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Outside the Mac, an XDG variable counts if it is an absolute path; empty and relative ones fall
// back to the folder under home. An empty HOME is treated like none. Without a home the data
// variable decides: if it is set, the cache falls back to the data folder unless it has its own
// variable, and if it is not set there are no folders at all, even with a cache variable.
TEST(Platform, ProgramFoldersFollowThePlatformsRules) {
  const EnvGuard guard({"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"});
  using Opt = std::optional<std::string>;
  using Path = std::filesystem::path;
  const struct {
    const char* name;
    Opt home, data_home, cache_home;
    std::optional<Path> data, cache;
  } cases[] = {
#ifdef __APPLE__
      {"home", "/Users/ada", std::nullopt, std::nullopt, "/Users/ada/Library/Application Support/Plinkora",
       "/Users/ada/Library/Application Support/Plinkora"},
      {"XDG is not the Mac's", "/Users/ada", "/x/data", "/x/cache", "/Users/ada/Library/Application Support/Plinkora",
       "/Users/ada/Library/Application Support/Plinkora"},
      {"no home", std::nullopt, "/x/data", std::nullopt, std::nullopt, std::nullopt},
#else
      {"defaults under home", "/home/ada", std::nullopt, std::nullopt, "/home/ada/.local/share/plinkora",
       "/home/ada/.cache/plinkora"},
      {"both variables", "/home/ada", "/x/data", "/x/cache", "/x/data/plinkora", "/x/cache/plinkora"},
      {"empty variables", "/home/ada", "", "", "/home/ada/.local/share/plinkora", "/home/ada/.cache/plinkora"},
      {"relative variables", "/home/ada", "data", "cache", "/home/ada/.local/share/plinkora",
       "/home/ada/.cache/plinkora"},
      {"no home, data variable", std::nullopt, "/x/data", std::nullopt, "/x/data/plinkora", "/x/data/plinkora"},
      {"no home, both variables", "", "/x/data", "/x/cache", "/x/data/plinkora", "/x/cache/plinkora"},
      {"no home, no variable", std::nullopt, std::nullopt, "/x/cache", std::nullopt, std::nullopt},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row sets or removes all three variables, so nothing carries over from the row before.
    EnvGuard::set("HOME", c.home);
    EnvGuard::set("XDG_DATA_HOME", c.data_home);
    EnvGuard::set("XDG_CACHE_HOME", c.cache_home);
    // The two spellings serve the two layouts: the capitalised one names the folder under
    // Application Support, the lower-case one those under the XDG paths.
    const std::optional<base::ProgramFolders> folders = base::program_folders("Plinkora", "plinkora");
    // Once both sides agree, the continue below leaves out the rows that expect nothing, so the
    // expected paths can be dereferenced.
    ASSERT_EQ(folders.has_value(), c.data.has_value());
    if (!folders) continue;
    EXPECT_EQ(folders->data, *c.data);
    EXPECT_EQ(folders->cache, *c.cache);
#ifdef __APPLE__
    EXPECT_EQ(folders->earlier_data, std::nullopt);
#else
    // The earlier folder depends on home alone: the XDG variables do not move it, and without a
    // home there is none.
    if (c.home && !c.home->empty())
      EXPECT_EQ(folders->earlier_data, Path(*c.home) / "Library/Application Support/Plinkora");
    else
      EXPECT_EQ(folders->earlier_data, std::nullopt);
#endif
  }
}

// Two random fills of 1000 bytes would match by chance once in 2 to the power of 8000, so equal
// buffers mean that the bytes are not random.
TEST(Platform, RandomBytesBeyondOneChunk) {
  std::vector<std::uint8_t> a(1000), b(1000);
  ASSERT_THAT(base::random_bytes(a), HasValue());
  ASSERT_THAT(base::random_bytes(b), HasValue());
  EXPECT_NE(a, b);
}

TEST(Platform, ReadWholeFile) {
  test_support::TempFolder tmp;
  // Beyond one read's chunk, with NUL and high bytes, so no chunk seam or
  // string conversion may lose a byte.
  std::string big;
  // 7 and 256 have no common factor, so each run of 256 bytes holds every byte value once,
  // starting 0, 7, 14.
  for (int i = 0; i < 40000; ++i) big.push_back(static_cast<char>(i * 7 % 256));
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"short", "{\"a\":1}\n"},
      {"beyond one chunk", big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = tmp / c.name;
    {
      auto fd = base::create_private_file(path);
      ASSERT_THAT(fd, HasValue());
      ASSERT_THAT(base::write_all(fd->get(), base::as_bytes(c.bytes)), HasValue());
    }
    auto read = base::read_whole_file(path);
    ASSERT_THAT(read, HasValue());
    // The size is compared first because it reads well in a failure; the contents are compared
    // with EXPECT_TRUE so that a mismatch does not print 40000 bytes.
    EXPECT_EQ(read->size(), c.bytes.size());
    EXPECT_TRUE(*read == c.bytes);
  }
  EXPECT_EQ(base::read_whole_file(tmp / "missing").error(), std::errc::no_such_file_or_directory);
  // A folder opens for reading; the read itself must fail rather than yield
  // an empty file.
  EXPECT_EQ(base::read_whole_file(tmp.path()).error(), std::errc::is_a_directory);
}

TEST(Platform, ReadWholeFileStopsAtItsLimit) {
  test_support::TempFolder tmp;
  const auto path = tmp / "ten";
  {
    auto fd = base::create_private_file(path);
    ASSERT_THAT(fd, HasValue());
    ASSERT_THAT(base::write_all(fd->get(), base::as_bytes("0123456789")), HasValue());
  }
  // The limit is inclusive: ten bytes pass a limit of 10. With a limit of 9 the result is an
  // error, not the first nine bytes, so a caller cannot mistake a part for the whole file.
  EXPECT_THAT(base::read_whole_file(path, 10), HasValue(std::string("0123456789")));
  EXPECT_EQ(base::read_whole_file(path, 9).error(), std::errc::file_too_large);
  // An endless stream has no size to check first; the read stops at the
  // limit instead of growing without end.
  EXPECT_EQ(base::read_whole_file("/dev/zero", 100000).error(), std::errc::file_too_large);
}

}  // namespace
