#pragma once
// Property-list dates written as the UTC time they stand for.

#include <string_view>

#include "base/time.h"
#include "plist/value.h"

namespace test_support {

// `utc` (as base::parse_utc reads it) plus `fraction` of a second.
inline plist::Date date_at(std::string_view utc, double fraction = 0) {
  const auto unix_seconds = base::parse_utc(utc)->time_since_epoch().count();
  return plist::Date{static_cast<double>(unix_seconds - base::apple_epoch_unix) + fraction};
}

}  // namespace test_support
