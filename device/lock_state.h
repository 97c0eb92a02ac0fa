#pragma once
// What a session's lock_state answers.

#include <cstdint>
#include <string_view>

namespace device {

// In this order; the enumerators are the JSON words.
enum class LockState : std::uint8_t { unlocked, locked, unknown };

// "unlocked", "locked", "unknown".
std::string_view to_string(LockState state);
// "Unlocked", "Locked", "Unknown", as the read step shows it.
std::string_view lock_state_label(LockState state);

}  // namespace device
