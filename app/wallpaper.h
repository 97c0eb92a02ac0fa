#pragma once
// The picture the editor shows behind the Home Screen, made from what the
// phone shares: its stored wallpaper, at most 900 pixels wide, or, from a
// rendered preview of its Home Screen, a soft 72-pixel-wide backdrop of the
// wallpaper's colours with the icons taken out. Pure computation on pixels:
// run it on a blocking thread.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/picture/picture.h"
#include "core/session.h"

namespace app {

inline constexpr std::uint32_t widest_wallpaper = 900;
inline constexpr std::uint32_t backdrop_width = 72;

// A stored wallpaper up to widest_wallpaper wide: the input bytes, once they
// decode. Wider: scaled to that width with the height in proportion,
// re-encoded. None when the PNG does not decode or is larger than `limits`.
std::optional<core::Bytes> fit_wallpaper(std::span<const std::uint8_t> png,
                                         picture::Limits limits = picture::phone_picture_limits);

// The backdrop of a Home Screen preview: an opaque backdrop_width-wide PNG
// in the preview's proportions, whose colours ease between 6 columns of
// sectors, each the mean colour of the plain background cells in it (cells
// with icons, labels and edges, and the cells near them, are left out).
std::optional<core::Bytes> backdrop_from_preview(std::span<const std::uint8_t> png,
                                                 picture::Limits limits = picture::phone_picture_limits);

// fit_wallpaper of a stored wallpaper, backdrop_from_preview of a preview,
// none for none.
std::optional<core::Bytes> wallpaper_blocking_task(const core::WallpaperPicture& picture);

// The parts of the backdrop, for testing them alone.
namespace backdrop_detail {

// A flag is set where any flag within `radius` rows and columns was (a
// square window cut at the edges), row-major with `cols` a row.
std::vector<bool> dilate_cells(const std::vector<bool>& flags, std::size_t cols, std::size_t rows, std::size_t radius);

struct Sample {
  std::size_t first = 0;
  std::size_t second = 0;
  double weight = 0;  // of `second`, smoothstepped
};
// Where output position `index` of `length` falls among `count` evenly
// spread samples.
Sample sample_position(std::size_t index, std::size_t length, std::size_t count);

// Rounds half away from zero, saturated to the int range.
int round_to_int(double value);

}  // namespace backdrop_detail

}  // namespace app
