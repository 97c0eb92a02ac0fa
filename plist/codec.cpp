/*
 * Chooses one reader by the input's prefix, with no fallback to the other.
 */
#include "plist/codec.h"

#include <string_view>

#include "base/text.h"

namespace plist {

Result<Value> parse_plist(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view binary_magic = "bplist00";
  // The size test must come first: first(8) on a shorter span is undefined.
  if (bytes.size() >= binary_magic.size() && base::as_text(bytes.first(binary_magic.size())) == binary_magic)
    return parse_binary(bytes);
  return parse_xml(base::as_text(bytes));
}

}  // namespace plist
