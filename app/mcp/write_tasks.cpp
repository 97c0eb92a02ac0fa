/*
 * Keeps one entry per phone under a single mutex: start puts it in, step adds to it while the
 * write runs, and finish closes it with the report. Neither step nor finish creates an entry, so
 * for a phone that start has not entered they do nothing. Readers get copies, which stay valid
 * after the lock is released.
 */
#include "app/mcp/write_tasks.h"

namespace app::mcp {

std::string_view to_string(ConfirmedBy who) {
  switch (who) {
    case ConfirmedBy::client:
      return "client";
    case ConfirmedBy::dialog:
      return "dialog";
    case ConfirmedBy::agent:
      break;
  }
  return "agent";
}

std::optional<WriteTaskEntry> WriteTaskTable::find(const std::string& udid) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(udid);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> WriteTaskTable::udids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [udid, entry] : entries_) out.push_back(udid);
  return out;
}

void WriteTaskTable::start(const std::string& udid, std::string kind, ConfirmedBy confirmed_by,
                           std::string started_at) {
  WriteTaskEntry entry{.started_at = std::move(started_at), .kind = std::move(kind), .confirmed_by = confirmed_by};
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(udid, std::move(entry));
}

void WriteTaskTable::step(const std::string& udid, core::Step step) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(udid); it != entries_.end()) it->second.steps.push_back(std::move(step));
}

void WriteTaskTable::finish(const std::string& udid, core::ApplyReport report, std::string finished_at) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(udid);
  if (it == entries_.end()) return;
  // Copied before the report is moved from below. The steps gathered so far are replaced, not
  // extended, so one that is also in the report is not listed twice.
  it->second.steps = report.steps;
  it->second.finished_at = std::move(finished_at);
  it->second.report = std::move(report);
}

}  // namespace app::mcp
