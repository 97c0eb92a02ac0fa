#pragma once
// The files under core/demo_data, compiled into the program as bytes by
// core/demo_data/embed.cmake (the generated source defines
// embedded_demo_files).

#include <cstddef>
#include <span>
#include <string_view>

namespace core {

struct EmbeddedFile {
  // Relative to core/demo_data, such as "icons/com.apple.Maps.svg".
  std::string_view path;
  // A terminating zero follows the `size` bytes; it is not part of the file.
  const unsigned char* bytes;
  std::size_t size;

  std::string_view text() const { return {reinterpret_cast<const char*>(bytes), size}; }
};

// Sorted by path.
std::span<const EmbeddedFile> embedded_demo_files();

}  // namespace core
