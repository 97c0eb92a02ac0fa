/*
 * Forwards drawing requests to the separately loaded preview module and turns a failure to load it
 * into an ordinary PictureResult error. The wallpaper and the squircle are passed in from here.
 * Sizes are checked before the module is opened, so an impossible picture costs no loading.
 */
#include "app/mcp/preview_render.h"

#include <optional>

#include "app/mcp/preview_module.h"
#include "base/module.h"
#include "core/demo_data.h"

namespace app::mcp {
namespace {

// The module's calls, or why it could not be opened.
const std::expected<const PreviewModule*, std::string>& preview_module() {
  // A failed load is remembered as well: later calls get the same error and do not try again.
  static const auto calls = base::load_module_as<PreviewModule>(preview_module_file, preview_module_entry);
  return calls;
}

}  // namespace

bool demo_backdrop_available() {
  const auto& calls = preview_module();
  return calls && (*calls)->demo_backdrop_available(core::demo_wallpaper_svg());
}

PictureResult render_preview_png(const PreviewSvg& svg, std::span<const PlacedIcon> icons) {
  // The module narrows these sizes to 32 bits and relies on this check.
  if (std::optional<std::string> fault = picture_size_fault(svg.geometry)) return std::unexpected(*fault);
  const auto& calls = preview_module();
  if (!calls) return std::unexpected(calls.error());
  return (*calls)->render_preview_png(svg, icons, core::demo_wallpaper_svg(), squircle_points());
}

PictureResult render_svg_png(std::string_view svg, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return std::unexpected("the picture would be empty");
  const auto& calls = preview_module();
  if (!calls) return std::unexpected(calls.error());
  return (*calls)->render_svg_png(svg, width, height);
}

}  // namespace app::mcp
