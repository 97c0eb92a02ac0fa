#include "device/timed_step.h"

#include <fmt/format.h>

namespace device {

std::string step_timeout_text(std::string_view step, std::chrono::nanoseconds limit) {
  const auto count = limit.count();
  // Whole seconds plus the nanoseconds, one decimal; done in integers so a
  // huge limit keeps its digits.
  const long long whole = count / 1'000'000'000;
  const long long nanos = count % 1'000'000'000;
  const double seconds = static_cast<double>(whole) + static_cast<double>(nanos) / 1e9;
  return fmt::format("{} took longer than {:.1f} s", step, seconds);
}

}  // namespace device
