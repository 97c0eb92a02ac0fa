#pragma once
// Splits a child's output stream into lines.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mac_app {

class LineBuffer {
public:
  // A line still unended past this many bytes is dropped with what follows
  // up to the next newline, so a stream without newlines cannot grow memory.
  static constexpr std::size_t pending_limit = 1 << 20;

  // Appends `bytes` and gives the complete lines they end, in order, each
  // decoded as UTF-8 with ill-formed bytes as U+FFFD. Empty lines count; a
  // carriage return before the newline stays in the line; bytes after the
  // last newline wait for the next call.
  std::vector<std::string> append(std::string_view bytes);

  std::size_t pending_size() const { return pending_.size(); }

private:
  std::string pending_;
  bool dropping_ = false;  // inside an overlong line, until its newline
};

}  // namespace mac_app
