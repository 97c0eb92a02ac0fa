#pragma once
// Property-list dates as UTC text, shared by the XML codec and the JSON form.

#include <chrono>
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

// "2025-03-01T08:05:09Z" for a date that date_unix_seconds accepts (a
// four-digit year). Digits are placed directly: writers format one date per
// Home Screen entry.
inline std::string date_text(std::int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds t{seconds{unix_seconds}};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  std::string text = "0000-00-00T00:00:00Z";
  const auto put = [&](std::size_t at, std::size_t width, long long value) {
    for (std::size_t i = at + width; i-- > at; value /= 10) text[i] = static_cast<char>('0' + value % 10);
  };
  put(0, 4, static_cast<int>(ymd.year()));
  put(5, 2, static_cast<unsigned>(ymd.month()));
  put(8, 2, static_cast<unsigned>(ymd.day()));
  put(11, 2, hms.hours().count());
  put(14, 2, hms.minutes().count());
  put(17, 2, hms.seconds().count());
  return text;
}

}  // namespace plist::internal
