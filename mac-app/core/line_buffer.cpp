/*
 * Cuts incoming bytes at newlines, carrying an unfinished line, or the fact that it is being
 * dropped, over to the next call.
 */
#include "mac-app/core/line_buffer.h"

#include "base/text.h"

namespace mac_app {

std::vector<std::string> LineBuffer::append(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    const std::size_t newline = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, newline);
    if (!dropping_) {
      // A line of exactly pending_limit bytes is kept; one byte more drops it, even if its newline
      // is already here.
      if (pending_.size() + piece.size() > pending_limit) {
        pending_.clear();
        dropping_ = true;
      } else {
        pending_.append(piece);
      }
    }
    if (newline == std::string_view::npos) break;
    if (!dropping_) lines.push_back(base::lossy_utf8(pending_));
    pending_.clear();
    dropping_ = false;
    bytes.remove_prefix(newline + 1);
  }
  return lines;
}

}  // namespace mac_app
