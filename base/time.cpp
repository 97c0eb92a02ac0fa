/*
 * Converts between clock time and fixed-layout UTC text in whole seconds. Formatting splits a time
 * into its day and the time within that day. Parsing checks the separators, then the digits, then
 * the calendar, and gives nullopt at the first failure.
 */
#include "base/time.h"

#include <fmt/format.h>

#include <cmath>

namespace base {

UnixSeconds floor_to_second(SystemTime t) { return std::chrono::floor<Seconds>(t); }

std::int64_t floor_seconds(double seconds) { return static_cast<std::int64_t>(std::floor(seconds)); }

std::string format_utc(UnixSeconds t) {
  using namespace std::chrono;
  // Flooring keeps the time of day non-negative before 1970: -1 s becomes day 1969-12-31 and
  // 23:59:59.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

std::optional<UnixSeconds> parse_utc(std::string_view s) {
  using namespace std::chrono;
  // YYYY-MM-DDTHH:MM:SSZ
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != 'Z')
    return std::nullopt;
  auto num = [&](std::size_t at, std::size_t len) -> int {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      // A sign or a space also ends here, so -1 can only mean a bad field.
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  const int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), sec = num(17, 2);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0) return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() refuses month 00 or 30 February; a leap second written as :60 is refused too.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  return sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec};
}

std::string now_date() { return format_utc(floor_to_second(std::chrono::system_clock::now())); }

}  // namespace base
