#pragma once
// Property-list dates as UTC text, shared by the XML codec and the JSON form.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "base/time.h"
#include "plist/value.h"

namespace plist::internal {

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z in Unix seconds: the years
// that the four-digit text form can hold.
inline constexpr std::int64_t first_text_unix = -62167219200;
inline constexpr std::int64_t last_text_unix = 253402300799;

// The date floored to whole seconds (toward the past) in Unix seconds, or
// nullopt when it is not finite or its year lies outside 0..9999.
inline std::optional<std::int64_t> date_unix_seconds(Date date) {
  if (!std::isfinite(date.seconds)) return std::nullopt;
  const double unix_seconds = std::floor(date.seconds) + static_cast<double>(base::apple_epoch_unix);
  if (unix_seconds < static_cast<double>(first_text_unix) || unix_seconds > static_cast<double>(last_text_unix))
    return std::nullopt;
  return static_cast<std::int64_t>(unix_seconds);
}

// "2025-03-01T08:05:09Z" for a date that date_unix_seconds accepts.
inline std::string date_text(std::int64_t unix_seconds) {
  return base::format_utc(base::UnixSeconds{base::Seconds{unix_seconds}});
}

}  // namespace plist::internal
