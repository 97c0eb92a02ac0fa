#pragma once
// A helper program as a child process whose standard output the test reads:
// started from `argv` (its path first), it is ready once it has printed its
// first line. stop() ends it with SIGTERM, and SIGKILL when it has not ended
// within test_support::term_grace, and returns what it printed after that
// line; going out of scope stops it too.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include "tests/support/child_guard.h"

extern char** environ;

namespace test_support {

class ChildProgram {
public:
  // Throws, naming the program as `what`, when it cannot start or ends
  // before its first line.
  ChildProgram(std::vector<std::string> argv, const std::string& what) {
    int fds[2];
    // Close-on-exec, so later children do not hold this output open.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    if (spawned != 0) {
      close_output();
      throw std::runtime_error("cannot start " + what);
    }
    try {
      child_.emplace(pid);
    } catch (...) {
      close_output();
      throw;
    }
    // Byte by byte, so what follows the line stays in the pipe for stop().
    for (char c = 0; c != '\n';) {
      const ssize_t n = read(out_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        first_line_ += c;
        continue;
      }
      if (!first_line_.empty()) break;
      stop();
      throw std::runtime_error(what + " did not start");
    }
  }
  ~ChildProgram() { stop(); }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  const std::string& first_line() const { return first_line_; }

  std::string stop() {
    std::string rest;
    if (!child_) return rest;
    child_->signal(SIGTERM);
    // Its output is read while it ends, so a full pipe cannot hold it up;
    // once it has ended only what is left is read, since a process it
    // started may still hold the pipe open.
    const auto deadline = std::chrono::steady_clock::now() + term_grace;
    bool killed = false;
    while (out_ >= 0) {
      pollfd fds[2] = {{.fd = out_, .events = POLLIN, .revents = 0},
                       {.fd = child_->pidfd(), .events = POLLIN, .revents = 0}};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const int ready = poll(fds, 2, killed ? -1 : static_cast<int>(std::max<long>(0, left.count())));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        child_->signal(SIGKILL);
        killed = true;
      } else if (ready < 0 || fds[1].revents != 0) {
        drain(rest);
        close_output();
      } else if (!read_once(rest)) {
        close_output();
      }
    }
    child_->end();
    child_.reset();
    return rest;
  }

private:
  // One read of a pipe that poll found readable; false at its end.
  bool read_once(std::string& into) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      into.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
  }
  // What the pipe holds now, without waiting for more.
  void drain(std::string& into) {
    fcntl(out_, F_SETFL, O_NONBLOCK);
    while (read_once(into)) {
    }
  }
  void close_output() {
    if (out_ >= 0) close(out_);
    out_ = -1;
  }

  std::optional<ChildGuard> child_;
  int out_ = -1;
  std::string first_line_;
};

}  // namespace test_support
