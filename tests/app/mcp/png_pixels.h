/*
 * Decodes a whole PNG from memory so that tests can compare single pixels by position.
 */
#pragma once
// PNG bytes decoded with libpng's simplified reader into 8-bit RGBA, an
// independent check of what the renderer wrote.

#include <png.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace mcp_test {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct PngPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;

  Rgba at(std::uint32_t x, std::uint32_t y) const {
    // Four bytes per pixel, row by row: in a picture 3 wide, (2, 1) starts at byte 20. x and y
    // must lie inside the picture, as nothing checks them.
    const std::size_t i = (std::size_t{y} * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
};

inline std::optional<PngPixels> decode_png(std::string_view bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  // The buffer's size depends on the format, which must be set first.
  PngPixels out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

}  // namespace mcp_test
