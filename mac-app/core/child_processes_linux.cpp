/*
 * Starts child programs and hands their output and their end to callbacks on the event loop. start
 * wires the pipes, spawns, and registers up to three watches whose callbacks carry the process id
 * instead of a pointer, so one that fires after the entry is gone finds nothing and returns. drain
 * passes on output, while reap collects the exit status, drains what is left, erases the entry and
 * then reports the end. The map of children has no lock, so calls belong on the loop's thread.
 */
#include "mac-app/core/child_processes.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/platform.h"

extern char** environ;

namespace mac_app {

namespace {

struct Pipe {
  base::UniqueFd read, write;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of other children, where a stray write end would hold back
  // the end of file. The dup2 actions in start clear the flag on the child's own copies.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{base::UniqueFd(fds[0]), base::UniqueFd(fds[1])};
}

// err stays empty when standard error goes to the null device, and stdin_write when the input
// does. An empty descriptor also means that its watch id is not in use.
struct Child {
  pid_t pid = -1;
  base::UniqueFd pidfd, stdin_write, out, err;
  Loop::WatchId out_watch = 0, err_watch = 0, exit_watch = 0;
  ChildEvents events;
  bool running = true;
};

class ChildProcesses final : public Processes {
public:
  explicit ChildProcesses(Loop& loop) : loop_(loop) {}
  ~ChildProcesses() override {
    for (auto& [id, child] : children_) {
      // The callbacks capture this object, so no watch may outlive it. Pipes that drain has closed
      // were unwatched there.
      if (child.out) loop_.unwatch(child.out_watch);
      if (child.err) loop_.unwatch(child.err_watch);
      loop_.unwatch(child.exit_watch);
    }
  }

  std::expected<ProcessId, std::string> start(const std::string& path, const std::vector<std::string>& arguments,
                                              ChildInput input, ChildErrors errors, ChildEvents events) override {
    auto in = make_pipe();
    auto out = make_pipe();
    auto err = make_pipe();
    if (!in || !out || !err) return std::unexpected(std::string(std::strerror(errno)));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input == ChildInput::kept_open_pipe)
      posix_spawn_file_actions_adddup2(&actions, in->read.get(), STDIN_FILENO);
    else
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out->write.get(), STDOUT_FILENO);
    if (errors == ChildErrors::pipe)
      posix_spawn_file_actions_adddup2(&actions, err->write.get(), STDERR_FILENO);
    else
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The child starts with default signal handling, whatever the app blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_storage;
    argv_storage.push_back(path);
    argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers refer into argv_storage, which must not grow or change from here until the
    // spawn is done.
    for (std::string& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so errno is not consulted here.
    if (spawned != 0) return std::unexpected(std::string(std::strerror(spawned)));

    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
      // Without a pidfd the end could not be seen; do not leave it running.
      const std::string why = std::strerror(errno);
      kill(pid, SIGKILL);
      // Collects the killed child, which would otherwise stay behind as a zombie.
      waitpid(pid, nullptr, 0);
      return std::unexpected(why);
    }
    const ProcessId id = ++last_id_;
    // References into a std::map stay valid when other entries are added, so this one holds to the
    // end of the method. The pipe ends not moved into it close on return; a write end of the
    // output kept here would stop drain from ever seeing the end.
    Child& child = children_[id];
    child.pid = pid;
    child.pidfd = base::UniqueFd(pidfd);
    if (input == ChildInput::kept_open_pipe) child.stdin_write = std::move(in->write);
    child.out = std::move(out->read);
    if (errors == ChildErrors::pipe) child.err = std::move(err->read);
    child.events = std::move(events);
    // Only the parent's read end becomes non-blocking, since the two ends of a pipe have separate
    // status flags. drain relies on it to stop at an empty pipe instead of blocking the loop.
    fcntl(child.out.get(), F_SETFL, O_NONBLOCK);
    child.out_watch = loop_.watch_readable(child.out.get(), [this, id] { drain(id, true); });
    if (child.err) {
      fcntl(child.err.get(), F_SETFL, O_NONBLOCK);
      child.err_watch = loop_.watch_readable(child.err.get(), [this, id] { drain(id, false); });
    }
    child.exit_watch = loop_.watch_readable(pidfd, [this, id] { reap(id); });
    return id;
  }

  bool running(ProcessId id) const override {
    const auto found = children_.find(id);
    return found != children_.end() && found->second.running;
  }

  void send_signal(ProcessId id, int signal_number) override {
    const auto found = children_.find(id);
    // The pidfd names this very process even if its number was reused.
    if (found != children_.end() && found->second.running)
      syscall(SYS_pidfd_send_signal, found->second.pidfd.get(), signal_number, nullptr, 0);
  }

private:
  // Reads what the pipe holds now; at its end the pipe is closed.
  void drain(ProcessId id, bool out) {
    // A missing entry is normal: an output handler or an earlier event may have led to its
    // removal.
    auto found = children_.find(id);
    if (found == children_.end()) return;
    Child& child = found->second;
    base::UniqueFd& fd = out ? child.out : child.err;
    if (!fd) return;
    char buffer[16384];
    for (;;) {
      const ssize_t n = read(fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        // The handler may end this object's interest in the child; look it up again.
        const auto& handler = out ? child.events.out : child.events.err;
        if (handler) handler(std::string_view(buffer, static_cast<std::size_t>(n)));
        found = children_.find(id);
        if (found == children_.end()) return;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // The pipe is empty but a writer still has it open, so the watch stays for the next output.
      if (n < 0 && errno == EAGAIN) return;
      // Reached at end of file or on another read error. The watch goes before the descriptor
      // closes, because the system may give the same number to the next file opened.
      loop_.unwatch(out ? child.out_watch : child.err_watch);
      fd = base::UniqueFd();
      return;
    }
  }

  void reap(ProcessId id) {
    auto found = children_.find(id);
    if (found == children_.end()) return;
    Child& child = found->second;
    siginfo_t info{};
    // WNOHANG makes waitid succeed with si_pid 0 when the child has not ended, which leaves the
    // entry and its watch in place. Otherwise this call also collects the child, so its status can
    // be read just once.
    if (waitid(P_PIDFD, static_cast<id_t>(child.pidfd.get()), &info, WEXITED | WNOHANG) != 0 || info.si_pid == 0)
      return;
    // What the child wrote before it ended comes before its end; a pipe a
    // grandchild still holds open is not waited for.
    drain(id, true);
    drain(id, false);
    found = children_.find(id);
    if (found == children_.end()) return;
    Child& ended = found->second;
    // An exit with status 3 gives signalled false and code 3; a death by SIGKILL gives signalled
    // true and code 9.
    const ExitStatus status{.signalled = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED,
                            .code = info.si_status};
    ended.running = false;
    if (ended.out) loop_.unwatch(ended.out_watch);
    if (ended.err) loop_.unwatch(ended.err_watch);
    loop_.unwatch(ended.exit_watch);
    // Erasing the entry destroys its callbacks, so this one is moved out first. It runs last, when
    // the id is already unknown and the handler can start another process freely.
    auto exited = std::move(ended.events.exited);
    children_.erase(found);
    if (exited) exited(status);
  }

  Loop& loop_;
  std::map<ProcessId, Child> children_;
  ProcessId last_id_ = 0;
};

}  // namespace

std::unique_ptr<Processes> make_child_processes(Loop& loop) { return std::make_unique<ChildProcesses>(loop); }

}  // namespace mac_app
