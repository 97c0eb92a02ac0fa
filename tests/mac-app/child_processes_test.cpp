// The tray's child processes when their object goes, and the guards that
// end every child of these tests: here because the fake helper can ignore
// SIGTERM and tell when it is ready.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include "mac-app/core/child_processes.h"
#include "tests/mac-app/test_ports.h"
#include "tests/support/child_guard.h"
#include "tests/support/matchers.h"

extern char** environ;

namespace mac_app_test {
namespace {

using test_support::ChildEnd;
using test_support::ChildGuard;
using test_support::HasValue;

// The fake helper running `script`, once it has printed "ready": its
// handlers are in place by then.
ChildGuard start_ready(const std::string& script) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv = {fake_helper().string(), "--demo-scenario", script + "|out:ready\\n|pause"};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start the fake helper");
  }
  ChildGuard child(pid);
  std::string said;
  char c = 0;
  while (said.find("ready\n") == std::string::npos && read(fds[0], &c, 1) == 1) said += c;
  close(fds[0]);
  if (said.find("ready\n") == std::string::npos) throw std::runtime_error("the fake helper did not get ready");
  return child;
}

// Every test here ends and reaps what it starts, however it ends: a child
// left running or unreaped after all of them fails the run (and is ended).
class NoChildLeft final : public ::testing::Environment {
public:
  void SetUp() override { children_.emplace(); }
  void TearDown() override {
    EXPECT_THAT(children_->pids(), ::testing::IsEmpty()) << "child processes outlived their tests";
    children_.reset();
  }

private:
  std::optional<test_support::NewChildren> children_;
};
[[maybe_unused]] const auto* const no_child_left = ::testing::AddGlobalTestEnvironment(new NoChildLeft);

TEST(ChildProcesses, GoingClosesTheKeptOpenInputsSoTheServersEnd) {
  test_support::NewChildren children;
  TestLoop loop;
  auto processes = mac_app::make_child_processes(loop);
  // SIGTERM does nothing to them: only their input's end can end them. Two,
  // so a child holding another's input open would show too.
  const std::vector<std::string> arguments = {"--exit-with-stdin", "--demo-scenario", "ignore-term|pause"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_THAT(processes->start(fake_helper(), arguments, mac_app::ChildInput::kept_open_pipe,
                                 mac_app::ChildErrors::pipe, {}),
                HasValue());
  }
  std::vector<ChildGuard> started;
  for (pid_t pid : children.pids()) started.emplace_back(pid);
  ASSERT_EQ(started.size(), 2u);
  processes.reset();
  for (ChildGuard& child : started) {
    EXPECT_TRUE(child.wait_for_end(20s)) << "child " << child.pid() << " still runs";
    EXPECT_EQ(child.end(), ChildEnd{.code = 0});
  }
}

TEST(ChildGuard, EndsWithSigtermOrElseSigkillAndReaps) {
  const struct {
    const char* name;
    const char* script;
    std::chrono::milliseconds grace;
    ChildEnd end;
  } cases[] = {
      {"default handling", "", test_support::term_grace, {.signalled = true, .code = SIGTERM}},
      // The grace only bounds the wait: these never end on SIGTERM.
      {"SIGTERM ignored", "ignore-term", 50ms, {.signalled = true, .code = SIGKILL}},
      {"SIGTERM caught", "term-notice", 50ms, {.signalled = true, .code = SIGKILL}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildGuard child = start_ready(c.script);
    EXPECT_FALSE(child.wait_for_end(0ms));
    EXPECT_EQ(child.end(c.grace), c.end);
    // Reaped: the number is no child of ours any more.
    EXPECT_EQ(waitpid(child.pid(), nullptr, WNOHANG), -1);
    EXPECT_EQ(child.end(), c.end);
  }
}

TEST(NewChildren, EndsOnlyTheChildrenStartedSinceItsStart) {
  ChildGuard older = start_ready("ignore-term");
  {
    test_support::NewChildren children(50ms);
    TestLoop loop;
    auto processes = mac_app::make_child_processes(loop);
    // Without --exit-with-stdin it outlives its input, as a hung server would.
    const std::vector<std::string> arguments = {"--demo-scenario", "ignore-term|pause"};
    ASSERT_THAT(processes->start(fake_helper(), arguments, mac_app::ChildInput::kept_open_pipe,
                                 mac_app::ChildErrors::pipe, {}),
                HasValue());
    const std::vector<pid_t> started = children.pids();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_NE(started[0], older.pid());
    processes.reset();
    children.end();
    EXPECT_TRUE(children.pids().empty());
    EXPECT_EQ(waitpid(started[0], nullptr, WNOHANG), -1);
  }
  EXPECT_FALSE(older.wait_for_end(0ms));
  EXPECT_EQ(older.end(50ms), (ChildEnd{.signalled = true, .code = SIGKILL}));
}

}  // namespace
}  // namespace mac_app_test
