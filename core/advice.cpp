// The closing sentences of each outcome of a write.

#include <fmt/format.h>

#include "core/engine_internal.h"

namespace core::engine_detail {

// Shared by the advice for outcomes where the user may want the earlier layout back. The
// ignored-write texts leave it out because the phone still has that layout.
std::string backup_sentence(const std::string& backup_id) {
  return fmt::format("The layout from before this write is saved as backup {}.", backup_id);
}

// Claims that the phone shows the new layout, so it fits only a write that was read back and
// matched.
std::string verified_advice(const std::string& backup_id) {
  return fmt::format("The phone now shows the new layout. {}", backup_sentence(backup_id));
}

std::string no_changes_advice() { return "The phone already shows this layout; nothing was written."; }

// The error is passed as an argument, not joined into the format string, so braces in it are
// printed as they are. An error of "bad list" appears as "(bad list)".
std::string ignored_with_reply_error_advice(const std::string& error) {
  return fmt::format(
      "The phone answered the write with an error ({}) and kept its old layout, so there is nothing to undo. "
      "Nothing was changed; this is not a locked-phone problem.",
      error);
}

// Needs a read after the failed send that showed the old layout. Without such a read the result is
// unknown, and the text must not say that nothing changed.
std::string ignored_after_failed_send_advice(const std::string& error) {
  return fmt::format(
      "Sending the layout failed part-way ({}), and the phone, read afterwards, still shows its old layout, so "
      "nothing was changed and there is nothing to undo. This is a connection problem, not a locked-phone "
      "problem: check the connection (the USB cable is the tested route) and try again. The next write first "
      "checks that this one did not take effect late.",
      error);
}

// Unlike the case of an error reply, this text promises that the next write looks for a late
// effect, so it holds only as long as that check is made.
std::string ignored_advice() {
  return "The phone accepted the write but kept its old layout, so there is nothing to undo. A locked or "
         "sleeping phone is expected to do this: unlock it, stay on the Home Screen, and try again. The next "
         "write first checks that this one did not take effect late.";
}

// Here no read followed the write, so the text names neither layout as the current one and sends
// the user to resolve the pending write first.
std::string unknown_unread_advice(const std::string& backup_id) {
  return fmt::format(
      "The layout was sent but the phone could not be read back afterwards, so the result is unknown. Do not "
      "write again yet: reconnect the phone and resolve the pending write, which reads the phone and tells you "
      "which layout it shows. {}",
      backup_sentence(backup_id));
}

// The old layout was read after the connection broke. That separates this case from
// unknown_after_lost_connection_advice, where the read failed as well.
std::string ignored_after_lost_connection_advice() {
  return "The connection to the phone was lost before the phone confirmed the write, and the phone, read "
         "afterwards, still shows its old layout, so nothing was changed and there is nothing to undo. Check the "
         "connection (the USB cable is the tested route) and try again. The next write first checks that this "
         "one did not take effect late.";
}

// Differs from unknown_unread_advice in that the phone never confirmed the write, so even its
// arrival is in doubt.
std::string unknown_after_lost_connection_advice(const std::string& backup_id) {
  return fmt::format(
      "The connection to the phone was lost before the phone confirmed the write, and the phone could not be "
      "read back afterwards, so it is not known whether the layout reached it. Do not write again yet: "
      "reconnect the phone (the USB cable is the tested route) and resolve the pending write, which reads the "
      "phone and tells you which layout it shows. {}",
      backup_sentence(backup_id));
}

// For a layout that matches neither the old one nor the plan. Writing the old layout back would
// wipe out the other changes, which is why the text says they were kept.
std::string unknown_changed_otherwise_advice(const std::string& backup_id) {
  return fmt::format(
      "None of the planned changes reached the phone, but its layout changed in other ways, probably on the "
      "phone itself or by iOS while the write was ignored. Nothing was written back, so those changes are kept. "
      "Look at the phone, then resolve the pending write before writing again. {}",
      backup_sentence(backup_id));
}

// Only for a previous layout that was read back and confirmed; an unconfirmed one belongs to
// rollback_failed_advice.
std::string rolled_back_advice(const std::string& backup_id) {
  return fmt::format(
      "The phone did not end up with the planned layout, so the previous layout was written back and checked. "
      "Nothing was lost; see the differences, then try again. {}",
      backup_sentence(backup_id));
}

// Names the backup within its own sentence instead of using backup_sentence, because here
// restoring it is a step the user may have to take.
std::string rollback_failed_advice(const std::string& backup_id) {
  return fmt::format(
      "The phone did not end up with the planned layout, and putting the previous layout back could not be "
      "confirmed. Do not write again yet. Look at the phone and resolve the pending write; if the layout is "
      "wrong, restore backup {}, the layout from before this write.",
      backup_id);
}

}  // namespace core::engine_detail
