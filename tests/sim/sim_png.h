#pragma once
// Small real PNGs for the simulated phone's pictures (app icons, the
// wallpaper, the Home Screen preview), so every reader opens what the phone
// serves: 8-bit RGB, no interlace, filter 0 on every row, the image data in
// stored deflate blocks, which needs no compressor.

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "plist/value.h"

namespace phone_sim {

using SimPixel = std::array<std::uint8_t, 3>;

plist::Data sim_png(std::uint32_t width, std::uint32_t height,
                    const std::function<SimPixel(std::uint32_t x, std::uint32_t y)>& pixel);

// A 60 x 60 icon in a colour of the bundle id's own, with a light frame.
plist::Data sim_icon_png(std::string_view bundle_id);
// A 64 x 138 picture (the phone's shape) shading from `top` to `bottom`.
plist::Data sim_backdrop_png(SimPixel top, SimPixel bottom);

}  // namespace phone_sim
