#pragma once
// The parts of the engine that its .cpp files share: connecting, reading,
// sending and reading back, the write procedure, the rollback and the
// advice texts of the outcomes.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/backups.h"
#include "core/device_memory.h"
#include "core/engine.h"
#include "core/model.h"
#include "core/pending_write.h"
#include "core/session.h"
#include "core/step_log.h"
#include "core/validate.h"

namespace core::engine_detail {

// Gives op's result as a value, so that a race can tell it from a timeout.
template <class T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> op) {
  co_return co_await std::move(op);
}

struct Connection {
  std::unique_ptr<Session> session;
  DeviceInfo info;
};

// Opens a session and asks its info; a phone that answers with another udid
// is the wrong-device error (the session is closed).
boost::asio::awaitable<EngineResult<Connection>> connect_and_identify(const Engine& engine, ListedDevice device);

// A read with the session it opened, which a write keeps for its send.
struct OpenRead {
  PhoneRead read;
  std::unique_ptr<Session> session;
};

// What giving up on memory.lock reports. A write run keeps the busy refusal
// it has always given; any other run says the phone's memory was in use, as
// no write need be running.
enum class MemoryWaitEnd { memory_busy, write_busy };

// Reads the phone under the read limit and records the step "read".
boost::asio::awaitable<EngineResult<OpenRead>> read_phone(const Engine& engine, StepLog& trace, ListedDevice device,
                                                          MemoryWaitEnd wait_end = MemoryWaitEnd::memory_busy);

// update_device_memory from a coroutine: single tries with short pauses on
// the engine's clock, so no runtime worker blocks on memory.lock; `wait_end`'s
// error after memory_lock_wait. A note about a damaged memory file joins the
// trace's notes.
boost::asio::awaitable<StoreResult<DeviceMemory>> update_memory(const Engine& engine, StepLog* trace,
                                                                std::string udid, const Layout& layout,
                                                                MemoryWaitEnd wait_end);

// What the read-backs after a send found.
struct ReadBackResult {
  struct Landed {};
  struct StillPrevious {};
  struct Different {
    Layout layout;  // the layout the last try read
  };
  struct Unread {};
  // The session knew before the send that its way to the phone was gone:
  // nothing was sent and the phone was not read back.
  struct NotSent {};
  std::variant<Landed, StillPrevious, Different, Unread, NotSent> result;
  std::optional<std::string> reply_error;  // the error the phone's reply carried
  std::optional<std::string> send_error;   // the send failed or did not finish in time
  // The connection broke before the phone confirmed the write (the send
  // failed on it, or it was lost while waiting for the answer).
  bool connection_lost = false;
};

// The icon state to send: "buttonBar", "iconLists", "ignored" (the App
// Library list), every date cut to whole seconds.
plist::Value send_icon_state(const Layout& target, const std::vector<InstalledApp>& installed_apps,
                             const DeviceMemory& memory);
// The App Library list: every installed app and remembered web clip or web
// app that the target does not place, sorted by bytes, without repeats.
std::vector<std::string> app_library_list(const Layout& target, const std::vector<InstalledApp>& installed_apps,
                                          const DeviceMemory& memory);

// Sends `target` through `session` (dropped after the send) and reads the
// phone back on the settings' schedule, each try on a fresh connection.
// Records "{prefix}_payload", "{prefix}_send" and "{prefix}_readback_{n}".
// Never fails; every failure shows in the steps and the result.
boost::asio::awaitable<ReadBackResult> send_layout_and_check(const Engine& engine, StepLog& trace,
                                                             std::string prefix, ListedDevice device,
                                                             std::unique_ptr<Session> session,
                                                             const std::vector<InstalledApp>& installed_apps,
                                                             const DeviceMemory& memory, const Layout& target,
                                                             const Layout& previous);

// The layout to write, and rule errors found while building it (a planned
// layout that drops a widget).
struct Target {
  Layout layout;
  std::vector<Issue> extra_errors;
};
using TargetResult = std::expected<Target, Refusal>;

// Step 9 of a write: the backup fitted to the phone ("load_backup"), the ops
// applied to the read ("apply_ops"), or the planned layout with the phone's
// items ("refresh_items"). A refusal has recorded its step when it has one.
TargetResult build_target(const Engine& engine, StepLog& trace, const std::string& udid, const PhoneRead& read,
                          const WriteRequest& request);

// After a wrong landing: whether any of the planned changes reached the
// phone (then it is rolled back), or the phone changed only in other ways.
bool planned_change_reached(const Layout& read, const Layout& target, const Layout& landed);

boost::asio::awaitable<ApplyReport> run_write_procedure(const Engine& engine, ListedDevice device,
                                                        WriteRequest request);

// Puts the layout from before the write back after a wrong landing and
// checks it; rolled_back only when a read-back confirms it, else
// rollback_failed (the marker then stays). Never fails as a call.
boost::asio::awaitable<Outcome> roll_back(const Engine& engine, StepLog& trace, ListedDevice device,
                                          const PhoneRead& read, const BackupFacts& sidecar, PendingWrite marker,
                                          const Layout& landed);

// Removes the marker and records "clear_pending"; a failure changes no
// outcome.
void clear_pending(const Engine& engine, StepLog& trace, const std::string& udid);

// The advice of each outcome.
std::string backup_sentence(const std::string& backup_id);
std::string verified_advice(const std::string& backup_id);
std::string no_changes_advice();
std::string ignored_with_reply_error_advice(const std::string& error);
std::string ignored_after_failed_send_advice(const std::string& error);
std::string ignored_advice();
std::string unknown_unread_advice(const std::string& backup_id);
// The two outcomes again when the connection broke before the phone
// confirmed the write: the advice says what was seen.
std::string ignored_after_lost_connection_advice();
std::string unknown_after_lost_connection_advice(const std::string& backup_id);
std::string unknown_changed_otherwise_advice(const std::string& backup_id);
std::string rolled_back_advice(const std::string& backup_id);
std::string rollback_failed_advice(const std::string& backup_id);

}  // namespace core::engine_detail
