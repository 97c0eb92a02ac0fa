/*
 * Builds icon states for the core tests. realistic_icon_state returns a Dock, two filled pages and
 * an empty one, with app entries made by app_entry and the other kinds of entry written out by
 * hand. Tests address the entries by position and compare their exact summaries, so moving or
 * changing an entry here breaks expectations elsewhere.
 */
#include "tests/core/icon_state_fixture.h"

namespace core_test {

using plist::Array;
using plist::Dictionary;
using plist::Value;

// A null display_name leaves the key out altogether, which is not the same as an empty name.
Dictionary app_entry(const char* bundle_id, const char* display_name) {
  Dictionary d{{"bundleIdentifier", bundle_id}, {"displayIdentifier", bundle_id}, {"iconModDate", plist::Date{7.5e8}}};
  if (display_name) d.set("displayName", display_name);
  return d;
}

Value realistic_icon_state() {
  Array dock{app_entry("com.apple.mobilesafari", "Safari"), app_entry("com.apple.mobilemail"),
             Value("com.apple.mobilephone")};
  // There is no displayIdentifier on purpose of the layout code: the widget's id has to be derived
  // from its other keys.
  Dictionary weather{{"iconType", "custom"},
                     {"elementType", "widget"},
                     {"containerBundleIdentifier", "com.apple.weather"},
                     {"bundleIdentifier", "com.apple.weather.WeatherWidget"},
                     {"widgetIdentifier", "com.apple.weather.forecast"},
                     {"gridSize", "small"}};
  Dictionary work{{"displayName", "Work"},
                  {"listType", "folder"},
                  {"iconLists", arr(arr(app_entry("com.apple.Numbers"), app_entry("com.apple.Pages")),
                                      arr(app_entry("com.apple.Keynote")))}};
  Dictionary clip{{"displayIdentifier", "com.apple.webapp.1F2E"},
                  {"displayName", "Example"},
                  {"webClipURL", "https://example.com/"},
                  {"iconType", "webClip"}};
  Dictionary shortcut{{"iconType", "shortcut"}, {"displayName", "Thing"}};
  Array page0{weather, app_entry("com.apple.Maps"), work, clip, shortcut};

  // The elements carry no bundleIdentifier, which is why their summaries end in null.
  Dictionary stack{{"iconType", "custom"},
                   {"elementType", "stack"},
                   {"gridSize", "medium"},
                   {"elements", arr(Dictionary{{"uniqueIdentifier", "E1"},
                                                 {"widgetIdentifier", "com.apple.mobilecal.upnext"},
                                                 {"containerBundleIdentifier", "com.apple.mobilecal"}},
                                      Dictionary{{"uniqueIdentifier", "E2"},
                                                 {"widgetIdentifier", "com.apple.reminders.list"},
                                                 {"containerBundleIdentifier", "com.apple.reminders"}})}};
  // This folder is named only by defaultDisplayName, is marked by iconType instead of listType,
  // and holds a single empty page.
  Dictionary work2{{"defaultDisplayName", "Work"}, {"iconType", "folder"}, {"iconLists", arr(arr())}};
  Dictionary siri{{"iconType", "custom"}, {"elementType", "appPredictions"}, {"gridSize", "medium"}};
  Array page1{stack, work2, siri, app_entry("com.apple.mobilenotes", "Notes")};

  // The last page is empty and must vanish when the layout is normalised.
  return arr(dock, page0, page1, arr());
}

}  // namespace core_test
