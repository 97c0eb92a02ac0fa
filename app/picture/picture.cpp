#include "app/picture/picture.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace app::picture {

namespace {

constexpr std::array<std::uint8_t, 8> png_signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// The signature, then the first chunk: its length (13), "IHDR", the width
// and the height, each a big-endian 32-bit number.
constexpr std::size_t header_bytes = 8 + 4 + 4 + 4 + 4;
// cairo refuses image surfaces with a side above this.
constexpr std::uint32_t cairo_max_side = 32767;

std::uint32_t big_endian_32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// Owns one reference to a surface or a drawing context.
struct SurfaceRef {
  cairo_surface_t* surface;
  ~SurfaceRef() {
    if (surface) cairo_surface_destroy(surface);
  }
  cairo_surface_t* release() { return std::exchange(surface, nullptr); }
};
struct ContextRef {
  cairo_t* cr;
  ~ContextRef() { cairo_destroy(cr); }
};

struct PngReader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

cairo_status_t read_from(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  if (reader->bytes.size() - reader->at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reader->bytes.data() + reader->at, length);
  reader->at += length;
  return CAIRO_STATUS_SUCCESS;
}

cairo_status_t append_to(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<Bytes*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

std::uint8_t unpremultiply(std::uint32_t channel, std::uint32_t alpha) {
  const double value = static_cast<double>(channel) / (static_cast<double>(alpha) / 255.0) + 0.5;
  return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
}

}  // namespace

std::optional<Size> png_size(std::span<const std::uint8_t> png) {
  if (png.size() < header_bytes) return std::nullopt;
  if (!std::equal(png_signature.begin(), png_signature.end(), png.begin())) return std::nullopt;
  const std::uint8_t* chunk = png.data() + png_signature.size();
  if (big_endian_32(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0) return std::nullopt;
  const Size size{.width = big_endian_32(chunk + 8), .height = big_endian_32(chunk + 12)};
  if (size.width == 0 || size.height == 0) return std::nullopt;
  return size;
}

Picture::Picture(cairo_surface_t* surface, std::uint32_t width, std::uint32_t height)
    : surface_(surface), width_(width), height_(height) {}

Picture::Picture(Picture&& other) noexcept
    : surface_(std::exchange(other.surface_, nullptr)), width_(other.width_), height_(other.height_) {}

Picture& Picture::operator=(Picture&& other) noexcept {
  if (this != &other) {
    if (surface_) cairo_surface_destroy(surface_);
    surface_ = std::exchange(other.surface_, nullptr);
    width_ = other.width_;
    height_ = other.height_;
  }
  return *this;
}

Picture::~Picture() {
  if (surface_) cairo_surface_destroy(surface_);
}

std::optional<Picture> Picture::blank(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > cairo_max_side || height > cairo_max_side) return std::nullopt;
  SurfaceRef made{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height))};
  if (cairo_surface_status(made.surface) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return Picture(made.release(), width, height);
}

std::uint32_t Picture::premultiplied(std::uint32_t x, std::uint32_t y) const {
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface_));
  std::uint32_t value;
  std::memcpy(&value, data + y * stride + std::size_t{x} * 4, sizeof value);
  return value;
}

Rgba Picture::pixel(std::uint32_t x, std::uint32_t y) const {
  // ARGB32 is one native-endian 32-bit word a pixel, alpha in the top byte.
  const std::uint32_t value = premultiplied(x, y);
  const std::uint32_t a = value >> 24;
  const std::uint32_t r = (value >> 16) & 0xff, g = (value >> 8) & 0xff, b = value & 0xff;
  if (a == 255) return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b), 255};
  if (a == 0) return {};
  return {unpremultiply(r, a), unpremultiply(g, a), unpremultiply(b, a), static_cast<std::uint8_t>(a)};
}

void Picture::set_opaque(std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  unsigned char* data = cairo_image_surface_get_data(surface_);
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface_));
  const std::uint32_t value = 0xff000000u | (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | std::uint32_t{b};
  std::memcpy(data + y * stride + std::size_t{x} * 4, &value, sizeof value);
  cairo_surface_mark_dirty_rectangle(surface_, static_cast<int>(x), static_cast<int>(y), 1, 1);
}

std::optional<Picture> decode_png(std::span<const std::uint8_t> png, Limits limits) {
  const std::optional<Size> size = png_size(png);
  if (!size || size->width > limits.max_side || size->height > limits.max_side ||
      std::uint64_t{size->width} * size->height > limits.max_pixels)
    return std::nullopt;
  PngReader reader{.bytes = png};
  SurfaceRef decoded{cairo_image_surface_create_from_png_stream(read_from, &reader)};
  if (cairo_surface_status(decoded.surface) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  if (cairo_image_surface_get_width(decoded.surface) != static_cast<int>(size->width) ||
      cairo_image_surface_get_height(decoded.surface) != static_cast<int>(size->height))
    return std::nullopt;
  if (cairo_image_surface_get_format(decoded.surface) == CAIRO_FORMAT_ARGB32)
    return Picture(decoded.release(), size->width, size->height);
  // Opaque and grey pictures come as other formats: copied into ARGB32 so
  // every picture has the one pixel layout.
  std::optional<Picture> converted = Picture::blank(size->width, size->height);
  if (!converted) return std::nullopt;
  ContextRef cr{cairo_create(converted->surface())};
  cairo_set_operator(cr.cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr.cr, decoded.surface, 0, 0);
  cairo_paint(cr.cr);
  if (cairo_status(cr.cr) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  cairo_surface_flush(converted->surface());
  return converted;
}

std::optional<Picture> draw_scaled(const Picture& source, std::uint32_t width, std::uint32_t height, double scale) {
  std::optional<Picture> target = Picture::blank(width, height);
  if (!target) return std::nullopt;
  ContextRef cr{cairo_create(target->surface())};
  cairo_scale(cr.cr, scale, scale);
  cairo_set_source_surface(cr.cr, source.surface(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr.cr), CAIRO_FILTER_BEST);
  cairo_set_operator(cr.cr, CAIRO_OPERATOR_OVER);
  cairo_paint(cr.cr);
  if (cairo_status(cr.cr) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  cairo_surface_flush(target->surface());
  return target;
}

std::optional<Bytes> encode_png(const Picture& picture) {
  Bytes out;
  cairo_surface_flush(picture.surface());
  if (cairo_surface_write_to_png_stream(picture.surface(), append_to, &out) != CAIRO_STATUS_SUCCESS)
    return std::nullopt;
  return out;
}

}  // namespace app::picture
