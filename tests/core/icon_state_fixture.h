#pragma once
// A realistic icon state, built in code so each test can see what it holds:
//   Dock:   Safari, Mail, the old-form bare string com.apple.mobilephone
//   page 0: Weather widget (small, no displayIdentifier), Maps, folder Work
//           with pages (Numbers, Pages) and (Keynote), web clip, unknown entry
//   page 1: widget stack (medium), folder Work again (by defaultDisplayName),
//           Siri Suggestions (medium), Notes
//   page 2: empty

#include <utility>

#include "plist/value.h"

namespace core_test {

// An array value of the items. Spelled as a call because a braced Array
// whose only element is itself an Array copies that element under some
// compilers instead of nesting it.
template <class... T>
plist::Value arr(T&&... items) {
  plist::Array out;
  out.reserve(sizeof...(items));
  (out.push_back(plist::Value(std::forward<T>(items))), ...);
  return plist::Value(std::move(out));
}

plist::Dictionary app_entry(const char* bundle_id, const char* display_name = nullptr);
plist::Value realistic_icon_state();

}  // namespace core_test
