/*
 * Walks the bytes once: the lead byte suggests a sequence length, and the UTF-8 check decides
 * between copying and replacing.
 */
#include "device-protocol/xpc/lossy_text_internal.h"

#include "base/text.h"

namespace tethrix::xpc_internal {

std::string lossy_text(std::span<const std::uint8_t> bytes) {
  const std::string_view text = base::as_text(bytes);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (i + length <= text.size() && base::is_valid_utf8(text.substr(i, length))) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      // Only one byte is skipped, so E2 82 41 gives two U+FFFD and then A.
      ++i;
    }
  }
  return out;
}

}  // namespace tethrix::xpc_internal
