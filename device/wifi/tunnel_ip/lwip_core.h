#pragma once
// The process's one lwIP stack. lwIP keeps its state in globals and runs its
// timers on a thread of its own; every call into it from elsewhere holds the
// core lock, and its callbacks run with that lock held.

namespace device::wifi {

// Starts the stack's thread on the first call; later calls return at once.
void start_lwip();

// Holds lwIP's core lock for its scope.
class LwipLock {
public:
  LwipLock();
  ~LwipLock();
  LwipLock(const LwipLock&) = delete;
  LwipLock& operator=(const LwipLock&) = delete;
};

}  // namespace device::wifi
