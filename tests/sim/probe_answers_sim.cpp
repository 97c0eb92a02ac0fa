#include "tests/sim/probe_answers_sim.h"

#include <string>

namespace phone_sim {
namespace {

plist::Data png_named(const std::string& name) {
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + name;
  return plist::Data(bytes.begin(), bytes.end());
}

std::optional<plist::Value> wallpaper_info(const plist::Dictionary& request) {
  const std::string* command = request.find_string("command");
  if (!command || *command != "getWallpaperInfo") return std::nullopt;
  const std::string* name = request.find_string("wallpaperName");
  plist::Dictionary info;
  info.set("wallpaperName", plist::Value(name ? *name : std::string()));
  info.set("hasVideo", plist::Value(false));
  info.set("isDepthEffect", plist::Value(name && *name == "lockscreen"));
  return plist::Value(std::move(info));
}

}  // namespace

plist::Data probe_wallpaper_png() { return png_named("wallpaper"); }
plist::Data probe_preview_png() { return png_named("preview"); }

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
