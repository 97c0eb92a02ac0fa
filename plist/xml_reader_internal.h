#pragma once
// The two paths of parse_xml. The fast one reads the common form of the
// format (the header Apple's tools write, elements without attributes other
// than <plist version="1.0">, text without comments, CDATA sections, raw
// carriage returns or entities other than the predefined and character
// references) and gives up on anything else; expat then reads the document
// and gives the result or the error. Both give the same value for every
// document the fast path reads.

#include <optional>
#include <string_view>

#include "plist/codec.h"

namespace plist::internal {

// nullopt when the document is outside the fast path's form or breaks any
// rule of the format.
std::optional<Value> parse_xml_fast(std::string_view text);
Result<Value> parse_xml_expat(std::string_view text);

}  // namespace plist::internal
