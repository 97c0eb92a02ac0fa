#pragma once
// Turns the preview's SVG text into PNG bytes: librsvg renders it onto a
// picture's cairo surface (pango and fontconfig shape the labels), cairo
// lays the demo backdrop and the phone's icons into their places, and the
// picture library writes the PNG. Blocking work: callers run it on the
// blocking pool.
//
// The SVG is read from memory with no base file, so librsvg loads nothing
// but data: addresses.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/mcp/preview_svg.h"
#include "app/picture/picture.h"

namespace app::mcp {

// A decoded icon and the tile it fills; the picture outlives the drawing.
struct PlacedIcon {
  IconSpot spot;
  const picture::Picture* picture = nullptr;
};

// PNG bytes, or the reason no picture was made (a phrase that fits "The
// image could not be drawn: {}.").
using PictureResult = std::expected<std::string, std::string>;

// Whether the demo wallpaper could be drawn as the backdrop picture (made
// once per process, 132 pixels wide).
bool demo_backdrop_available();

// The picture at the geometry's size: the dark fill, the demo backdrop into
// each backdrop spot, the SVG, then each icon scaled into its squircle.
PictureResult render_preview_png(const PreviewSvg& svg, std::span<const PlacedIcon> icons);

// An SVG drawn at its own size onto a transparent picture (the server's
// icon).
PictureResult render_svg_png(std::string_view svg, std::uint32_t width, std::uint32_t height);

}  // namespace app::mcp
