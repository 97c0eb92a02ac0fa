#pragma once
// The generated character table behind base/unicode.h.

#include <cstddef>
#include <cstdint>

namespace base::unicode_tables {

// Sorted, disjoint ranges of code points sharing one set of CharFlag bits;
// a code point in no range has none.
struct CharRange {
  char32_t first;
  char32_t last;
  std::uint16_t flags;
};

extern const CharRange char_ranges[];
extern const std::size_t char_range_count;

}  // namespace base::unicode_tables
