#pragma once
// The writes this server process started, the last one per phone, kept in
// memory only: a new process starts with none.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/apply_report.h"

namespace app::mcp {

// Who said yes to a write.
enum class ConfirmedBy { client, dialog, agent };
// "client", "dialog", "agent".
std::string_view to_string(ConfirmedBy who);

struct WriteTaskEntry {
  std::string started_at;
  std::vector<core::Step> steps;
  std::optional<std::string> finished_at;  // none while running
  std::optional<core::ApplyReport> report;  // none while running
  std::string kind;                         // "apply" or "restore"
  ConfirmedBy confirmed_by = ConfirmedBy::agent;
};

class WriteTaskTable {
public:
  std::optional<WriteTaskEntry> find(const std::string& udid) const;
  // The phones with an entry.
  std::vector<std::string> udids() const;
  // Replaces the phone's entry, finished or not.
  void start(const std::string& udid, std::string kind, ConfirmedBy confirmed_by, std::string started_at);
  void step(const std::string& udid, core::Step step);
  // The report's steps become the entry's.
  void finish(const std::string& udid, core::ApplyReport report, std::string finished_at);

private:
  mutable std::mutex mutex_;
  std::map<std::string, WriteTaskEntry, std::less<>> entries_;
};

}  // namespace app::mcp
