#pragma once
// Child processes that end with their test, also when an assertion returns
// early. Ending one sends SIGTERM, then SIGKILL once it has not ended within
// a bound, and reaps it. Every wait is a poll on the child's pidfd, which
// names that very process even after its number has been reused.
//
//   test_support::ChildGuard child(pid);   // one child the test started itself
//   test_support::NewChildren children;    // every child started from here on,
//                                          // the code under test's included

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <utility>
#include <vector>

namespace test_support {

// How a child ended, as waitid tells it.
struct ChildEnd {
  bool signalled = false;
  int code = 0;  // the exit status, or the signal number; -1 when another waiter took the end
  friend bool operator==(const ChildEnd&, const ChildEnd&) = default;
};
void PrintTo(const ChildEnd& end, std::ostream* out);

// Time from SIGTERM to SIGKILL: a program that cleans up on SIGTERM gets it
// even on a loaded machine, and one that ignores the signal still ends.
inline constexpr std::chrono::milliseconds term_grace{10'000};

class ChildGuard {
public:
  // Takes on `pid`, a child of this process not reaped yet. Without a pidfd
  // it kills and reaps the child at once and throws.
  explicit ChildGuard(pid_t pid);
  ~ChildGuard() { end(); }
  ChildGuard(ChildGuard&& other) noexcept;
  ChildGuard& operator=(ChildGuard&& other) noexcept;

  pid_t pid() const { return pid_; }
  // Readable once the child has ended.
  int pidfd() const { return pidfd_; }
  // Whether the child ends within `limit` (zero: has it ended now); it stays
  // unreaped, so its number cannot go to another process meanwhile.
  bool wait_for_end(std::chrono::milliseconds limit) const;
  // Delivered only while the child is unreaped.
  void signal(int signal_number) const;
  // Waits, without a bound, for the child to end by itself and reaps it.
  ChildEnd wait();
  // SIGTERM, SIGKILL when it has not ended within `grace`, then the reap.
  // Once reaped, gives the same end again.
  ChildEnd end(std::chrono::milliseconds grace = term_grace);
  // Ends several children against one bound: each gets SIGTERM, those still
  // running when `grace` has passed get SIGKILL, and all are reaped.
  static void end_all(const std::vector<ChildGuard*>& children, std::chrono::milliseconds grace = term_grace);

private:
  ChildEnd reap();
  void release();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<ChildEnd> end_;
};

// The children of this process that start while this lives are ended and
// reaped when it goes: for children the code under test starts and never
// hands out. Make it before that code's objects and let it go after them: a
// guard that reaps a child they still watch takes the end they wait for.
class NewChildren {
public:
  explicit NewChildren(std::chrono::milliseconds grace = term_grace);
  ~NewChildren() { end(); }
  NewChildren(const NewChildren&) = delete;
  NewChildren& operator=(const NewChildren&) = delete;

  // The children started since, running or ended, that nothing has reaped.
  std::vector<pid_t> pids() const;
  // Ends them, and the orphans this process takes on meanwhile as their
  // subreaper, until none is left.
  void end();

private:
  // Present at the start, each with its start time: a number reused later
  // names a new child.
  std::vector<std::pair<pid_t, std::uint64_t>> before_;
  std::chrono::milliseconds grace_;
};

}  // namespace test_support
