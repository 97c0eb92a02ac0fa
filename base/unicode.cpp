/*
 * Looks up character flags by binary search in a sorted range table, and uses them to find the
 * first drawn character of a text.
 */
#include "base/unicode.h"

#include <algorithm>

#include "base/text.h"
#include "base/unicode_tables.h"

namespace base {

std::uint16_t char_flags(char32_t c) {
  using unicode_tables::CharRange;
  const CharRange* begin = unicode_tables::char_ranges;
  const CharRange* end = begin + unicode_tables::char_range_count;
  // Finds the first range starting after c; as ranges are disjoint, only the one before it can
  // hold c, unless c falls in the gap behind it.
  const CharRange* at = std::upper_bound(begin, end, c, [](char32_t v, const CharRange& r) { return v < r.first; });
  if (at == begin) return 0;
  --at;
  return c <= at->last ? at->flags : 0;
}

bool has_visible_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar decoded = next_code_point(text, i);
    i += decoded.length;
    const char32_t c = decoded.code_point;
    if (!is_control(c) && (char_flags(c) & (white_space | default_ignorable)) == 0) return true;
  }
  return false;
}

}  // namespace base
