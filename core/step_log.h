#pragma once
// The trace of one engine run: the report being built, the instant the run
// started, and the observer that sees each step as it is recorded.

#include <cstdint>
#include <functional>
#include <string>

#include "core/apply_report.h"
#include "core/clock.h"

namespace core {

// Receives each step the moment it is recorded, synchronously, on the task
// that runs the engine and before the step is stored; so it sees the steps
// in exactly the order of the report's `steps`. It must not block. The
// application services' background write forwards each step on a channel.
using StepObserver = std::function<void(const Step&)>;

// Whole milliseconds from `earlier` to `later`, rounded down; zero when
// `later` is not later.
std::uint64_t whole_ms(Instant earlier, Instant later);

class StepLog {
public:
  // Takes the clock's now as the run's start. `observer` may be empty; the
  // clock must outlive the trace.
  StepLog(Clock& clock, StepObserver observer, std::string udid, std::string run_name);

  Clock& clock() const { return *clock_; }
  Instant now() const { return clock_->now(); }
  Instant started() const { return started_; }

  // Records a step that began at `began`: its ms run from there to now. The
  // observer sees it first, then it joins the report.
  void record(std::string name, Instant began, bool ok, std::string detail = {});

  // The report being built, for the fields the steps fill in.
  ApplyReport& report() { return report_; }
  const ApplyReport& report() const { return report_; }

  // Sets the outcome and the advice, and total_ms from the run's start to
  // now, and gives the report. A trace is finished once.
  ApplyReport finish(Outcome outcome, std::string advice);

private:
  Clock* clock_;
  StepObserver observer_;
  Instant started_;
  ApplyReport report_;
};

}  // namespace core
