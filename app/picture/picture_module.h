#pragma once
// The calls of the picture module (plinkora_picture.so), the only code that
// links cairo: the program opens it the first time it makes or decodes a
// picture (base/module.h).

#include <cstdint>
#include <span>

#include "app/picture/picture.h"

namespace app::picture {

inline constexpr const char* picture_module_file = "plinkora_picture.so";
inline constexpr const char* picture_module_entry = "plinkora_picture_module";

// Each surface returned is an ARGB32 image surface the caller owns (null on
// failure); each surface passed in is one.
struct PictureModule {
  _cairo_surface* (*blank)(std::uint32_t width, std::uint32_t height);
  void (*destroy)(_cairo_surface* surface);
  unsigned char* (*pixels)(_cairo_surface* surface);
  int (*stride)(_cairo_surface* surface);
  void (*mark_dirty)(_cairo_surface* surface, int x, int y);
  // A PNG whose header announces width x height.
  _cairo_surface* (*decode_png)(std::span<const std::uint8_t> png, std::uint32_t width, std::uint32_t height);
  _cairo_surface* (*draw_scaled)(_cairo_surface* source, std::uint32_t width, std::uint32_t height, double scale);
  bool (*encode_png)(_cairo_surface* surface, Bytes& out);
};

// The module's calls, opened on the first call; null when it cannot be
// opened.
const PictureModule* picture_module();

}  // namespace app::picture
