// The preview module: librsvg renders the SVG onto a cairo surface, cairo
// composes the backdrop and icons and writes the PNG.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <utility>

#include "app/mcp/preview_module.h"

namespace app::mcp {
namespace {

// Lets unique_ptr release the C objects on the early returns of the drawing code.
struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
// Drops one reference; the object goes away when no one else holds another.
struct ObjectFree {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using Context = std::unique_ptr<cairo_t, ContextFree>;
using Handle = std::unique_ptr<RsvgHandle, ObjectFree>;

// Fontconfig's configuration and font list are process-wide; loading them
// is the slow part of the first label, so it happens once, up front.
void set_up_fonts() {
  // Drawings may run on several threads, and the later ones wait here until the first has finished
  // loading.
  static std::once_flag once;
  std::call_once(once, [] { FcInit(); });
}


// Parsed from memory with no base file: librsvg then resolves no reference
// other than a data: address.
Handle read_svg(std::string_view svg) {
  // The stream borrows the bytes and gets no function to free them. That holds because the parse
  // below is synchronous and done before svg can go away.
  GInputStream* stream = g_memory_input_stream_new_from_data(svg.data(), static_cast<gssize>(svg.size()), nullptr);
  GError* error = nullptr;
  // The first null is the base file, the second the cancellable.
  Handle handle(rsvg_handle_new_from_stream_sync(stream, nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error));
  g_object_unref(stream);
  // The message is dropped; callers learn of a failure from the null handle.
  if (error) g_error_free(error);
  return handle;
}

// Fits the document into a viewport at the context's origin. A cairo error sticks to the context
// without stopping later calls, so its status is checked besides librsvg's own answer.
bool draw_svg(RsvgHandle* handle, cairo_t* cr, double width, double height) {
  const RsvgRectangle viewport{0, 0, width, height};
  GError* error = nullptr;
  const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
  if (error) g_error_free(error);
  return drawn && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

// cairo refuses image surfaces with a side above this.
constexpr std::uint32_t cairo_max_side = 32767;

// A transparent ARGB32 picture; null when a side is 0 or too large, or the
// memory is refused.
Surface blank(std::uint32_t width, std::uint32_t height) {
  // Also ensures that the conversions to int below fit.
  if (width == 0 || height == 0 || width > cairo_max_side || height > cairo_max_side) return nullptr;
  // cairo reports failure through an error surface rather than a null pointer, so the status has
  // to be asked.
  Surface made(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)));
  if (cairo_surface_status(made.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return made;
}

// cairo hands over the PNG in pieces, so each call appends to the string behind closure.
cairo_status_t append_to(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

PictureResult encode(cairo_surface_t* drawn) {
  std::string out;
  // Completes pending drawing before the pixels are read.
  cairo_surface_flush(drawn);
  if (cairo_surface_write_to_png_stream(drawn, append_to, &out) != CAIRO_STATUS_SUCCESS)
    return std::unexpected("the PNG could not be encoded");
  return out;
}

// The demo wallpaper at 132 pixels wide, kept as plain pixels so that every
// drawing thread wraps it in a surface of its own.
struct Backdrop {
  // The pixels hold height rows of stride bytes. The stride comes from cairo and must be handed
  // back unchanged when the pixels are wrapped again.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int stride = 0;
  std::vector<unsigned char> pixels;
};

constexpr double backdrop_width = 132;

// Rasterizes the wallpaper once at a small width, so that painting a spot is a matter of scaling
// pixels. Any failure gives none.
std::optional<Backdrop> make_backdrop(std::string_view svg) {
  set_up_fonts();
  Handle handle = read_svg(svg);
  if (!handle) return std::nullopt;
  gdouble w = 0, h = 0;
  // A wallpaper without a size in pixels has no ratio to scale by, and a zero width would divide
  // by zero below.
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &w, &h) || w <= 0 || h <= 0) return std::nullopt;
  Backdrop out;
  out.width = static_cast<std::uint32_t>(backdrop_width);
  // Keeps the wallpaper's proportions: 390 by 844 becomes 132 by 286. The minimum of 1 stops a
  // very flat one from rounding to 0, which blank refuses.
  out.height = static_cast<std::uint32_t>(std::max(1.0, std::round(backdrop_width * h / w)));
  Surface drawn = blank(out.width, out.height);
  if (!drawn) return std::nullopt;
  Context cr(cairo_create(drawn.get()));
  if (!draw_svg(handle.get(), cr.get(), out.width, out.height)) return std::nullopt;
  // Needed before the pixel memory is read directly, as cairo may still hold drawing back.
  cairo_surface_flush(drawn.get());
  out.stride = cairo_image_surface_get_stride(drawn.get());
  const unsigned char* data = cairo_image_surface_get_data(drawn.get());
  // Copies whole rows including any padding, since the surface and its memory end with this
  // function.
  out.pixels.assign(data, data + static_cast<std::size_t>(out.stride) * out.height);
  return out;
}

// The first call's text decides the picture for the whole process, and later arguments are
// ignored. A failure is kept in the same way.
const std::optional<Backdrop>& demo_backdrop(std::string_view wallpaper_svg) {
  static const std::optional<Backdrop> backdrop = make_backdrop(wallpaper_svg);
  return backdrop;
}

// Adds the outline to the path without painting it. The radius is held to half the shorter side: a
// 100 by 20 box with radius 30 gets 10, which makes round ends.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double radius) {
  constexpr double pi = std::numbers::pi;
  const double r = std::min({radius, w / 2, h / 2});
  // Without this, cairo would draw a line from the current point to the first arc.
  cairo_new_sub_path(cr);
  // The arcs run clockwise from the top right corner, as y grows downwards, and cairo joins them
  // with the straight sides.
  cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
  cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
  cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

void paint_backdrop(cairo_t* cr, const Backdrop& picture, const BackdropSpot& spot) {
  // The wallpaper's bytes are only read; cairo takes the pointer as its own.
  Surface source(cairo_image_surface_create_for_data(const_cast<unsigned char*>(picture.pixels.data()),
                                                     CAIRO_FORMAT_ARGB32, static_cast<int>(picture.width),
                                                     static_cast<int>(picture.height), picture.stride));
  if (cairo_surface_status(source.get()) != CAIRO_STATUS_SUCCESS) return;
  // The larger ratio covers the spot and lets the excess be clipped. A 132 by 286 picture in a 340
  // by 590 spot takes 340 / 132, about 2.58, and is drawn about 737 high.
  const double scale = std::max(spot.width / picture.width, spot.height / picture.height);
  const double drawn_w = picture.width * scale, drawn_h = picture.height * scale;
  const double left = spot.x + (spot.width - drawn_w) / 2;
  // The Dock shows the bottom of the wallpaper; other spots show its middle. In the example above
  // the top moves up by about 73.
  const double top = spot.dock ? spot.y + spot.height - drawn_h : spot.y + (spot.height - drawn_h) / 2;
  // Pairs with the restore below, so that clip and scale do not carry over to the next drawing.
  cairo_save(cr);
  rounded_rect(cr, spot.x, spot.y, spot.width, spot.height, spot.radius);
  // Clipped before the transform, while the spot's coordinates still count in picture pixels.
  cairo_clip(cr);
  cairo_translate(cr, left, top);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, source.get(), 0, 0);
  // The filter belongs to the source pattern, so it can be set only once the source is in place.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
}

// Stretches the icon over its tile and cuts it to the squircle, whose unit points are scaled by
// the tile's size.
void paint_icon(cairo_t* cr, const PlacedIcon& icon, std::span<const UnitPoint> squircle) {
  // An icon without pixels is skipped; the scale below divides by both sides.
  if (!icon.picture || icon.picture->width() == 0 || icon.picture->height() == 0) return;
  const double width = icon.picture->width(), height = icon.picture->height();
  const IconSpot& spot = icon.spot;
  cairo_save(cr);
  bool first = true;
  for (const UnitPoint& p : squircle) {
    (first ? cairo_move_to : cairo_line_to)(cr, spot.x + p.x * spot.size, spot.y + p.y * spot.size);
    first = false;
  }
  cairo_close_path(cr);
  cairo_clip(cr);
  cairo_translate(cr, spot.x, spot.y);
  // The axes scale separately, so an icon that is not square still fills the tile. One of 120 by
  // 120 in a tile of 56 is scaled by about 0.467.
  cairo_scale(cr, spot.size / width, spot.size / height);
  cairo_set_source_surface(cr, icon.picture->surface(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
}

bool backdrop_available(std::string_view wallpaper_svg) { return demo_backdrop(wallpaper_svg).has_value(); }

// Paints from back to front onto one surface: fill, backdrops, SVG, icons. The SVG therefore has
// to leave the backdrops visible where they should show, while the icons cover whatever it drew in
// their tiles.
PictureResult render_preview(const PreviewSvg& svg, std::span<const PlacedIcon> icons,
                             std::string_view wallpaper_svg, std::span<const UnitPoint> squircle) {
  set_up_fonts();
  // Fits because the program's side refuses pictures past 16384 a side before it calls the module.
  const auto width = static_cast<std::uint32_t>(svg.geometry.width);
  const auto height = static_cast<std::uint32_t>(svg.geometry.height);
  Handle handle = read_svg(svg.text);
  if (!handle) return std::unexpected("the SVG could not be read");
  Surface drawn = blank(width, height);
  if (!drawn) return std::unexpected("no picture of that size could be made");
  Context cr(cairo_create(drawn.get()));
  cairo_set_source_rgb(cr.get(), 24 / 255.0, 25 / 255.0, 28 / 255.0);
  cairo_paint(cr.get());
  // The wallpaper is rasterized only when some spot asks for it. If that fails, the dark fill
  // stays and the picture is still made.
  if (!svg.backdrops.empty())
    if (const std::optional<Backdrop>& backdrop = demo_backdrop(wallpaper_svg))
      for (const BackdropSpot& spot : svg.backdrops) paint_backdrop(cr.get(), *backdrop, spot);
  if (!draw_svg(handle.get(), cr.get(), width, height)) return std::unexpected("the SVG could not be rendered");
  for (const PlacedIcon& icon : icons) paint_icon(cr.get(), icon, squircle);
  // Catches an error left behind by painting the icons, which report nothing themselves.
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::unexpected("the picture could not be composed");
  // The context holds a reference to the surface, so it is let go before the finished pixels are
  // encoded.
  cr.reset();
  return encode(drawn.get());
}

// Works like render_preview but without a fill, so whatever the SVG does not paint stays
// transparent.
PictureResult render_svg(std::string_view svg, std::uint32_t width, std::uint32_t height) {
  set_up_fonts();
  Handle handle = read_svg(svg);
  if (!handle) return std::unexpected("the SVG could not be read");
  Surface drawn = blank(width, height);
  if (!drawn) return std::unexpected("no picture of that size could be made");
  Context cr(cairo_create(drawn.get()));
  if (!draw_svg(handle.get(), cr.get(), width, height)) return std::unexpected("the SVG could not be rendered");
  cr.reset();
  return encode(drawn.get());
}

// Constant data inside the module, so its address and the functions it names are good only while
// the module stays loaded.
constexpr PreviewModule calls{
    .demo_backdrop_available = backdrop_available,
    .render_preview_png = render_preview,
    .render_svg_png = render_svg,
};

}  // namespace
}  // namespace app::mcp

// C linkage keeps the symbol's name equal to preview_module_entry, and the visibility keeps it
// exported even when the build hides symbols by default. The pointer has lost its type, so both
// sides must be built with the same PreviewModule.
extern "C" __attribute__((visibility("default"))) const void* plinkora_preview_module() { return &app::mcp::calls; }
