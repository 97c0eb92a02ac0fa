/*
 * Loads canned answers into the two phone simulators before a test talks to them.
 * answer_probe_requests stores four lockdown values and two generated pictures, then registers
 * wallpaper_info as a callback. That callback builds its reply from each request it is given and
 * returns nothing for a command other than getWallpaperInfo.
 */
#include "tests/sim/probe_answers_sim.h"

#include <string>

#include "tests/sim/sim_png.h"

namespace phone_sim {
namespace {

std::optional<plist::Value> wallpaper_info(const plist::Dictionary& request) {
  const std::string* command = request.find_string("command");
  if (!command || *command != "getWallpaperInfo") return std::nullopt;
  const std::string* name = request.find_string("wallpaperName");
  plist::Dictionary info;
  info.set("wallpaperName", plist::Value(name ? *name : std::string()));
  info.set("hasVideo", plist::Value(false));
  // Without a wallpaperName the pointer is null, so the reply has an empty name and no depth
  // effect.
  info.set("isDepthEffect", plist::Value(name && *name == "lockscreen"));
  return plist::Value(std::move(info));
}

}  // namespace

plist::Data probe_wallpaper_png() { return sim_backdrop_png({40, 70, 140}, {200, 120, 90}); }
plist::Data probe_preview_png() { return sim_backdrop_png({30, 30, 40}, {90, 90, 110}); }

void answer_probe_requests(LockdownSim& phone, HomeScreenSim& home) {
  phone.set_value("EnableWifiConnections", plist::Value(false), "com.apple.mobile.wireless_lockdown");
  phone.set_value("EnableWifiDebugging", plist::Value(false), "com.apple.mobile.wireless_lockdown");
  phone.set_value("MinITunesVersion", plist::Value("10.0.1"), "com.apple.mobile.iTunes");
  phone.set_value("FamilyID", plist::Value(10161), "com.apple.mobile.iTunes");
  home.set_wallpaper(probe_wallpaper_png());
  home.set_preview(probe_preview_png());
  home.set_extra_answers(wallpaper_info);
}

}  // namespace phone_sim
