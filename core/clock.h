#pragma once
// The engine's time source. Every wait and every time limit of the engine
// goes through a Clock, so that tests can drive time by hand.

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace core {

using Duration = std::chrono::steady_clock::duration;
using Instant = std::chrono::steady_clock::time_point;

// Safe to call from any thread and from many tasks at once.
class Clock {
public:
  virtual ~Clock() = default;
  // Completes once `duration` has passed. A cancelled sleep throws Asio's
  // operation_aborted, so nothing after it runs as if the time had passed.
  virtual boost::asio::awaitable<void> sleep(Duration duration) = 0;
  // The current instant of a monotonic clock.
  virtual Instant now() const = 0;
};

// The system's monotonic clock and the runtime's steady timer; keeps no
// state, so one shared instance serves every engine.
class SystemClock final : public Clock {
public:
  boost::asio::awaitable<void> sleep(Duration duration) override;
  Instant now() const override;
};

SystemClock& system_clock();

// The time from `earlier` to `later`; zero when `later` is not later.
Duration elapsed(Instant earlier, Instant later);

}  // namespace core
