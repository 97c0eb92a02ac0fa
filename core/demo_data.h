#pragma once
// The demo phone's built-in data and the demo's drawn pictures, compiled
// into the program from the files under core/demo_data.
//
// The data: a device record (JSON, the DeviceInfo form), a Home Screen (an
// XML icon-state property list in the list form: the Dock and five pages
// with widgets, a widget stack, folders, a web clip and a Safari web app),
// Home Screen metrics (an XML property list of reals) and 140 installed apps
// (JSON, the InstalledApp form). It is always valid; tests read it with the
// real readers.

#include <optional>
#include <span>
#include <string_view>

namespace core {

std::string_view demo_device_json();
std::string_view demo_icon_state_xml();
std::string_view demo_metrics_xml();
std::string_view demo_installed_apps_json();

// The keys of the drawn app icons, in table order: the bundle ids of the 118
// visible installed apps, then the web clip's and the Safari web app's
// "displayIdentifier".
std::span<const std::string_view> demo_icon_keys();

// The icon drawn for a key (exact match): an SVG document of 180 x 180
// pixels. None for a key without one.
std::optional<std::string_view> demo_icon_svg(std::string_view key);

// The wallpaper names, the default first: "dusk", "sage", "tide".
std::span<const std::string_view> demo_wallpaper_names();

// The wallpaper named by `setting` (exact match), else dusk: an SVG document
// of 1179 x 2556 pixels.
std::string_view demo_wallpaper_svg_for(std::optional<std::string_view> setting);

// The wallpaper chosen by PLINKORA_DEMO_WALLPAPER; dusk when it is unset, not
// valid UTF-8, or names no wallpaper.
std::string_view demo_wallpaper_svg();

}  // namespace core
