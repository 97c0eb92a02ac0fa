#pragma once
// PNGs for the picture tests, made and read with libpng's simplified API:
// an independent codec, so a fault in our cairo code cannot hide itself.

#include <cstdint>
#include <optional>
#include <vector>

namespace app_test {

// Straight-alpha RGBA pixels, row by row.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // 4 bytes a pixel

  static RgbaImage filled(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                          std::uint8_t a = 255);
  void set(std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &pixels[(std::size_t{y} * width + x) * 4]; }
};

enum class PngColours { rgba, rgb };
std::vector<std::uint8_t> encode_png(const RgbaImage& image, PngColours colours = PngColours::rgba);
// None when libpng cannot read it.
std::optional<RgbaImage> decode_png(const std::vector<std::uint8_t>& png);

}  // namespace app_test
