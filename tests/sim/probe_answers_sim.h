#pragma once
// What a phone answers beyond the product's own requests, for the hardware
// probe: the lockdown domains it reads, a stored wallpaper and previews,
// and getWallpaperInfo for the two wallpapers.

#include "tests/sim/home_screen_sim.h"
#include "tests/sim/lockdown_sim.h"

namespace phone_sim {

void answer_probe_requests(LockdownSim& phone, HomeScreenSim& home);

// The pictures it serves: small real PNGs.
plist::Data probe_wallpaper_png();
plist::Data probe_preview_png();

}  // namespace phone_sim
