#pragma once
// Wakeup: a one-waiter event that any thread may set. The tunnel stack's
// callbacks run on its own thread and only set wakeups; the coroutines that
// wait on them re-check their state under the stack's lock, so a wakeup
// carries no data and several sets before a wait count as one.

#include <memory>

#include <boost/asio/awaitable.hpp>

namespace device::wifi {

class Wakeup {
public:
  Wakeup();
  // Sets the event; wakes the waiter, or the next wait returns at once.
  void set() const;
  // Waits until the event is set, then clears it. True when it was set,
  // false when the wait was cancelled. One waiter at a time.
  boost::asio::awaitable<bool> wait() const;

  struct State;

private:
  std::shared_ptr<State> state_;
};

}  // namespace device::wifi
