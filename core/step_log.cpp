/*
 * Times the steps of one run and gathers them into a report. The constructor fixes the start,
 * record appends one timed step per call, and finish moves the report out, so nothing may be
 * recorded or read from the log after it.
 */
#include "core/step_log.h"

#include <chrono>
#include <utility>

namespace core {

std::uint64_t whole_ms(Instant earlier, Instant later) {
  // The cast truncates: 1.9 ms counts as 1.
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed(earlier, later)).count());
}

StepLog::StepLog(Clock& clock, StepObserver observer, std::string udid, std::string run_name)
    : clock_(&clock), observer_(std::move(observer)), started_(clock.now()) {
  report_.udid = std::move(udid);
  report_.kind = std::move(run_name);
  // Stands until finish sets the run's own outcome.
  report_.outcome = Outcome::refused;
}

void StepLog::record(std::string name, Instant began, bool ok, std::string detail) {
  Step step{.name = std::move(name), .ok = ok, .ms = whole_ms(began, clock_->now()), .detail = std::move(detail)};
  // Must come before the push_back, which moves the step's strings away.
  if (observer_) observer_(step);
  report_.steps.push_back(std::move(step));
}

ApplyReport StepLog::finish(Outcome outcome, std::string advice) {
  report_.outcome = outcome;
  report_.advice = std::move(advice);
  report_.total_ms = whole_ms(started_, clock_->now());
  observer_ = nullptr;
  return std::move(report_);
}

}  // namespace core
