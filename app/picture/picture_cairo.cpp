// The picture module: every cairo call of the pictures, behind the table
// the program opens on first use.
#include <cairo.h>

#include <cstring>
#include <utility>

#include "app/picture/picture_module.h"

namespace app::picture {
namespace {

// Owns one reference to a surface or a drawing context.
struct SurfaceRef {
  cairo_surface_t* surface;
  ~SurfaceRef() {
    if (surface) cairo_surface_destroy(surface);
  }
  // Hands the surface to the caller and leaves null, so the destructor frees it only on the paths
  // that return early.
  cairo_surface_t* release() { return std::exchange(surface, nullptr); }
};
struct ContextRef {
  cairo_t* cr;
  ~ContextRef() { cairo_destroy(cr); }
};

// The place reached in a PNG in memory, kept between cairo's calls to read_from. It borrows the
// bytes, which must outlive the decoding.
struct PngReader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

cairo_status_t read_from(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  // Since at never passes the size, the subtraction cannot wrap. A short read is an error, not a
  // partial copy, so a PNG cut off in the middle of a read fails.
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

cairo_surface_t* blank(std::uint32_t width, std::uint32_t height) {
  SurfaceRef made{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height))};
  // cairo reports failure through the status of the surface it returns, not by null.
  if (cairo_surface_status(made.surface) != CAIRO_STATUS_SUCCESS) return nullptr;
  return made.release();
}

void destroy(cairo_surface_t* surface) { cairo_surface_destroy(surface); }
unsigned char* pixels(cairo_surface_t* surface) { return cairo_image_surface_get_data(surface); }
int stride(cairo_surface_t* surface) { return cairo_image_surface_get_stride(surface); }
void mark_dirty(cairo_surface_t* surface, int x, int y) { cairo_surface_mark_dirty_rectangle(surface, x, y, 1, 1); }

cairo_surface_t* decode_png(std::span<const std::uint8_t> png, std::uint32_t width, std::uint32_t height) {
  PngReader reader{.bytes = png};
  SurfaceRef decoded{cairo_image_surface_create_from_png_stream(read_from, &reader)};
  if (cairo_surface_status(decoded.surface) != CAIRO_STATUS_SUCCESS) return nullptr;
  // The program indexes pixels by the sides it read from the header, so a surface with other sides
  // would be read out of bounds.
  if (cairo_image_surface_get_width(decoded.surface) != static_cast<int>(width) ||
      cairo_image_surface_get_height(decoded.surface) != static_cast<int>(height))
    return nullptr;
  if (cairo_image_surface_get_format(decoded.surface) == CAIRO_FORMAT_ARGB32) return decoded.release();
  // Opaque and grey pictures come as other formats: copied into ARGB32 so
  // every picture has the one pixel layout.
  SurfaceRef converted{blank(width, height)};
  if (!converted.surface) return nullptr;
  ContextRef cr{cairo_create(converted.surface)};
  // Replaces the target's pixels instead of blending; a source without alpha comes out with alpha
  // 255.
  cairo_set_operator(cr.cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr.cr, decoded.surface, 0, 0);
  cairo_paint(cr.cr);
  // An error sticks to the context and turns later calls into no-ops, so one check covers every
  // step since cairo_create.
  if (cairo_status(cr.cr) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_surface_flush(converted.surface);
  return converted.release();
}

cairo_surface_t* draw_scaled(cairo_surface_t* source, std::uint32_t width, std::uint32_t height, double scale) {
  SurfaceRef target{blank(width, height)};
  if (!target.surface) return nullptr;
  ContextRef cr{cairo_create(target.surface)};
  // Must come before the source is set: cairo ties a source to the transformation in force at that
  // moment, so a later scale would not resize the picture.
  cairo_scale(cr.cr, scale, scale);
  cairo_set_source_surface(cr.cr, source, 0, 0);
  // The filter belongs to the pattern that cairo_set_source_surface has just made, so it can only
  // be set after that call.
  cairo_pattern_set_filter(cairo_get_source(cr.cr), CAIRO_FILTER_BEST);
  cairo_set_operator(cr.cr, CAIRO_OPERATOR_OVER);
  cairo_paint(cr.cr);
  if (cairo_status(cr.cr) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_surface_flush(target.surface);
  return target.release();
}

bool encode_png(cairo_surface_t* surface, Bytes& out) {
  // Finishes pending drawing before the pixels are read.
  cairo_surface_flush(surface);
  return cairo_surface_write_to_png_stream(surface, append_to, &out) == CAIRO_STATUS_SUCCESS;
}

constexpr PictureModule calls{
    .blank = blank,
    .destroy = destroy,
    .pixels = pixels,
    .stride = stride,
    .mark_dirty = mark_dirty,
    .decode_png = decode_png,
    .draw_scaled = draw_scaled,
    .encode_png = encode_png,
};

}  // namespace
}  // namespace app::picture

// C linkage keeps the name unmangled for lookup by string, and default visibility exports it even
// from a build that hides symbols. The void pointer drops the table's type, so program and module
// must agree on the layout of PictureModule.
extern "C" __attribute__((visibility("default"))) const void* plinkora_picture_module() {
  return &app::picture::calls;
}
