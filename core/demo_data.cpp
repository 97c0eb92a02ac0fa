/*
 * Hands out the demo's files as views of bytes compiled into the program, so nothing is read from
 * disk and a view stays usable for the whole run. Lookups end in one search by path with two ways
 * to miss: files the demo cannot run without throw std::logic_error, while an icon without a
 * drawing is simply none. Icon keys and wallpaper settings may come from outside, so they are
 * checked against the fixed tables here before they become part of a path. Apart from reading one
 * environment variable there is no state, and no call depends on an earlier one.
 */
#include "core/demo_data.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/text.h"
#include "core/demo_data_internal.h"

namespace core {
namespace {

// The web clip "Train Times" and the Safari web app "Recipes" of the built-in
// Home Screen are drawn under their "displayIdentifier".
constexpr std::array<std::string_view, 120> icon_keys = {
    "com.apple.mobilephone", "com.apple.mobilesafari", "com.apple.MobileSMS", "com.apple.Music",
    "com.apple.mobilemail", "com.apple.mobilecal", "com.apple.mobileslideshow", "com.apple.camera",
    "com.apple.Maps", "com.apple.weather", "com.apple.mobiletimer", "com.apple.mobilenotes",
    "com.apple.reminders", "com.apple.AppStore", "com.apple.Preferences", "com.apple.Health",
    "com.apple.Passbook", "com.apple.podcasts", "com.apple.tv", "com.apple.news", "com.apple.stocks",
    "com.apple.Home", "com.apple.findmy", "com.apple.shortcuts", "com.apple.calculator",
    "com.apple.VoiceMemos", "com.apple.MobileAddressBook", "com.apple.measure", "com.apple.Magnifier",
    "com.apple.DocumentsApp", "com.apple.Translate", "com.apple.tips", "com.apple.compass",
    "com.apple.freeform", "com.apple.journal", "com.apple.iBooks", "com.apple.Fitness", "com.apple.facetime",
    "com.apple.Bridge", "com.apple.Passwords", "com.apple.mobilegarageband", "com.apple.iMovie",
    "com.apple.Keynote", "com.apple.Pages", "com.apple.Numbers", "com.apple.ImagePlayground",
    "com.example.trailhead", "com.example.pocketledger", "com.example.brightsidenews",
    "com.example.fernwaymaps", "com.example.kettlerecipes", "com.example.loopfitness",
    "com.example.northstarbank", "com.example.parceltrack", "com.example.quillnotes", "com.example.ripplechat",
    "com.example.sundialplanner", "com.example.tandemrides", "com.example.umbraweather",
    "com.example.velvetmusic", "com.example.wanderhotels", "com.example.yonderflights",
    "com.example.zestgrocery", "com.example.atlasdocs", "com.example.beaconmail", "com.example.cobaltsheets",
    "com.example.dovetailtasks", "com.example.emberslides", "com.example.flintscanner",
    "com.example.gathercalendar", "com.example.harbordrive", "com.example.inkwellsign",
    "com.example.juniperforms", "com.example.keystonevpn", "com.example.lumenreader",
    "com.example.mosaicphotos", "com.example.nimbuscloud", "com.example.orbitsocial", "com.example.pebblepals",
    "com.example.quokkastories", "com.example.relaymessenger", "com.example.sparrowforum",
    "com.example.tidalvideo", "com.example.unisoncalls", "com.example.vistacamera", "com.example.willowgarden",
    "com.example.xylolearn", "com.example.parkingpal", "com.example.yarnknit", "com.example.zephyrsleep",
    "com.example.acornkids", "com.example.bramblepuzzles", "com.example.cinderchess",
    "com.example.driftwoodradio", "com.example.echopodcasts", "com.example.foxglovehealth",
    "com.example.galloprun", "com.example.hearthhome", "com.example.irismeditate", "com.example.jasperbudget",
    "com.example.kilnpottery", "com.example.larklanguage", "com.example.mapletax", "com.example.nectarrecipes",
    "com.example.opaljewel", "com.example.prismpaint", "com.example.quarryclimb", "com.example.rookstrategy",
    "com.example.saffroneats", "com.example.thistleshop", "com.example.uplandski", "com.example.verdantplants",
    "com.example.wrenbirding", "com.example.yewlibrary", "com.example.zinniaflorist",
    "com.example.alderparking", "com.example.birchtransit", "com.example.downloading",
    "5C1F7A2E9B4D4E8F8A3B6C0D2E4F6A81", "9E3B1D7C5A2F4B6E8D0C1A3F5E7B9D24",
};

// The first name is the fallback of demo_wallpaper_svg_for, so reordering the table changes the
// default. Every name needs its embedded "wallpapers/{name}.svg", since choosing one without it
// throws.
constexpr std::array<std::string_view, 3> wallpaper_names = {"dusk", "sage", "tide"};

// Compares whole paths exactly, one file after another. The result points into the embedded bytes
// and not into `path`, so callers may pass a temporary string.
std::optional<std::string_view> find_file(std::string_view path) {
  for (const EmbeddedFile& file : embedded_demo_files())
    if (file.path == path) return file.text();
  return std::nullopt;
}

// Files that the build embeds for certain; a missing one is a broken build.
std::string_view built_in(std::string_view path) {
  std::optional<std::string_view> text = find_file(path);
  if (!text) throw std::logic_error("the demo data file " + std::string(path) + " was not embedded");
  return *text;
}

}  // namespace

// These four go through built_in: they return the raw text unparsed, and throw when the file is
// missing from the build.
std::string_view demo_device_json() { return built_in("device.json"); }
std::string_view demo_icon_state_xml() { return built_in("icon_state.plist"); }
std::string_view demo_metrics_xml() { return built_in("metrics.plist"); }
std::string_view demo_installed_apps_json() { return built_in("installed_apps.json"); }

std::span<const std::string_view> demo_icon_keys() { return icon_keys; }

// None has two causes: the key is not in the table, or it is but no drawing was embedded for it.
// The second does not throw, unlike a missing wallpaper.
std::optional<std::string_view> demo_icon_svg(std::string_view key) {
  // Only table keys: a key is never taken as a path.
  if (std::find(icon_keys.begin(), icon_keys.end(), key) == icon_keys.end()) return std::nullopt;
  // For example "com.apple.Maps" becomes "icons/com.apple.Maps.svg".
  return find_file("icons/" + std::string(key) + ".svg");
}

std::span<const std::string_view> demo_wallpaper_names() { return wallpaper_names; }

// An unknown setting is not an error: "Sage" differs from "sage" in case, matches nothing and
// gives dusk.
std::string_view demo_wallpaper_svg_for(std::optional<std::string_view> setting) {
  std::string_view name = wallpaper_names.front();
  // `name` can only be a table entry or text equal to one, so the path built below never holds
  // arbitrary input.
  if (setting && std::find(wallpaper_names.begin(), wallpaper_names.end(), *setting) != wallpaper_names.end())
    name = *setting;
  return built_in("wallpapers/" + std::string(name) + ".svg");
}

std::string_view demo_wallpaper_svg() {
  // Read anew on each call, so a changed variable shows at the next call.
  const char* value = std::getenv("PLINKORA_DEMO_WALLPAPER");
  // The null test has to come first: an unset variable gives a null pointer, which must not be
  // read as text.
  if (value == nullptr || !base::is_valid_utf8(value)) return demo_wallpaper_svg_for(std::nullopt);
  return demo_wallpaper_svg_for(std::string_view(value));
}

}  // namespace core
