/*
 * Turns a lock state into its lower-case word or its capitalised label.
 */
#include "device/lock_state.h"

namespace device {

std::string_view to_string(LockState state) {
  switch (state) {
    case LockState::unlocked: return "unlocked";
    case LockState::locked: return "locked";
    case LockState::unknown: return "unknown";
  }
  // Reached only by a value that is no enumerator; without it the function would end without a
  // result.
  return "unknown";
}

std::string_view lock_state_label(LockState state) {
  switch (state) {
    case LockState::unlocked: return "Unlocked";
    case LockState::locked: return "Locked";
    case LockState::unknown: return "Unknown";
  }
  return "Unknown";
}

}  // namespace device
