#pragma once
// A helper program as a child process whose standard output the test reads:
// started from `argv` (its path first), it is ready once it has printed its
// first line. stop() ends it with SIGTERM and returns what it printed after
// that line.

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test_support {

// A pipe whose ends close on exec from the start: a child that another
// thread starts meanwhile (the program under test, say) would otherwise keep
// the write end open, and stop() would wait for that child's end too.
#if defined(__linux__)
inline int open_pipe(int fds[2]) { return pipe2(fds, O_CLOEXEC); }
#else
// No pipe2 on macOS: the ends are marked right after, which narrows the gap.
inline int open_pipe(int fds[2]) {
  if (pipe(fds) != 0) return -1;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return 0;
}
#endif

class ChildProgram {
public:
  // Throws, naming the program as `what`, when it cannot start or ends
  // before its first line.
  ChildProgram(std::vector<std::string> argv, const std::string& what) {
    int fds[2];
    if (open_pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
      close(fds[0]);
      pid_ = -1;
      throw std::runtime_error("cannot start " + what);
    }
    out_ = fdopen(fds[0], "r");
    char line[512] = {};
    if (!std::fgets(line, sizeof line, out_)) {
      stop();
      throw std::runtime_error(what + " did not start");
    }
    first_line_ = line;
  }
  ~ChildProgram() { stop(); }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  const std::string& first_line() const { return first_line_; }

  std::string stop() {
    std::string rest;
    if (pid_ < 0) return rest;
    kill(pid_, SIGTERM);
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out_)) rest.append(buffer, n);
    int status = 0;
    waitpid(pid_, &status, 0);
    std::fclose(out_);
    out_ = nullptr;
    pid_ = -1;
    return rest;
  }

private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::string first_line_;
};

}  // namespace test_support
