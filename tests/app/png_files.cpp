/*
 * Builds RGBA images in memory for the tests and turns them into PNG bytes and back through
 * libpng's simplified API. An image is filled or painted pixel by pixel, encoded with or without
 * its alpha channel, and decoded into four-byte pixels whatever colour type the PNG itself has. A
 * failed encoding throws with libpng's message, while input that cannot be read gives an empty
 * optional.
 */
#include "tests/app/png_files.h"

#include <png.h>

#include <cstring>
#include <stdexcept>

namespace app_test {

RgbaImage RgbaImage::filled(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                            std::uint8_t a) {
  RgbaImage image{.width = width, .height = height, .pixels = {}};
  image.pixels.resize(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) image.set(x, y, r, g, b, a);
  return image;
}

void RgbaImage::set(std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                    std::uint8_t a) {
  // Nothing checks the bounds, so x and y must lie inside the image. At width 10, pixel (3, 2)
  // starts at byte (2 * 10 + 3) * 4 = 92.
  std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * 4];
  p[0] = r;
  p[1] = g;
  p[2] = b;
  p[3] = a;
}

std::vector<std::uint8_t> encode_png(const RgbaImage& image, PngColours colours) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  // Declared outside the branch because `pixels` may point into it until the second write is done.
  std::vector<std::uint8_t> rgb;
  const void* pixels = image.pixels.data();
  if (colours == PngColours::rgb) {
    png.format = PNG_FORMAT_RGB;
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) rgb.insert(rgb.end(), &image.pixels[i], &image.pixels[i + 3]);
    pixels = rgb.data();
  }
  png_alloc_size_t size = 0;
  // With a null buffer libpng only works out the size; the second call writes the bytes.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, pixels, 0, nullptr))
    throw std::runtime_error(png.message);
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, pixels, 0, nullptr))
    throw std::runtime_error(png.message);
  out.resize(size);
  return out;
}

std::optional<RgbaImage> decode_png(const std::vector<std::uint8_t>& bytes) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
  png.format = PNG_FORMAT_RGBA;
  RgbaImage image{.width = png.width, .height = png.height, .pixels = {}};
  // PNG_IMAGE_SIZE depends on the format, so RGBA has to be set before this.
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return image;
}

}  // namespace app_test
