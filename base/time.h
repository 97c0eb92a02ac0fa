#pragma once
// Wall-clock time as the system stores and shows it: UTC, whole seconds.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

using SystemTime = std::chrono::system_clock::time_point;
using Seconds = std::chrono::seconds;
using UnixSeconds = std::chrono::sys_seconds;

// Removes the fraction of a second toward the past: 1.5 s before the epoch
// becomes 2 s before it.
UnixSeconds floor_to_second(SystemTime t);
// The same for a count of seconds held as a double (property-list dates).
std::int64_t floor_seconds(double seconds);

// "2025-03-01T08:05:09Z". Years outside 0..9999 still format (with more or
// fewer digits, or a sign) rather than fail.
std::string format_utc(UnixSeconds t);
// Parses exactly the form format_utc writes for years 0..9999.
std::optional<UnixSeconds> parse_utc(std::string_view text);

// The current system time, floored to whole seconds, as format_utc text.
std::string now_date();

// Property-list dates count seconds from 2001-01-01T00:00:00Z.
inline constexpr std::int64_t apple_epoch_unix = 978307200;

// Monotonic time for measuring durations; never goes backwards.
using MonoClock = std::chrono::steady_clock;

}  // namespace base
