#include "app/mcp/dialog_process.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace app::mcp {
namespace {

class Pipe {
public:
  Pipe() {
    // Close-on-exec (macOS has no pipe2), so that only the dup2 copies reach
    // the program.
    if (::pipe(fds_) != 0) {
      fds_[0] = fds_[1] = -1;
      return;
    }
    ::fcntl(fds_[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds_[1], F_SETFD, FD_CLOEXEC);
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  int release_read() {
    const int fd = fds_[0];
    fds_[0] = -1;
    return fd;
  }
  void close_write() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  void close_read() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }

private:
  int fds_[2];
};

// Everything up to the end of the stream; stops early when cancelled.
boost::asio::awaitable<std::string> read_all(boost::asio::posix::stream_descriptor& stream) {
  std::string out;
  std::array<char, 4096> buffer;
  for (;;) {
    auto [error, got] = co_await stream.async_read_some(boost::asio::buffer(buffer),
                                                         boost::asio::as_tuple(boost::asio::use_awaitable));
    out.append(buffer.data(), got);
    if (error) co_return out;
  }
}

std::optional<int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return std::nullopt;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

}  // namespace

boost::asio::awaitable<ProcessEnd> run_helper_program(std::string path, std::vector<std::string> arguments) {
  ProcessEnd end;
  Pipe out, err;
  if (!out.ok() || !err.ok()) {
    end.failure = std::strerror(errno);
    co_return end;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write_end(), STDERR_FILENO);
  std::vector<char*> argv;
  argv.push_back(path.data());
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  out.close_write();
  err.close_write();
  if (spawned != 0) {
    end.failure = std::strerror(spawned);
    co_return end;
  }

  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::posix::stream_descriptor out_stream(executor, out.release_read());
  boost::asio::posix::stream_descriptor err_stream(executor, err.release_read());
  // Both streams end when the program exits. One after the other: the
  // dialogs write a few bytes, far below a pipe's buffer, so the program
  // never waits for the second while the first is read.
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  end.out = co_await read_all(out_stream);
  if (state.cancelled() == boost::asio::cancellation_type::none) end.err = co_await read_all(err_stream);
  if (state.cancelled() != boost::asio::cancellation_type::none) {
    ::kill(pid, SIGKILL);
    end.cancelled = true;
  }
  // Its output has ended, so it has exited or is about to.
  end.exit_code = wait_for(pid);
  co_return end;
}

}  // namespace app::mcp
