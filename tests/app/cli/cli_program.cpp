#include "tests/app/cli/cli_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace cli_test {
namespace {

std::vector<char*> argv_of(std::vector<std::string>& text) {
  std::vector<char*> argv;
  for (std::string& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ProgramRun run_plinkora(const std::vector<std::string>& args, const std::string& stdin_path, Stdout stdout_mode) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
  if (stdout_mode == Stdout::closed)
    posix_spawn_file_actions_addclose(&actions, 1);
  else
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (stdout_mode == Stdout::reader_gone) ::close(out[0]);

  std::vector<std::string> text = {PLINKORA_PROGRAM};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv = argv_of(text);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) throw std::runtime_error("cannot start the program");

  ProgramRun run;
  std::vector<pollfd> open_ends = {{err[0], POLLIN, 0}};
  if (stdout_mode != Stdout::reader_gone) open_ends.push_back({out[0], POLLIN, 0});
  while (!open_ends.empty()) {
    if (::poll(open_ends.data(), open_ends.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (std::size_t i = 0; i < open_ends.size();) {
      if (open_ends[i].revents == 0) {
        ++i;
        continue;
      }
      char chunk[4096];
      const ssize_t n = ::read(open_ends[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        (open_ends[i].fd == out[0] ? run.out : run.err).append(chunk, static_cast<std::size_t>(n));
        ++i;
      } else if (n < 0 && errno == EINTR) {
        ++i;
      } else {
        ::close(open_ends[i].fd);
        open_ends.erase(open_ends.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  run.exit_code = wait_exit(pid);
  return run;
}

ProgramRun run_plinkora_in_terminal(const std::vector<std::string>& args, const std::string& prompt,
                                    const std::string& answer) {
  std::vector<std::string> text = {PLINKORA_PROGRAM};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv = argv_of(text);

  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }

  std::string shown;
  bool answered = false;
  for (;;) {
    char chunk[4096];
    const ssize_t n = ::read(terminal, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // The child's side closing reads as EIO on Linux.
    if (n <= 0) break;
    shown.append(chunk, static_cast<std::size_t>(n));
    if (!answered && shown.find(prompt) != std::string::npos) {
      answered = true;
      const std::string typed = answer + "\n";
      if (::write(terminal, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
        throw std::runtime_error("cannot type the answer");
    }
  }
  ::close(terminal);

  ProgramRun run;
  run.exit_code = wait_exit(pid);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n') continue;
    run.out.push_back(shown[i]);
  }
  return run;
}

}  // namespace cli_test
