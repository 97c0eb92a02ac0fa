/*
 * Works out the sizes of the preview picture and prepares the shapes and text its SVG needs. The
 * layout runs from cell counts to panel size, to panels per row, to the whole picture and the Dock
 * below, in saturating 64-bit arithmetic, so an absurd grid ends as a huge size that
 * picture_size_fault refuses. The text helpers walk UTF-8 by code point, so no character is cut in
 * half.
 */
#include "app/mcp/preview_geometry.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/text.h"

namespace app::mcp {
namespace {

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

// Compares before adding, since the wrapped sum could look like a small, valid size.
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > max_u64 - b ? max_u64 : a + b; }
// The test for zero also guards the division.
std::uint64_t mul(std::uint64_t a, std::uint64_t b) { return a != 0 && b > max_u64 / a ? max_u64 : a * b; }

// Panels of a row share about 1256 pixels; the gap between panels is 24.
constexpr std::uint64_t row_room = 1256;
constexpr std::uint64_t panel_gap = 24;
constexpr std::uint64_t panel_row_pitch_extra = 50;  // header line and space below a panel
// Title band above the panels; Dock label, Dock backdrop and the margin below.
constexpr std::uint64_t title_band = 52;
constexpr std::uint64_t dock_band = 26 + 106 + 24;

constexpr std::uint64_t max_side = 16384;
constexpr std::uint64_t max_pixels = 64ull * 1024 * 1024;

bool is_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x00A0 || c == 0x3000; }

// Letters and digits beyond ASCII, by block: Latin-1 and later scripts count,
// the punctuation, symbol and emoji blocks do not.
bool is_other_letter(char32_t c) {
  // Leaves out everything below À, along with the multiplication and division signs that sit among
  // the Latin-1 letters.
  if (c < 0x00C0 || c == 0x00D7 || c == 0x00F7) return false;
  if (c >= 0x2000 && c <= 0x2BFF) return false;
  if (c >= 0x3000 && c <= 0x303F) return false;
  if (c >= 0xFE00 && c <= 0xFE6F) return false;
  if (c >= 0xFF00 && c <= 0xFF0F) return false;
  if (c >= 0x1F000) return false;
  return true;
}

}  // namespace

PreviewGeometry preview_geometry(std::uint64_t columns, std::uint64_t rows, std::uint64_t pages_shown) {
  PreviewGeometry g;
  g.columns = std::max<std::uint64_t>(columns, 1);
  g.rows = std::max<std::uint64_t>(rows, 1);
  // Four columns give 4 * 76 + 36 = 340.
  g.panel_width = add(mul(g.columns, static_cast<std::uint64_t>(cell_width)), 36);
  // Six rows give 6 * 86 + 74 = 590.
  g.panel_height = add(mul(g.rows, static_cast<std::uint64_t>(cell_height)), 74);
  const std::uint64_t pitch_x = add(g.panel_width, panel_gap);
  const std::uint64_t pitch_y = add(g.panel_height, panel_row_pitch_extra);
  // A panel of 340 has a pitch of 364, so 1256 / 364 puts 3 in a row. A panel wider than the row
  // divides to 0, and the minimum of 1 keeps the division below valid.
  g.panels_per_row = std::max<std::uint64_t>(1, row_room / pitch_x);
  const std::uint64_t shown = std::max<std::uint64_t>(pages_shown, 1);
  // Rounds up without adding first, which could overflow: 5 panels at 3 per row need 2 rows.
  g.panel_rows = shown / g.panels_per_row + (shown % g.panels_per_row ? 1 : 0);
  // A gap stands on both outer sides: three panels of pitch 364 make 3 * 364 + 24 = 1116. A single
  // short row narrows the picture to the panels it has.
  g.width = add(mul(pitch_x, std::min(shown, g.panels_per_row)), panel_gap);
  // Two rows of pitch 640 put the Dock at 2 * 640 + 52 = 1332, and the picture ends 156 lower, at
  // 1488.
  g.dock_top = add(mul(g.panel_rows, pitch_y), title_band);
  g.height = add(g.dock_top, dock_band);
  return g;
}

std::optional<std::string> picture_size_fault(const PreviewGeometry& geometry) {
  if (geometry.width == 0 || geometry.height == 0) return "the picture would be empty";
  // The product saturates too, so it cannot wrap to something below the limit.
  if (geometry.width > max_side || geometry.height > max_side || mul(geometry.width, geometry.height) > max_pixels)
    return "the picture would be too large";
  return std::nullopt;
}

double dock_glass_width(std::uint64_t items, std::uint64_t dock_max, std::uint64_t panel_width) {
  // The phone's own limit counts for at most 8 places, but more items than that still widen the
  // glass. With 3 items, 4 places and a panel of 340 the glass is max(4 * 76 + 20, 340 - 22) =
  // 324.
  const std::uint64_t places = std::max({items, std::min<std::uint64_t>(dock_max, 8), std::uint64_t{1}});
  return std::max(static_cast<double>(places) * cell_width + 20, static_cast<double>(panel_width) - 22);
}

std::span<const UnitPoint> squircle_points() {
  // Built on the first call and kept for the life of the process, so the returned span stays
  // valid.
  static const std::array<UnitPoint, 64> points = [] {
    std::array<UnitPoint, 64> out{};
    // |X|^5 + |Y|^5 = 1 through X = sign(cos t)|cos t|^(2/5), likewise Y.
    auto along = [](double v) { return 0.5 + 0.5 * (v < 0 ? -1.0 : 1.0) * std::pow(std::abs(v), 0.4); };
    for (std::size_t k = 0; k < out.size(); ++k) {
      // k = 0 gives (1, 0.5), the middle of the right edge; k = 8 lies on the diagonal at about
      // (0.935, 0.935), close to the corner.
      const double t = 2 * std::numbers::pi * static_cast<double>(k) / 64.0;
      out[k] = {along(std::cos(t)), along(std::sin(t))};
    }
    return out;
  }();
  return points;
}

const std::string& squircle_path() {
  static const std::string path = [] {
    std::string out;
    bool first = true;
    for (const UnitPoint& p : squircle_points()) {
      out += first ? "M" : "L";
      out += svg_number(p.x) + " " + svg_number(p.y);
      first = false;
    }
    return out + "Z";
  }();
  return path;
}

std::string svg_number(double value) {
  // SVG has no notation for infinity or NaN.
  if (!std::isfinite(value)) return "0";
  // The fixed three decimals guarantee a point, and that is where the stripping of zeros stops: 10
  // goes from "10.000" to "10." to "10", and its own zero survives.
  std::string out = fmt::format("{:.3f}", value);
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  // A tiny negative such as -0.0001 rounds to "-0.000" and would be left with its sign.
  if (out == "-0") out = "0";
  return out;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const base::DecodedChar c = base::next_code_point(text, at);
    switch (c.code_point) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point <= 0x9F))
          out += ' ';
        else
          base::append_utf8(out, c.code_point);
    }
    at += c.length;
  }
  return out;
}

std::string truncate_chars(std::string_view text, std::size_t count) {
  std::vector<std::pair<std::size_t, char32_t>> chars;  // byte offset, code point
  for (std::size_t at = 0; at < text.size();) {
    const base::DecodedChar c = base::next_code_point(text, at);
    chars.emplace_back(at, c.code_point);
    at += c.length;
  }
  if (chars.size() <= count) return std::string(text);
  // Leaves one place for the ellipsis. "Photo Album" with a count of 7 keeps "Photo ", loses the
  // space and becomes "Photo…". A count of 0 or 1 is treated as 2.
  std::size_t keep = std::max<std::size_t>(count, 2) - 1;
  while (keep > 0 && is_space(chars[keep - 1].second)) --keep;
  // Cuts at the byte offset where the first dropped character starts.
  return std::string(text.substr(0, keep < chars.size() ? chars[keep].first : text.size())) + "…";
}

std::string placeholder_letter(std::string_view name) {
  for (std::size_t at = 0; at < name.size();) {
    const base::DecodedChar c = base::next_code_point(name, at);
    at += c.length;
    char32_t p = c.code_point;
    if (p < 0x80) {
      if (p >= 'a' && p <= 'z') return std::string(1, static_cast<char>(p - 'a' + 'A'));
      if ((p >= 'A' && p <= 'Z') || (p >= '0' && p <= '9')) return std::string(1, static_cast<char>(p));
      continue;
    }
    // Skips malformed bytes as well, so a replacement character never becomes the letter.
    if (!c.well_formed || !is_other_letter(p)) continue;
    // Latin-1's small letters sit 0x20 above their capitals (ÿ and ß have
    // none there).
    if (p >= 0x00E0 && p <= 0x00FE && p != 0x00F7) p -= 0x20;
    std::string out;
    base::append_utf8(out, p);
    return out;
  }
  return "?";
}

}  // namespace app::mcp
