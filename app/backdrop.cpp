// The backdrop of a Home Screen preview. The preview shows the wallpaper
// with icons and labels drawn on it; the backdrop keeps only the plain
// background: the picture is cut into cells about 1/120 of its width, cells
// with detail (a high spread of luminance, or a sharp step to a neighbour)
// and the cells around them are dropped, and what is left is averaged into
// a coarse grid of sectors that the output eases between.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "app/wallpaper.h"

namespace app {

namespace backdrop_detail {

// Halves round away from zero, and results outside the int range are pinned to its ends, because
// casting them would be undefined. The negated comparison is deliberate in effect: NaN fails every
// comparison, so it leaves here as the lowest int instead of reaching the cast.
int round_to_int(double value) {
  const double rounded = std::round(value);
  if (!(rounded >= static_cast<double>(std::numeric_limits<int>::min()))) return std::numeric_limits<int>::min();
  if (rounded > static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(rounded);
}

// A cell is set in the result when a set cell lies within radius rows and radius columns of it,
// the window being clipped at the borders. With radius 1, a lone set cell at row 2, column 2
// becomes columns 1 to 3 in the first pass and a block of 3 by 3 in the second. Both cols and rows
// must be at least 1, since cols - 1 and rows - 1 would wrap around at zero.
std::vector<bool> dilate_cells(const std::vector<bool>& flags, std::size_t cols, std::size_t rows, std::size_t radius) {
  // Along each row, then along each column of that: the square window.
  std::vector<bool> across(flags.size(), false);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      const std::size_t from = c >= radius ? c - radius : 0;
      const std::size_t to = std::min(cols - 1, c + radius);
      for (std::size_t k = from; k <= to && !across[r * cols + c]; ++k) across[r * cols + c] = flags[r * cols + k];
    }
  }
  std::vector<bool> out(flags.size(), false);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t from = r >= radius ? r - radius : 0;
    const std::size_t to = std::min(rows - 1, r + radius);
    for (std::size_t c = 0; c < cols; ++c)
      for (std::size_t k = from; k <= to && !out[r * cols + c]; ++k) out[r * cols + c] = across[k * cols + c];
  }
  return out;
}

// Maps the centre of an output pixel onto the row of sector centres and gives the two sectors to
// blend and the share of the second. For index 10 of length 60 with 6 sectors, s is 10.5 * 6 / 60
// - 0.5 = 0.55, so sectors 0 and 1 are blended. The smoothstep turns 0.55 into a weight of about
// 0.575 and flattens the slope at each centre, which hides the grid's creases.
Sample sample_position(std::size_t index, std::size_t length, std::size_t count) {
  const double n = static_cast<double>(count);
  double s = (static_cast<double>(index) + 0.5) * n / static_cast<double>(length) - 0.5;
  // Pixels outside the outermost sector centres are held at those centres, so the border takes the
  // plain sector colour and nothing is extrapolated.
  s = std::max(s, 0.0);
  s = std::min(s, n - 1);
  std::size_t first = 0;
  // Stopping at count - 2 keeps second a valid index: at the last centre the pair is the final two
  // sectors with weight 1. A single sector gives first and second both 0.
  if (count >= 2) first = std::min(static_cast<std::size_t>(std::floor(s)), count - 2);
  const std::size_t second = std::min(first + 1, count - 1);
  const double t = std::clamp(s - static_cast<double>(first), 0.0, 1.0);
  return {.first = first, .second = second, .weight = t * t * (3 - 2 * t)};
}

}  // namespace backdrop_detail

namespace {

using backdrop_detail::dilate_cells;
using backdrop_detail::round_to_int;
using backdrop_detail::sample_position;

// Sets the cell size, not an exact count: the division rounds down, so a picture 1000 wide has
// cells of 8 pixels and 125 columns, and one 239 wide has 239 columns of one pixel.
constexpr std::size_t cells_across = 120;
// The lowest busy threshold, so flat pictures with faint noise stay calm.
constexpr double detail_floor = 8.0;
// Busy: a spread above 3 times the median cell's.
constexpr double detail_factor = 3.0;
// Neighbouring cells differ when their luminances are further apart than
// twice the threshold.
constexpr double neighbour_factor = 2.0;
// Cells this share of the width around detail are left out of the colours.
constexpr double wide_dilation = 0.02;
// A mask is used when at least 1 cell in 50 is set.
constexpr std::size_t enough_background = 50;
// The number of sector rows is derived from this and the picture's proportions, so changing it
// alters the coarseness in both directions.
constexpr std::size_t sector_columns = 6;
constexpr float fallback_grey = 96;

struct Colour {
  float r = 0, g = 0, b = 0;
};

// The weights add up to 1, so the result stays on the 0 to 255 scale of the channels, and the
// thresholds above are in the same unit.
double luminance(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }
double luminance(const Colour& c) { return luminance(c.r, c.g, c.b); }

// Both vectors are row-major with cols * rows entries. A cell without visible pixels keeps a black
// colour, so its infinite deviation is what marks it as having no measurement.
struct Cells {
  std::size_t cols = 0, rows = 0;
  std::vector<Colour> colour;
  std::vector<double> deviation;  // +infinity for a cell without visible pixels
};

// The only pass over the pixels.
Cells measure_cells(const picture::Picture& picture) {
  const std::size_t w = picture.width(), h = picture.height();
  const std::size_t cell = std::max<std::size_t>(1, w / cells_across);
  Cells cells;
  // At least one column and one row exist even when the picture is smaller than a cell; later
  // divisions by cols and rows and the cols - 1 in dilate_cells rely on that.
  cells.cols = std::max<std::size_t>(1, w / cell);
  cells.rows = std::max<std::size_t>(1, h / cell);
  const std::size_t count = cells.cols * cells.rows;
  struct Sums {
    double r = 0, g = 0, b = 0, y = 0, y2 = 0;
    std::size_t n = 0;
  };
  std::vector<Sums> sums(count);
  // Pixels right of or below the last whole cell belong to no cell.
  const std::size_t last_x = std::min(w, cells.cols * cell), last_y = std::min(h, cells.rows * cell);
  for (std::size_t y = 0; y < last_y; ++y) {
    Sums* row = &sums[(y / cell) * cells.cols];
    for (std::size_t x = 0; x < last_x; ++x) {
      const picture::Rgba p = picture.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      // Fully transparent pixels carry no visible colour and would distort the mean. Partly
      // transparent ones count in full, without weighting by alpha.
      if (p.a == 0) continue;
      Sums& s = row[x / cell];
      const double lum = luminance(p.r, p.g, p.b);
      s.r += p.r;
      s.g += p.g;
      s.b += p.b;
      s.y += lum;
      s.y2 += lum * lum;
      ++s.n;
    }
  }
  cells.colour.resize(count);
  // Infinity keeps an unseen cell out of the median in busy_threshold, yet puts it above any
  // finite threshold in busy_cells.
  cells.deviation.assign(count, std::numeric_limits<double>::infinity());
  for (std::size_t i = 0; i < count; ++i) {
    const Sums& s = sums[i];
    if (s.n == 0) continue;
    const double n = static_cast<double>(s.n);
    cells.colour[i] = {static_cast<float>(s.r / n), static_cast<float>(s.g / n), static_cast<float>(s.b / n)};
    const double mean = s.y / n;
    // The variance is the mean of the squares less the square of the mean. For a flat cell
    // rounding can push that just below zero, and the square root would then be NaN.
    cells.deviation[i] = std::sqrt(std::max(0.0, s.y2 / n - mean * mean));
  }
  return cells;
}

// The median adapts the limit to the picture's own noise: a median spread of 2 gives 6, which the
// floor lifts to 8, while a median of 5 gives 15. With an even number of cells the upper of the
// two middle values is taken.
double busy_threshold(const Cells& cells) {
  std::vector<double> finite;
  for (const double d : cells.deviation)
    if (std::isfinite(d)) finite.push_back(d);
  if (finite.empty()) return detail_floor;
  const auto middle = finite.begin() + static_cast<std::ptrdiff_t>(finite.size() / 2);
  std::nth_element(finite.begin(), middle, finite.end());
  return std::max(detail_floor, detail_factor * *middle);
}

// Each pair of neighbours is compared once, from its left or upper cell, and only that cell is
// marked for a step. The other side of the step is covered afterwards, when background_mask
// dilates the result by at least one cell. At a threshold of 8, neighbours must differ by more
// than 16 in luminance.
std::vector<bool> busy_cells(const Cells& cells, double threshold) {
  const std::size_t cols = cells.cols, rows = cells.rows;
  std::vector<bool> busy(cols * rows, false);
  const auto differs = [&](std::size_t a, std::size_t b) {
    return std::abs(luminance(cells.colour[a]) - luminance(cells.colour[b])) > neighbour_factor * threshold;
  };
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      const std::size_t i = r * cols + c;
      busy[i] = cells.deviation[i] > threshold || (c + 1 < cols && differs(i, i + 1)) ||
                (r + 1 < rows && differs(i, i + cols));
    }
  }
  return busy;
}

// The cells reached from the picture's edges without crossing near-busy ones.
std::vector<bool> reached_from_edges(const std::vector<bool>& near_busy, std::size_t cols, std::size_t rows) {
  std::vector<bool> reached(cols * rows, false);
  std::vector<std::size_t> stack;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      const bool edge = r == 0 || c == 0 || c + 1 == cols || r + 1 == rows;
      const std::size_t i = r * cols + c;
      if (edge && !near_busy[i] && !reached[i]) {
        // Cells are marked when pushed, not when popped, so each enters the stack at most once and
        // the fill ends.
        reached[i] = true;
        stack.push_back(i);
      }
    }
  }
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    const std::size_t r = i / cols, c = i % cols;
    // Only the four side neighbours are followed, so the fill cannot slip diagonally through a
    // busy outline. The column checks also stop i - 1 and i + 1 from wrapping into the adjacent
    // row.
    std::array<std::size_t, 4> next{};
    std::size_t found = 0;
    if (c > 0) next[found++] = i - 1;
    if (c + 1 < cols) next[found++] = i + 1;
    if (r > 0) next[found++] = i - cols;
    if (r + 1 < rows) next[found++] = i + cols;
    for (std::size_t k = 0; k < found; ++k) {
      if (near_busy[next[k]] || reached[next[k]]) continue;
      reached[next[k]] = true;
      stack.push_back(next[k]);
    }
  }
  return reached;
}

// Multiplying avoids the rounding of a division: 31200 cells need 624 set ones. For a mask that is
// not empty, passing also means at least one cell is set.
bool enough(const std::vector<bool>& mask) {
  const auto set = static_cast<std::size_t>(std::count(mask.begin(), mask.end(), true));
  return set * enough_background >= mask.size();
}

// Tries the strictest mask first: calm cells connected to the edge, which leaves out calm patches
// enclosed by an icon or a label. If too few remain, calm cells anywhere will do, and failing
// that, every cell is used so that there is still a colour to average.
std::vector<bool> background_mask(const Cells& cells) {
  const std::size_t cols = cells.cols, rows = cells.rows;
  const std::vector<bool> busy = busy_cells(cells, busy_threshold(cells));
  const std::vector<bool> near_busy = dilate_cells(busy, cols, rows, 1);
  const std::vector<bool> reached = reached_from_edges(near_busy, cols, rows);
  // Rounding up keeps the radius at 1 or more for any width; 120 columns give 2.4 and so a radius
  // of 3. The fill uses the narrower radius so that gaps between details stay passable, while
  // colours are taken further away from them.
  const auto wide_radius = static_cast<std::size_t>(std::ceil(wide_dilation * static_cast<double>(cols)));
  const std::vector<bool> wide_busy = dilate_cells(busy, cols, rows, wide_radius);
  std::vector<bool> mask(cols * rows);
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = reached[i] && !wide_busy[i];
  if (enough(mask)) return mask;
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = !wide_busy[i];
  if (enough(mask)) return mask;
  return std::vector<bool>(cols * rows, true);
}

// While valid is false the colour is only a placeholder, and fill_empty_sectors must not spread
// it.
struct Sector {
  Colour colour;
  bool valid = false;
};

// 6 columns of q rows; row-major.
std::vector<Sector> sectors_of(const Cells& cells, const std::vector<bool>& mask, std::size_t q) {
  struct Sum {
    double r = 0, g = 0, b = 0;
    std::size_t n = 0;
  };
  std::vector<Sum> sums(sector_columns * q);
  for (std::size_t r = 0; r < cells.rows; ++r) {
    for (std::size_t c = 0; c < cells.cols; ++c) {
      const std::size_t i = r * cells.cols + c;
      if (!mask[i]) continue;
      // Multiplying before dividing spreads the cells over the whole grid without running past it:
      // of 125 columns, 20 falls in sector 0, 21 in sector 1, and the last, 124, in sector 5.
      Sum& s = sums[c * sector_columns / cells.cols + (r * q / cells.rows) * sector_columns];
      s.r += cells.colour[i].r;
      s.g += cells.colour[i].g;
      s.b += cells.colour[i].b;
      ++s.n;
    }
  }
  std::vector<Sector> sectors(sums.size());
  for (std::size_t i = 0; i < sums.size(); ++i) {
    if (sums[i].n == 0) continue;
    const double n = static_cast<double>(sums[i].n);
    sectors[i] = {{static_cast<float>(sums[i].r / n), static_cast<float>(sums[i].g / n),
                   static_cast<float>(sums[i].b / n)},
                  true};
  }
  return sectors;
}

// Empty sectors take the mean of their valid neighbours, one ring a pass.
void fill_empty_sectors(std::vector<Sector>& sectors, std::size_t q) {
  const auto any = [&](bool valid) {
    return std::any_of(sectors.begin(), sectors.end(), [valid](const Sector& s) { return s.valid == valid; });
  };
  // Ends when all sectors are filled, or at once when none has a colour to spread. Otherwise each
  // pass fills at least one, since every gap borders a valid sector somewhere.
  while (any(false) && any(true)) {
    // Neighbours are read from this copy, so a sector filled in the current pass does not feed the
    // next one and the result does not depend on the scan order.
    const std::vector<Sector> before = sectors;
    for (std::size_t row = 0; row < q; ++row) {
      for (std::size_t col = 0; col < sector_columns; ++col) {
        const std::size_t i = row * sector_columns + col;
        if (before[i].valid) continue;
        double r = 0, g = 0, b = 0;
        std::size_t n = 0;
        const auto take = [&](std::size_t k) {
          if (!before[k].valid) return;
          r += before[k].colour.r;
          g += before[k].colour.g;
          b += before[k].colour.b;
          ++n;
        };
        if (col != 0) take(i - 1);
        if (col != sector_columns - 1) take(i + 1);
        if (row != 0) take(i - sector_columns);
        if (row != q - 1) take(i + sector_columns);
        if (n == 0) continue;
        const double count = static_cast<double>(n);
        sectors[i] = {{static_cast<float>(r / count), static_cast<float>(g / count), static_cast<float>(b / count)},
                      true};
      }
    }
  }
  // Has an effect only when no sector was valid at the start, as the loop above fills all the
  // others.
  for (Sector& s : sectors)
    if (!s.valid) s = {{fallback_grey, fallback_grey, fallback_grey}, true};
}

std::uint8_t channel(double value) { return static_cast<std::uint8_t>(std::clamp(round_to_int(value), 0, 255)); }

}  // namespace

// Gives nothing when the picture cannot be decoded or the output picture cannot be created;
// otherwise the result is an opaque PNG with the proportions of the input.
std::optional<core::Bytes> backdrop_from_preview(std::span<const std::uint8_t> png, picture::Limits limits) {
  std::optional<picture::Picture> decoded = picture::decode_png(png, limits);
  if (!decoded) return std::nullopt;
  const Cells cells = measure_cells(*decoded);
  const std::vector<bool> mask = background_mask(cells);

  // Chooses the sector rows so that sectors are roughly square: 270 cell rows by 125 columns give
  // 12.96, so 13. A very wide picture still gets one row.
  const double ratio = static_cast<double>(cells.rows) * sector_columns / static_cast<double>(cells.cols);
  const auto q = static_cast<std::size_t>(std::max(1, round_to_int(ratio)));
  std::vector<Sector> sectors = sectors_of(cells, mask, q);
  fill_empty_sectors(sectors, q);

  const double tall = static_cast<double>(decoded->height()) * backdrop_width / static_cast<double>(decoded->width());
  const auto out_height = static_cast<std::uint32_t>(std::max(1, round_to_int(tall)));
  std::optional<picture::Picture> out = picture::Picture::blank(backdrop_width, out_height);
  if (!out) return std::nullopt;
  const auto lerp = [](double a, double b, double t) { return a + (b - a) * t; };
  for (std::uint32_t y = 0; y < out_height; ++y) {
    const auto [i0, i1, wy] = sample_position(y, out_height, q);
    for (std::uint32_t x = 0; x < backdrop_width; ++x) {
      const auto [c0, c1, wx] = sample_position(x, backdrop_width, sector_columns);
      const Colour& a = sectors[i0 * sector_columns + c0].colour;
      const Colour& b = sectors[i0 * sector_columns + c1].colour;
      const Colour& c = sectors[i1 * sector_columns + c0].colour;
      const Colour& d = sectors[i1 * sector_columns + c1].colour;
      // Blends one channel along the upper and the lower pair of sectors, then between the two
      // results. Rounding happens only at the end, in channel.
      const auto mix = [&](float Colour::*part) {
        return channel(lerp(lerp(a.*part, b.*part, wx), lerp(c.*part, d.*part, wx), wy));
      };
      out->set_opaque(x, y, mix(&Colour::r), mix(&Colour::g), mix(&Colour::b));
    }
  }
  return picture::encode_png(*out);
}

}  // namespace app
