/*
 * Checks that times become whole-second UTC text and that such text parses back, with fixed dates
 * on both sides of 1970 and a pattern for the current date.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace std::chrono;

// Flooring and cutting off the fraction differ only before the epoch: -1.5 s must become -2, shown
// as 23:59:58, where cutting off would give -1 and 23:59:59.
TEST(Time, FloorsTowardThePast) {
  const struct {
    const char* name;
    base::SystemTime time;
    const char* text;
  } cases[] = {
      {"epoch", base::SystemTime{}, "1970-01-01T00:00:00Z"},
      {"fraction dropped", sys_days{2025y / March / 1} + 8h + 5min + 9s + 750ms, "2025-03-01T08:05:09Z"},
      {"1.5 s before the epoch", base::SystemTime{} - 1500ms, "1969-12-31T23:59:58Z"},
      {"just before the epoch", base::SystemTime{} - 1us, "1969-12-31T23:59:59Z"},
      {"leap day", sys_days{2024y / February / 29} + 23h + 59min + 59s, "2024-02-29T23:59:59Z"},
      {"apple epoch", base::SystemTime{} + seconds{base::apple_epoch_unix}, "2001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::format_utc(base::floor_to_second(c.time)), c.text);
  }
  EXPECT_EQ(base::floor_seconds(-1.5), -2);
  EXPECT_EQ(base::floor_seconds(2.75), 2);
}

TEST(Time, ParseRoundTripsAndRefuses) {
  for (const char* text : {"2025-03-01T08:05:09Z", "1969-12-31T23:59:58Z", "0000-01-01T00:00:00Z"}) {
    SCOPED_TRACE(text);
    auto t = base::parse_utc(text);
    ASSERT_TRUE(t);
    EXPECT_EQ(base::format_utc(*t), text);
  }
  // In order: a day that doesn't exist, hour 24, a space for the T, a fraction, and a missing Z.
  for (const char* text : {"2025-02-30T00:00:00Z", "2025-03-01T24:00:00Z", "2025-03-01 08:05:09Z",
                           "2025-03-01T08:05:09.5Z", "2025-03-01T08:05:09"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base::parse_utc(text));
  }
}

TEST(Time, NowDateHasNoFraction) {
  // regex_match has to cover the whole text, so a fraction before the Z would fail.
  EXPECT_TRUE(std::regex_match(base::now_date(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

}  // namespace
