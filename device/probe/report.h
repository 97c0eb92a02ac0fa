#pragma once
// ProbeReport: the lines the hardware probe produces, in order, with the
// first trust or lock problem it met. Every finding is one line: a timed
// step ("OK" or "FAIL", the milliseconds, the label, the detail), the fixed
// SKIP line, or a plain line (headers, notes, advice).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "device/error.h"

namespace device::probe {

struct ProbeReport {
  std::vector<std::string> lines;
  // Only NotTrusted, TrustPending, TrustDeclined or Locked, the first seen.
  std::optional<DeviceError> needs_attention;
  // Called with each line before it is kept (the command line prints it).
  std::function<void(const std::string&)> on_line;
};

// The line that stands for the raw lockdown stage when the phone went away
// between two listings; it carries no time.
inline constexpr std::string_view skip_line = "SKIP           raw lockdown sequence: device no longer listed";

void report_probe_line(ProbeReport& report, std::string line);
// Keeps the error when it is a trust or lock problem and none is kept yet.
void remember_trust_problem(ProbeReport& report, const DeviceError& error);

// "OK   " or "FAIL ", the milliseconds right-aligned in 6 (wider in full),
// " ms  ", label, ": ", detail.
std::string probe_step_line(bool succeeded, std::uint64_t elapsed_ms, std::string_view label, std::string_view detail);
// The prefix and the milliseconds only, for the two lines whose label is
// part of a fixed text: "OK   " + "    12" and so on.
std::string probe_step_prefix(bool succeeded, std::uint64_t elapsed_ms);

// The whole milliseconds since `start`; zero for a clock that went back.
std::uint64_t elapsed_ms(core::Clock& clock, core::Instant start);

// A step measured from its creation on `clock`.
class StepTimer {
public:
  explicit StepTimer(core::Clock& clock) : clock_(&clock), start_(clock.now()) {}
  std::uint64_t ms() const { return elapsed_ms(*clock_, start_); }
  void restart() { start_ = clock_->now(); }

private:
  core::Clock* clock_;
  core::Instant start_;
};

// Reports "OK"/"FAIL" for a step timed by `timer`.
void report_step(ProbeReport& report, const StepTimer& timer, bool succeeded, std::string_view label,
                 std::string_view detail);

// "timed out after {} s", whole seconds.
std::string limit_text(std::chrono::nanoseconds limit);

template <class T>
using Detailed = std::expected<T, std::string>;

}  // namespace device::probe
