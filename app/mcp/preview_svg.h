#pragma once
// The preview picture as SVG text: each page shown as a phone screen with
// its items at their estimated places, the Dock below, changed items ringed.
// Names from the phone reach the text only escaped, and only the demo's own
// icons are embedded (as data: addresses); the phone's icons are pixels
// that the renderer lays over the tiles remembered here.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/mcp/layout.h"
#include "app/mcp/preview_geometry.h"
#include "core/grid.h"
#include "core/model.h"

namespace app::mcp {

struct PreviewScene {
  const core::LayoutView* layout = nullptr;
  core::Grid grid;
  const DisplayNames* names = nullptr;
  // Only this page (counted from 0), else every page.
  std::optional<std::size_t> page;
  std::string device_name;  // as the phone gave it; cleaned here
  bool planned = false;
  bool demo = false;
  // The backdrops are painted as pixels, not written as gradients.
  bool picture_backdrops = false;
  std::set<std::string, std::less<>> changed;
  // Ids whose icon the renderer composites.
  std::set<std::string, std::less<>> icons;
};

// A rounded rectangle the renderer fills with the backdrop picture: centred
// across, and down for a page or aligned to the bottom for the Dock.
struct BackdropSpot {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double radius = 0;
  bool dock = false;
};

// A tile whose icon the renderer draws, clipped to the squircle.
struct IconSpot {
  std::string id;
  double x = 0;
  double y = 0;
  double size = 0;
};

struct PreviewSvg {
  PreviewGeometry geometry;
  std::string text;
  std::vector<BackdropSpot> backdrops;
  std::vector<IconSpot> icons;
};

PreviewSvg preview_svg(const PreviewScene& scene);

}  // namespace app::mcp
