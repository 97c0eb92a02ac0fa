/*
 * Runs other programs as child processes for the server tests. A tool is started from the search
 * path, its standard output is read to the end and it is then reaped; the curl and Python helpers
 * put their fixed arguments in front and go the same way. The editor instead stays alive behind
 * three pipes: its constructor takes the port and token from the first output line, and the rest
 * is gathered when a test waits for it. That wait blocks until the editor closes its output, so a
 * test has to make it stop first.
 */
#include "tests/app/server/editor_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace server_test {

namespace {

// The pointers lead into the strings of `args`, which must stay alive and unchanged until the
// spawn. The null at the end is what exec expects.
std::vector<char*> c_args(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (std::string& arg : args) out.push_back(arg.data());
  out.push_back(nullptr);
  return out;
}

// Stops at the end of the stream or at an error other than EINTR; what was read until then is kept
// and the error is not reported.
void read_all(int fd, std::string& into) {
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      into.append(buffer.data(), static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

// A process killed by SIGKILL, number 9, gives 137. The -1 is left for a status that is neither an
// exit nor a signal.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ToolRun run_tool(const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  std::vector<char*> cargs = c_args(args);
  // The p variant looks the tool up on PATH, so `argv` must hold at least its name.
  const int spawned = ::posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ToolRun run;
  // A tool that cannot be started does not throw: the caller gets the result as it was
  // constructed, with no output.
  if (spawned != 0) {
    ::close(out[0]);
    return run;
  }
  // Read before the wait: a tool that writes more than the pipe holds would block and never exit.
  read_all(out[0], run.out);
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exit_code = exit_code_of(status);
  return run;
}

ToolRun curl(const std::vector<std::string>& args) {
  // The limit of 60 seconds keeps a server that does not answer from holding up the test for ever.
  std::vector<std::string> argv{"curl", "-s", "--max-time", "60"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_tool(argv);
}

ToolRun python(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_tool(argv);
}

EditorProcess::EditorProcess(const std::vector<std::string>& extra) {
  std::vector<std::string> args{PLINKORA_PROGRAM, "--demo", "--json", "--no-open"};
  args.insert(args.end(), extra.begin(), extra.end());
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The child's standard streams are in place by now, so the originals can go. in[1] matters most:
  // if the editor held the write end of its own input, `close_stdin` could never bring that input
  // to its end.
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<char*> cargs = c_args(args);
  const int spawned = ::posix_spawn(&pid_, cargs[0], &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (spawned != 0) throw std::runtime_error("could not start plinkora");
  // The start line, byte by byte so nothing after it is taken.
  char c = 0;
  while (::read(out_fd_, &c, 1) == 1 && c != '\n') start_line_ += c;
  // With exceptions off, a broken or empty line gives a value that is no object. The port and
  // token then keep their initial values, and no error is raised here.
  const nlohmann::json line = nlohmann::json::parse(start_line_, nullptr, false);
  if (line.is_object() && line.contains("port") && line.contains("token")) {
    port_ = line["port"].get<int>();
    token_ = line["token"].get<std::string>();
  }
}

EditorProcess::~EditorProcess() {
  // A code of 0 or more means the process has been reaped. Its number may then belong to another
  // process, so it must not be killed.
  if (exit_code_ < 0 && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  for (int fd : {in_, out_fd_, err_fd_})
    if (fd >= 0) ::close(fd);
}

void EditorProcess::signal(int number) const { ::kill(pid_, number); }

void EditorProcess::close_stdin() {
  if (in_ >= 0) ::close(in_);
  // Marks the descriptor as closed, so neither a second call nor the destructor closes a number
  // that may have been reused.
  in_ = -1;
}

int EditorProcess::wait() {
  // A process can be reaped only once, so later calls get the stored code.
  if (exit_code_ >= 0) return exit_code_;
  read_all(out_fd_, out_);
  read_all(err_fd_, err_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_code_ = exit_code_of(status);
  return exit_code_;
}

}  // namespace server_test
