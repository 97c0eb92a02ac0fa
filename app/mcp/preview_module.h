#pragma once
// The calls of the preview module (plinkora_preview.so), the only code that
// links librsvg, pango and fontconfig: the program opens it the first time
// it draws a preview (base/module.h). The module takes what it needs of the
// program's data as arguments, as it can call nothing of the program.

#include <cstdint>
#include <span>
#include <string_view>

#include "app/mcp/preview_geometry.h"
#include "app/mcp/preview_render.h"

namespace app::mcp {

inline constexpr const char* preview_module_file = "plinkora_preview.so";
inline constexpr const char* preview_module_entry = "plinkora_preview_module";

struct PreviewModule {
  // The demo wallpaper's SVG is the same text on every call.
  bool (*demo_backdrop_available)(std::string_view wallpaper_svg);
  // `squircle` is squircle_points(); the size was checked.
  PictureResult (*render_preview_png)(const PreviewSvg& svg, std::span<const PlacedIcon> icons,
                                      std::string_view wallpaper_svg, std::span<const UnitPoint> squircle);
  PictureResult (*render_svg_png)(std::string_view svg, std::uint32_t width, std::uint32_t height);
};

}  // namespace app::mcp
