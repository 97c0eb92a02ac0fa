/*
 * Starts a child program with its standard input and output on pipes, then lets a test trade lines
 * with it and end it by closing its input or by a signal. Output gathers in one buffer and leaves
 * it a line at a time, so a chunk holding several lines serves several reads. A child that waits
 * for end of input must have its input closed before it is waited for, or both sides block.
 */
#include "tests/core/store_helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace core_test {
namespace {

// Long enough for a loaded sanitizer build; only a broken helper reaches it.
constexpr int helper_silence_limit_ms = 60'000;

}  // namespace

HelperProcess::HelperProcess(const std::vector<std::string>& args) {
  int to_child[2];
  int from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe failed");
  // Only the child's own ends may reach it (dup2 onto 0 and 1 clears the flag).
  for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);

  std::vector<std::string> argv_text = {PLINKORA_STORE_HELPER};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers reach into the strings of argv_text, so that vector must be complete before the
  // first one is taken: growing it later could move the strings.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  in_ = to_child[1];
  out_ = from_child[0];
  if (rc != 0) throw std::runtime_error("cannot start the store helper");
}

HelperProcess::~HelperProcess() {
  close_input();
  if (out_ >= 0) ::close(out_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

// With "ready\ncre" in the buffer this returns "ready" and keeps "cre" for the next call. Text
// left without a newline at end of output is dropped. The limit restarts at each poll, so it
// bounds silence and not the total time.
std::optional<std::string> HelperProcess::read_line() {
  for (;;) {
    if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    pollfd p{out_, POLLIN, 0};
    const int ready = ::poll(&p, 1, helper_silence_limit_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[256];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

void HelperProcess::write_line(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot write to the store helper");
}

void HelperProcess::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void HelperProcess::kill(int signal) { ::kill(pid_, signal); }

// A child ended by SIGKILL (9) gives 137. Clearing pid_ tells the destructor that the child has
// already been collected.
int HelperProcess::wait() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace core_test
