// Settling an unfinished write: read the phone, say which layout it shows
// compared with the marker, and remove the marker. Nothing is written to the
// phone.

#include <fmt/format.h>

#include <utility>

#include "base/result.h"
#include "core/backups.h"
#include "core/engine_internal.h"
#include "core/fingerprint.h"
#include "core/payload.h"
#include "core/pending_write.h"

namespace core {
namespace {

// Both sides of each test are fingerprints that ignore widget ids, so a widget the phone has
// merely renumbered does not count as a change. The target is tested before the earlier layout, so
// when the two fingerprints are equal the target's answer is given. A rollback swaps the meaning:
// its target is the layout from before the person's write, so a match there is reported as
// `before`.
Resolution compare_with_marker(const PhoneRead& read, const PendingWrite& marker) {
  const std::string shown = fingerprint_ignoring_widget_ids(read.layout);
  const std::string backup_id = backup_id_of(marker.backup);
  if (marker.kind == "rollback") {
    // A rollback's marker names the layout that landed wrongly as `before`
    // and the old layout being put back as `target`; the person is told
    // what the phone shows in terms of the write they asked for.
    if (shown == marker.target)
      return {ResolveState::before,
              "The phone shows the layout from before the write that went wrong, so putting it back worked. You "
              "can try again.",
              marker};
    if (shown == marker.before)
      return {ResolveState::other,
              fmt::format("The phone still shows the layout that the write left by mistake, not the layout from "
                          "before it. Look at it; to put the old layout back, restore the backup {} (the layout "
                          "from before that write).",
                          backup_id),
              marker};
  } else {
    if (shown == marker.target)
      return {ResolveState::target, "The phone shows the layout that was being written. Nothing else to do.", marker};
    if (shown == marker.before)
      return {ResolveState::before,
              "The phone shows the layout from before that write; it did not take effect. You can try again.",
              marker};
  }
  // Reached for both kinds of marker. roll_back changes the marker's kind, start time and
  // fingerprints but not its backup, so the id still names the layout from before the person's
  // write.
  return {ResolveState::other,
          fmt::format("The phone shows neither the old nor the planned layout. Look at it; if it is wrong, restore "
                      "the backup {} (the layout from before that write).",
                      backup_id),
          marker};
}

// Used when the marker exists but cannot be read. The planned layout is then unknown, so the
// answer is `before` or `other`, never `target`.
StoreResult<Resolution> compare_with_newest_backup(const std::filesystem::path& data_folder, const std::string& udid,
                                                   const PhoneRead& read) {
  const auto newest = TRY(newest_readable_backup(data_folder, udid));
  if (!newest)
    return Resolution{ResolveState::other,
                      "The record of the unfinished write could not be read and there is no backup to compare "
                      "with. Look at the phone and check its layout.",
                      std::nullopt};
  // A backup that does not parse is not an error here; it counts as no match and ends in the last
  // return.
  auto saved = parse_icon_state(newest->property_list);
  if (saved && layouts_equal(*saved, read.layout))
    return Resolution{ResolveState::before,
                      "The record of the unfinished write could not be read, but the phone shows the layout saved "
                      "just before it, so that write did not take effect. You can try again.",
                      std::nullopt};
  return Resolution{ResolveState::other,
                    fmt::format("The record of the unfinished write could not be read, and the phone does not show "
                                "the newest backup. Look at it; if it is wrong, restore the backup {}.",
                                newest->id()),
                    std::nullopt};
}

}  // namespace

// The marker is removed last, so a failed phone read or comparison leaves it in place and resolve
// can be run again.
boost::asio::awaitable<EngineResult<Resolution>> Engine::resolve(ListedDevice device) {
  const std::string& udid = device.udid;
  auto lock = lock_device(data_folder_, udid);
  // The lock stays in scope until the coroutine ends, so it spans reading the marker, reading the
  // phone and removing the marker.
  if (!lock) co_return std::unexpected(EngineError::store(std::move(lock).error()));

  auto marker = read_pending_write(data_folder_, udid);
  std::optional<PendingWrite> pending;
  if (!marker) {
    // A format error leaves `pending` empty, which selects the backup comparison below. Other
    // store errors end the run before the phone is contacted.
    if (marker.error().kind != StoreError::Kind::format)
      co_return std::unexpected(EngineError::store(std::move(marker).error()));
  } else if (!*marker) {
    co_return Resolution{ResolveState::nothing_pending, "No unfinished write is recorded for this device.",
                         std::nullopt};
  } else {
    pending = std::move(**marker);
  }

  // The settling run has no observer and gives no report.
  StepLog trace(*clock_, StepObserver(), udid, "resolve");
  CO_TRY(auto read, co_await engine_detail::read_phone(*this, trace, device));
  // The comparison needs only what was read, so the connection is given up first.
  read.session.reset();

  Resolution resolution;
  if (pending) {
    resolution = compare_with_marker(read.read, *pending);
  } else {
    auto compared = compare_with_newest_backup(data_folder_, udid, read.read);
    if (!compared) co_return std::unexpected(EngineError::store(std::move(compared).error()));
    resolution = std::move(*compared);
  }

  // Runs for every resolution, `other` included, and for an unreadable marker too. If removal
  // fails, the caller gets that error instead of the resolution.
  auto removed = remove_pending_write(data_folder_, udid);
  if (!removed) co_return std::unexpected(EngineError::store(std::move(removed).error()));
  co_return resolution;
}

}  // namespace core
