/*
 * Ends child processes through their pidfds and records how each one ended. end() and end_all()
 * share one path: SIGTERM, one poll on the pidfds against a common deadline, SIGKILL for those
 * left, then reap(), which stores the end in end_ and closes the pidfd. A guard therefore holds a
 * pidfd, a recorded end, or neither once moved from, and the methods test for these states first.
 * NewChildren compares the kernel's list of children with a snapshot from its construction and
 * puts the difference through temporary guards.
 */
#include "tests/support/child_guard.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

// Polls the pidfds not marked in `ended` until each is readable or
// `deadline` passes, marking those that became readable.
void wait_for_ends(const std::vector<int>& pidfds, std::vector<bool>& ended, Clock::time_point deadline) {
  for (;;) {
    std::vector<pollfd> waiting;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < pidfds.size(); ++i) {
      if (ended[i]) continue;
      waiting.push_back({.fd = pidfds[i], .events = POLLIN, .revents = 0});
      which.push_back(i);
    }
    if (waiting.empty()) return;
    // Rounded up so that the poll does not return before the deadline: 0.4 ms left becomes 1. A
    // deadline already past is clamped to 0, one last look, since a negative timeout would make
    // poll wait without a bound.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int ready = ::poll(waiting.data(), waiting.size(), static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    // which[i] leads back to the caller's index, because the polled list leaves out those already
    // ended. The loop then polls the rest for the time that remains.
    for (std::size_t i = 0; i < waiting.size(); ++i)
      if (waiting[i].revents != 0) ended[which[i]] = true;
  }
}

std::vector<pid_t> children_of_this_process() {
  std::vector<pid_t> children;
  std::error_code error;
  // The kernel lists children under the thread that started them, so every thread's list is read.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream file(task.path() / "children");
    for (pid_t pid = 0; file >> pid;) children.push_back(pid);
  }
  return children;
}

// Clock ticks since boot at the process's start (the 22nd field of its
// stat line, counted after the name, which may hold spaces and brackets);
// 0 when it cannot be read.
std::uint64_t start_time(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return 0;
  // The last bracket ends the name: in "42 (a) b) S 1" it is the one after b.
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(line.substr(name_end + 1));
  std::string skipped;
  // The text after the name begins with field 3, so 19 reads skip fields 3 to 21 and the next
  // gives field 22.
  for (int field = 3; field < 22; ++field) fields >> skipped;
  std::uint64_t ticks = 0;
  fields >> ticks;
  return ticks;
}

}  // namespace

void PrintTo(const ChildEnd& end, std::ostream* out) {
  *out << (end.signalled ? "signal " : "exit status ") << end.code;
}

ChildGuard::ChildGuard(pid_t pid) : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {
  if (pidfd_ >= 0) return;
  // Saved first, as kill and waitpid may overwrite errno.
  const int error = errno;
  // Our unreaped child keeps its number, so this signal cannot hit another
  // process; ESRCH says someone has reaped it already.
  if (error != ESRCH) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  throw std::system_error(error, std::generic_category(), "no pidfd for child " + std::to_string(pid));
}

// The source is left without a pidfd, so its destructor neither signals nor reaps the child.
ChildGuard::ChildGuard(ChildGuard&& other) noexcept
    : pid_(other.pid_), pidfd_(std::exchange(other.pidfd_, -1)), end_(std::exchange(other.end_, std::nullopt)) {}

ChildGuard& ChildGuard::operator=(ChildGuard&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended before its pidfd is overwritten; this can block for the
    // default grace.
    end();
    pid_ = other.pid_;
    pidfd_ = std::exchange(other.pidfd_, -1);
    end_ = std::exchange(other.end_, std::nullopt);
  }
  return *this;
}

bool ChildGuard::wait_for_end(std::chrono::milliseconds limit) const {
  if (end_) return true;
  if (pidfd_ < 0) return false;
  std::vector<bool> ended{false};
  wait_for_ends({pidfd_}, ended, Clock::now() + limit);
  return ended[0];
}

void ChildGuard::signal(int signal_number) const {
  if (pidfd_ >= 0 && !end_) ::syscall(SYS_pidfd_send_signal, pidfd_, signal_number, nullptr, 0);
}

ChildEnd ChildGuard::wait() {
  if (end_) return *end_;
  if (pidfd_ < 0) return {};
  return reap();
}

ChildEnd ChildGuard::end(std::chrono::milliseconds grace) {
  if (end_) return *end_;
  if (pidfd_ < 0) return {};
  end_all({this}, grace);
  return end_.value_or(ChildEnd{});
}

void ChildGuard::end_all(const std::vector<ChildGuard*>& children, std::chrono::milliseconds grace) {
  std::vector<ChildGuard*> running;
  std::vector<int> pidfds;
  for (ChildGuard* child : children) {
    if (child->pidfd_ < 0 || child->end_) continue;
    running.push_back(child);
    pidfds.push_back(child->pidfd_);
    child->signal(SIGTERM);
  }
  std::vector<bool> ended(running.size(), false);
  wait_for_ends(pidfds, ended, Clock::now() + grace);
  for (std::size_t i = 0; i < running.size(); ++i)
    if (!ended[i]) running[i]->signal(SIGKILL);
  // Each child has ended or been sent SIGKILL by now, so these unbounded waits come last.
  for (ChildGuard* child : running) child->reap();
}

ChildEnd ChildGuard::reap() {
  siginfo_t info{};
  int reaped = 0;
  while ((reaped = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED)) != 0 && errno == EINTR) {
  }
  if (reaped != 0)
    end_ = ChildEnd{.code = -1};
  else
    end_ = ChildEnd{.signalled = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED, .code = info.si_status};
  release();
  return *end_;
}

void ChildGuard::release() {
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
}

NewChildren::NewChildren(std::chrono::milliseconds grace) : grace_(grace) {
  for (pid_t pid : children_of_this_process()) before_.emplace_back(pid, start_time(pid));
}

std::vector<pid_t> NewChildren::pids() const {
  std::vector<pid_t> started;
  for (pid_t pid : children_of_this_process()) {
    // Number and start time must both match: a pid seen before with another start time counts as
    // new.
    const bool old = std::any_of(before_.begin(), before_.end(), [&](const auto& seen) {
      return seen.first == pid && seen.second == start_time(pid);
    });
    if (!old) started.push_back(pid);
  }
  return started;
}

void NewChildren::end() {
  // Ending a child can hand this process its orphans, so look again until
  // a look finds none.
  for (;;) {
    std::vector<ChildGuard> guards;
    for (pid_t pid : pids()) {
      try {
        guards.emplace_back(pid);
      } catch (const std::system_error&) {
        // Reaped meanwhile, or killed and reaped for want of a pidfd.
      }
    }
    if (guards.empty()) return;
    // Pointers are taken only once guards has stopped growing, since growth moves its elements.
    std::vector<ChildGuard*> all;
    for (ChildGuard& guard : guards) all.push_back(&guard);
    ChildGuard::end_all(all, grace_);
  }
}

}  // namespace test_support
