/*
 * Chooses how to make the editor's background from the kind of picture the phone gave, and shrinks
 * a stored wallpaper that is too wide by decoding, scaling and encoding it again.
 */
#include "app/wallpaper.h"

#include <algorithm>
#include <cmath>

namespace app {

std::optional<core::Bytes> fit_wallpaper(std::span<const std::uint8_t> png, picture::Limits limits) {
  std::optional<picture::Picture> decoded = picture::decode_png(png, limits);
  if (!decoded) return std::nullopt;
  if (decoded->width() <= widest_wallpaper) return core::Bytes(png.begin(), png.end());
  // The scale and the height in 32-bit floats, as the scaled drawing is
  // set up.
  const float scale = static_cast<float>(widest_wallpaper) / static_cast<float>(decoded->width());
  // A 1170 by 2532 picture has a scale of about 0.769 and a height of 1947.69, rounded to 1948. A
  // very flat one, say 2000 by 1, would round to 0, so the next line keeps at least one row.
  const float height = std::round(static_cast<float>(decoded->height()) * scale);
  const auto new_height = static_cast<std::uint32_t>(std::max(1.0f, height));
  std::optional<picture::Picture> scaled = picture::draw_scaled(*decoded, widest_wallpaper, new_height, scale);
  if (!scaled) return std::nullopt;
  return picture::encode_png(*scaled);
}

std::optional<core::Bytes> wallpaper_blocking_task(const core::WallpaperPicture& picture) {
  switch (picture.kind) {
    case core::WallpaperPicture::Kind::stored:
      return fit_wallpaper(picture.png);
    case core::WallpaperPicture::Kind::preview:
      return backdrop_from_preview(picture.png);
    case core::WallpaperPicture::Kind::none:
      break;
  }
  return std::nullopt;
}

}  // namespace app
