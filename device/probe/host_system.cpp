/*
 * Runs a small program and captures what it prints. A pipe takes the child's standard output, the
 * parent reads it to end of file, then collects the exit status and checks the text; the start
 * time is one such call with a fallback word. Order matters: the parent closes its write end
 * before reading, and waits for the child after the pipe is drained.
 */
#include "device/probe/host_system.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/platform.h"
#include "base/text.h"

extern char** environ;

namespace device::probe {
namespace {

// A version or a date is a few bytes; more is not what was asked for.
constexpr std::size_t max_output = 64 * 1024;

std::string trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::optional<std::string> program_output(const std::string& program, const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  base::UniqueFd read_end(pipe_fds[0]);
  base::UniqueFd write_end(pipe_fds[1]);
  // Neither end may leak into other programs this process starts.
  ::fcntl(read_end.get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(write_end.get(), F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  // posix_spawn finds the end of the arguments by this null. The pointers borrow the callers'
  // strings, which outlive the call.
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  (void)write_end.close();
  if (spawned != 0) return std::nullopt;
  std::string out;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(read_end.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past the limit the loop goes on reading but drops the bytes, so a talkative child does not
    // block on a full pipe. The test precedes the append: at 65535 bytes a full chunk of 4096 is
    // still taken, giving 69631.
    if (out.size() < max_output) out.append(chunk, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  if (!base::is_valid_utf8(out)) return std::nullopt;
  return trimmed(out);
}

std::string probe_start_time() {
  return program_output("/bin/date", {"-u", "+%Y-%m-%dT%H:%M:%SZ"}).value_or("unknown");
}

}  // namespace device::probe
