/*
 * Checks sizes and owns surfaces on the program's side, and passes the drawing, decoding and
 * encoding on to a table of functions loaded at run time. Picture::blank, decode_png and
 * draw_scaled return nothing when the table cannot be loaded. The other calls use it unchecked,
 * since a Picture cannot be made without it. Each surface the table hands out goes straight into a
 * Picture, which destroys it.
 */
#include "app/picture/picture.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "base/module.h"
#include "app/picture/picture_module.h"

namespace app::picture {

namespace {

constexpr std::array<std::uint8_t, 8> png_signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// The signature, then the first chunk: its length (13), "IHDR", the width
// and the height, each a big-endian 32-bit number.
constexpr std::size_t header_bytes = 8 + 4 + 4 + 4 + 4;
// cairo refuses image surfaces with a side above this.
constexpr std::uint32_t cairo_max_side = 32767;

// Each byte is widened to unsigned before its shift, so a first byte of 0x80 or more does not
// reach an int's sign bit. Bytes 0, 0, 1, 44 give 300.
std::uint32_t big_endian_32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// The 0.5 makes the cutting cast round to nearest: channel 60 at alpha 128 is 119.53, plus 0.5 is
// 120.03, stored as 120. A channel above its alpha would pass 255, hence the clamp. Alpha must not
// be 0.
std::uint8_t unpremultiply(std::uint32_t channel, std::uint32_t alpha) {
  const double value = static_cast<double>(channel) / (static_cast<double>(alpha) / 255.0) + 0.5;
  return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
}

}  // namespace

const PictureModule* picture_module() {
  // Set up once, even when several threads arrive together. A failed load is kept as null and not
  // tried again in this run.
  static const PictureModule* const calls =
      base::load_module_as<PictureModule>(picture_module_file, picture_module_entry).value_or(nullptr);
  return calls;
}

std::optional<Size> png_size(std::span<const std::uint8_t> png) {
  // With 24 bytes present, every fixed offset below stays inside the span.
  if (png.size() < header_bytes) return std::nullopt;
  if (!std::equal(png_signature.begin(), png_signature.end(), png.begin())) return std::nullopt;
  const std::uint8_t* chunk = png.data() + png_signature.size();
  if (big_endian_32(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0) return std::nullopt;
  // Counted from the chunk's length field, which precedes the type: bytes 16 and 20 of the PNG.
  const Size size{.width = big_endian_32(chunk + 8), .height = big_endian_32(chunk + 12)};
  if (size.width == 0 || size.height == 0) return std::nullopt;
  return size;
}

Picture::Picture(_cairo_surface* surface, std::uint32_t width, std::uint32_t height)
    : surface_(surface), width_(width), height_(height) {}

// Leaves the other picture without a surface, so only one of them destroys it. The other keeps its
// old sides, though it has no pixels left to read.
Picture::Picture(Picture&& other) noexcept
    : surface_(std::exchange(other.surface_, nullptr)), width_(other.width_), height_(other.height_) {}

Picture& Picture::operator=(Picture&& other) noexcept {
  // Without this check, assigning a picture to itself would destroy its surface and then keep the
  // dead pointer.
  if (this != &other) {
    if (surface_) picture_module()->destroy(surface_);
    surface_ = std::exchange(other.surface_, nullptr);
    width_ = other.width_;
    height_ = other.height_;
  }
  return *this;
}

Picture::~Picture() {
  // A picture exists only once the module is open.
  if (surface_) picture_module()->destroy(surface_);
}

std::optional<Picture> Picture::blank(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > cairo_max_side || height > cairo_max_side) return std::nullopt;
  const PictureModule* calls = picture_module();
  if (!calls) return std::nullopt;
  _cairo_surface* made = calls->blank(width, height);
  if (!made) return std::nullopt;
  return Picture(made, width, height);
}

std::uint32_t Picture::premultiplied(std::uint32_t x, std::uint32_t y) const {
  const PictureModule* calls = picture_module();
  const unsigned char* data = calls->pixels(surface_);
  const auto stride = static_cast<std::size_t>(calls->stride(surface_));
  std::uint32_t value;
  // Rows lie stride bytes apart: with a stride of 40, x 3 and y 2 start at byte 2 * 40 + 3 * 4 =
  // 92. Nothing checks x and y here.
  std::memcpy(&value, data + y * stride + std::size_t{x} * 4, sizeof value);
  return value;
}

Rgba Picture::pixel(std::uint32_t x, std::uint32_t y) const {
  // ARGB32 is one native-endian 32-bit word a pixel, alpha in the top byte.
  const std::uint32_t value = premultiplied(x, y);
  const std::uint32_t a = value >> 24;
  const std::uint32_t r = (value >> 16) & 0xff, g = (value >> 8) & 0xff, b = value & 0xff;
  if (a == 255) return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b), 255};
  // Has to return before unpremultiply, which would divide by zero.
  if (a == 0) return {};
  return {unpremultiply(r, a), unpremultiply(g, a), unpremultiply(b, a), static_cast<std::uint8_t>(a)};
}

void Picture::set_opaque(std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const PictureModule* calls = picture_module();
  unsigned char* data = calls->pixels(surface_);
  const auto stride = static_cast<std::size_t>(calls->stride(surface_));
  // At alpha 255 premultiplied and straight channels are equal, so they are stored unchanged.
  const std::uint32_t value = 0xff000000u | (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | std::uint32_t{b};
  std::memcpy(data + y * stride + std::size_t{x} * 4, &value, sizeof value);
  // The pixel was changed behind cairo's back, so cairo has to be told before it next uses the
  // surface.
  calls->mark_dirty(surface_, static_cast<int>(x), static_cast<int>(y));
}

std::optional<Picture> decode_png(std::span<const std::uint8_t> png, Limits limits) {
  const std::optional<Size> size = png_size(png);
  // Both limits matter: 16384 x 16384 passes the max_side of phone_picture_limits, but its
  // 268435456 pixels exceed the 67108864 allowed. The product is taken in 64 bits so that it
  // cannot wrap to a small number.
  if (!size || size->width > limits.max_side || size->height > limits.max_side ||
      std::uint64_t{size->width} * size->height > limits.max_pixels)
    return std::nullopt;
  const PictureModule* calls = picture_module();
  if (!calls) return std::nullopt;
  _cairo_surface* decoded = calls->decode_png(png, size->width, size->height);
  if (!decoded) return std::nullopt;
  return Picture(decoded, size->width, size->height);
}

std::optional<Picture> draw_scaled(const Picture& source, std::uint32_t width, std::uint32_t height, double scale) {
  if (width == 0 || height == 0 || width > cairo_max_side || height > cairo_max_side) return std::nullopt;
  const PictureModule* calls = picture_module();
  if (!calls) return std::nullopt;
  // The scale does not follow from the sides: a source 100 wide at scale 0.5 covers 50 columns,
  // whatever the width. What falls outside is cut, and what is not covered stays transparent.
  _cairo_surface* drawn = calls->draw_scaled(source.surface(), width, height, scale);
  if (!drawn) return std::nullopt;
  return Picture(drawn, width, height);
}

std::optional<Bytes> encode_png(const Picture& picture) {
  Bytes out;
  if (!picture_module()->encode_png(picture.surface(), out)) return std::nullopt;
  return out;
}

}  // namespace app::picture
