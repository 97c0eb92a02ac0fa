#pragma once
// The preview picture's fixed geometry and the text pieces its SVG is made
// of. Everything here is pure: numbers and text, no drawing library.
//
// One SVG user unit is one pixel (the picture is rendered at scale 1). A
// page is a panel of the phone's grid, cell 76 wide and 86 high, with 44
// above the grid and 30 below; panels sit in rows that fit about 1256
// pixels, and the Dock runs below them all.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app::mcp {

inline constexpr double cell_width = 76;
inline constexpr double cell_height = 86;
inline constexpr double icon_size = 56;

struct PreviewGeometry {
  std::uint64_t columns = 1;  // at least 1
  std::uint64_t rows = 1;     // at least 1
  std::uint64_t panel_width = 0;
  std::uint64_t panel_height = 0;
  std::uint64_t panels_per_row = 1;
  std::uint64_t panel_rows = 1;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  // Top of the Dock's label line.
  std::uint64_t dock_top = 0;
};

// The geometry for `pages_shown` panels (none still draws one panel's room).
// A grid of absurd size saturates instead of wrapping.
PreviewGeometry preview_geometry(std::uint64_t columns, std::uint64_t rows, std::uint64_t pages_shown);

// Why no picture can be made at this size: none, "the picture would be
// empty", or "the picture would be too large" (past 16384 pixels a side or
// 64 M pixels; the grid comes from the phone and bounds nothing itself).
std::optional<std::string> picture_size_fault(const PreviewGeometry& geometry);

// The Dock glass's width for `items` on a phone with `dock_max` places.
double dock_glass_width(std::uint64_t items, std::uint64_t dock_max, std::uint64_t panel_width);

// The 64 points of the superellipse |X|^5 + |Y|^5 = 1 in the unit square,
// made once.
struct UnitPoint {
  double x;
  double y;
};
std::span<const UnitPoint> squircle_points();
// The same outline as SVG path data: "M" x " " y, "L" x " " y for each
// further point, "Z"; made once.
const std::string& squircle_path();

// A number as SVG text: at most three decimals, no trailing zeros.
std::string svg_number(double value);

// "&", "<", ">", '"' and "'" as entities; control characters (below U+0020,
// U+007F to U+009F) as spaces, so outside text never adds markup.
std::string xml_escape(std::string_view text);

// The text when it has at most `count` characters, else its first count - 1
// (at least one) with trailing white space removed, and "…".
std::string truncate_chars(std::string_view text, std::size_t count);

// The placeholder's letter: the first letter or digit of the name, upper
// case, "?" when there is none.
std::string placeholder_letter(std::string_view name);

}  // namespace app::mcp
