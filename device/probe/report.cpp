/*
 * Turns the probe's findings into report lines: a step's time is read from a clock, formatted into
 * aligned columns, shown to the listener and then stored. Trust and lock errors are kept beside
 * the lines.
 */
#include "device/probe/report.h"

#include <fmt/format.h>

namespace device::probe {

void report_probe_line(ProbeReport& report, std::string line) {
  // The listener must come first, because the move below takes the text away.
  if (report.on_line) report.on_line(line);
  report.lines.push_back(std::move(line));
}

void remember_trust_problem(ProbeReport& report, const DeviceError& error) {
  if (report.needs_attention) return;
  switch (error.kind()) {
    case DeviceError::Kind::not_trusted:
    case DeviceError::Kind::trust_pending:
    case DeviceError::Kind::trust_declined:
    case DeviceError::Kind::locked:
      report.needs_attention = error;
      break;
    default:
      break;
  }
}

std::string probe_step_prefix(bool succeeded, std::uint64_t elapsed_ms) {
  return fmt::format("{}{:>6}", succeeded ? "OK   " : "FAIL ", elapsed_ms);
}

std::string probe_step_line(bool succeeded, std::uint64_t elapsed_ms, std::string_view label, std::string_view detail) {
  // A success after 12 ms with label a and detail b gives "OK       12 ms  a: b".
  return fmt::format("{} ms  {}: {}", probe_step_prefix(succeeded, elapsed_ms), label, detail);
}

std::uint64_t elapsed_ms(core::Clock& clock, core::Instant start) {
  const core::Instant now = clock.now();
  // Without this test the unsigned cast would turn a negative difference into a huge number.
  if (now < start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

void report_step(ProbeReport& report, const StepTimer& timer, bool succeeded, std::string_view label,
                 std::string_view detail) {
  report_probe_line(report, probe_step_line(succeeded, timer.ms(), label, detail));
}

std::string limit_text(std::chrono::nanoseconds limit) {
  // The cast cuts fractions off: a limit of 2500 ms reads "2 s".
  return fmt::format("timed out after {} s",
                     static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
}

}  // namespace device::probe
