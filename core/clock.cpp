/*
 * Reads the steady clock, hands sleeps to base::sleep_for, and clamps elapsed so that swapped
 * instants give zero, not a negative duration.
 */
#include "core/clock.h"

#include "base/within.h"

namespace core {

boost::asio::awaitable<void> SystemClock::sleep(Duration duration) { return base::sleep_for(duration); }

Instant SystemClock::now() const { return std::chrono::steady_clock::now(); }

SystemClock& system_clock() {
  static SystemClock clock;
  return clock;
}

Duration elapsed(Instant earlier, Instant later) { return later > earlier ? later - earlier : Duration::zero(); }

}  // namespace core
