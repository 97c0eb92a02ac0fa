// Feeds arbitrary bytes, as a phone's PNG, through both wallpaper paths:
// the stored wallpaper made to fit and the Home Screen preview made into a
// backdrop. Any crash, leak or undefined behaviour is a bug, and so is a
// picture that comes out in the wrong size or does not read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/picture/picture.h"
#include "app/wallpaper.h"

namespace {

// Small enough that a hostile header cannot make each run allocate a
// phone-sized picture; the size check itself is the same code.
constexpr app::picture::Limits limits{.max_side = 2048, .max_pixels = 1024 * 1024};

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> png(data, size);
  const bool decodes = app::picture::decode_png(png, limits).has_value();

  if (auto fitted = app::fit_wallpaper(png, limits)) {
    check(decodes);
    auto size_out = app::picture::png_size(*fitted);
    check(size_out && size_out->width <= app::widest_wallpaper);
    check(app::picture::decode_png(*fitted, app::picture::phone_picture_limits).has_value());
  } else {
    check(!decodes);
  }

  if (auto backdrop = app::backdrop_from_preview(png, limits)) {
    check(decodes);
    auto size_out = app::picture::png_size(*backdrop);
    check(size_out && size_out->width == app::backdrop_width);
    auto read = app::picture::decode_png(*backdrop, app::picture::phone_picture_limits);
    check(read && read->pixel(0, 0).a == 255);
  } else {
    check(!decodes);
  }
  return 0;
}
