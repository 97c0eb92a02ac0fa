/*
 * Pins the wording of the probe's report lines and text files, which are built from plain values,
 * so no phone or coroutine is needed. Most inputs are small plists that xml() parses, and the
 * results are compared as exact strings, so a change of wording has to be made here as well. Many
 * cases feed missing keys or wrong types, because the describing functions must still give a text
 * for whatever a phone sends.
 */
#include "device/probe/texts.h"

#include <gtest/gtest.h>

#include <string>

#include "device/probe/report.h"
#include "plist/codec.h"

namespace device::probe {
namespace {

// Wraps a fragment in the plist element the parser needs. A fragment that does not parse fails the
// test but gives an empty value back, so the caller can go on.
plist::Value xml(std::string_view text) {
  auto value = plist::parse_xml(std::string("<plist version=\"1.0\">") + std::string(text) + "</plist>");
  EXPECT_TRUE(value.has_value()) << (value ? "" : value.error().message);
  return value ? *value : plist::Value();
}

TEST(ProbeLines, StepLinesAlignTheirMillisecondsInSix) {
  // The status takes five columns and the time is right-aligned in six, so 5 gets five leading
  // spaces. A seventh digit is not cut; it pushes the rest of the line one column to the right.
  const struct {
    const char* name;
    bool ok;
    std::uint64_t ms;
    std::string line;
  } cases[] = {
      {"short", true, 5, "OK        5 ms  label: detail"},
      {"six digits fill the field", false, 123456, "FAIL 123456 ms  label: detail"},
      {"seven digits are written in full", true, 1234567, "OK   1234567 ms  label: detail"},
      {"zero", false, 0, "FAIL      0 ms  label: detail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(probe_step_line(c.ok, c.ms, "label", "detail"), c.line);
  }
  EXPECT_EQ(skip_line.size(), 61u);
  EXPECT_TRUE(skip_line.starts_with("SKIP           raw"));
}

TEST(ProbeLines, OnlyTheFirstTrustOrLockProblemIsKept) {
  std::vector<std::string> seen;
  // The callback refers to the report it belongs to. That works because it runs only later, from
  // report_probe_line, when the report is complete.
  ProbeReport report{.lines = {}, .needs_attention = std::nullopt, .on_line = [&](const std::string& line) {
                       seen.push_back(line + " seen with " + std::to_string(report.lines.size()));
                     }};
  report_probe_line(report, "first");
  EXPECT_EQ(seen, std::vector<std::string>{"first seen with 0"}) << "on_line runs before the line is kept";

  // A timeout and a lost Wi-Fi trust do not count as needing attention. Of the two that do,
  // trust_pending comes first and the later locked error must not replace it.
  remember_trust_problem(report, DeviceError::timeout("slow"));
  remember_trust_problem(report, DeviceError::wifi_not_trusted("gone"));
  EXPECT_FALSE(report.needs_attention);
  remember_trust_problem(report, DeviceError::trust_pending());
  remember_trust_problem(report, DeviceError::locked());
  ASSERT_TRUE(report.needs_attention);
  EXPECT_EQ(report.needs_attention->kind(), DeviceError::Kind::trust_pending);
}

TEST(ProbeTexts, LimitTextDropsFractions) {
  // 10999 ms is cut to 10 whole seconds, not rounded to 11.
  EXPECT_EQ(limit_text(std::chrono::milliseconds(10999)), "timed out after 10 s");
  EXPECT_EQ(limit_text(std::chrono::seconds(4)), "timed out after 4 s");
}

TEST(ProbeTexts, ShapesOfIconStates) {
  // In the first case the outer array has three elements: a list of one item, a string and an
  // empty list. An element that is no list counts as 0 items, which gives [1, 0, 0]. Root keys
  // keep the order of the plist, so "z" stays before "a".
  const struct {
    const char* name;
    const char* value;
    std::string shape;
  } cases[] = {
      {"lists", "<array><array><string>a</string></array><string>x</string><array/></array>",
       "array of 3 lists (Dock, then pages?), items per list [1, 0, 0]"},
      {"dictionary keeps its order", "<dict><key>z</key><true/><key>a</key><array/></dict>",
       "dict with root keys [\"z\", \"a\"]"},
      {"other", "<integer>4</integer>", "a integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe_shape(xml(c.value)), c.shape);
  }
}

TEST(ProbeTexts, KeyInventoryOfADictionaryIconState) {
  // The inventory gathers keys from all depths and sorts them, and the types under a key as well:
  // displayIdentifier is a string first and an integer second, yet reads "integer, string". Of the
  // two webClipURL values only the string "/" is counted as "/"; the integer 3 still counts as a
  // value.
  const plist::Value state =
      xml("<dict><key>iconLists</key><array><array>"
          "<dict><key>webClipURL</key><string>/</string><key>displayIdentifier</key><string>clip</string></dict>"
          "<dict><key>webClipURL</key><integer>3</integer><key>displayIdentifier</key><integer>1</integer></dict>"
          "</array></array><key>today</key><dict/></dict>");
  EXPECT_EQ(inspect_icon_state(state),
            "shape: dict with root keys [\"iconLists\", \"today\"]\n\nkeys (types seen):\n"
            "  displayIdentifier: integer, string\n  iconLists: array\n  today: dict\n  webClipURL: integer, string\n"
            "\nwebClipURL values: 2, of which \"/\": 1\n"
            "ignored present: false\nlistMetadata present: false\nlistUniqueIdentifiers present: false\n"
            "uniqueIdentifier present: false\ntoday present: true\n");
}

TEST(ProbeTexts, KeyInventoryWithoutWebClips) {
  const std::string text =
      inspect_icon_state(xml("<array><array><dict><key>a</key><string>x</string></dict></array></array>"));
  EXPECT_NE(text.find("\nwebClipURL values: 0, of which \"/\": 0\n"), std::string::npos) << text;
}

TEST(ProbeTexts, ScreenSummary) {
  const plist::Value orientation = xml("<dict><key>interfaceOrientation</key><integer>1</integer></dict>");
  // Each metric tries another kind of number. The real 6.0 prints as 6, and -3 and 76.5 print as
  // they are. The string "4" gives "?", and so does 18446744073709551615, which is 2^64 - 1 and
  // beyond a signed 64-bit integer. Keys that are absent give "?" too.
  const plist::Value metrics =
      xml("<dict><key>homeScreenIconColumns</key><integer>4</integer><key>homeScreenIconRows</key><real>6.0</real>"
          "<key>homeScreenIconDockMaxCount</key><string>4</string><key>homeScreenIconFolderColumns</key>"
          "<integer>18446744073709551615</integer><key>homeScreenIconFolderRows</key><integer>-3</integer>"
          "<key>homeScreenWidth</key><real>76.5</real></dict>");
  const struct {
    const char* name;
    std::optional<plist::Value> metrics;
    std::optional<plist::Value> orientation;
    std::string text;
  } cases[] = {
      {"mixed numbers", metrics, orientation,
       "orientation 1; 4 x 6, Dock ?, folders ? x -3, ? pages, 76.5 x ? pt, icon ? x ? pt"},
      {"metrics as an array", xml("<array><integer>4</integer></array>"), orientation,
       "orientation 1; ? x ?, Dock ?, folders ? x ?, ? pages, ? x ? pt, icon ? x ? pt"},
      {"nothing came", std::nullopt, std::nullopt,
       "orientation ?; ? x ?, Dock ?, folders ? x ?, ? pages, ? x ? pt, icon ? x ? pt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(screen_summary(c.metrics, c.orientation), c.text);
  }
}

TEST(ProbeTexts, ValueTextIsCutPast300Characters) {
  // String("...") adds 10 characters around the text.
  const std::string exact(290, 'a');
  EXPECT_EQ(value_text(plist::Value(exact)), "String(\"" + exact + "\")");
  // One letter more makes 301 characters. The first 300 are the 8 of the opening, the 291 letters
  // and the closing quote, so only the final parenthesis gives way to the dots.
  const std::string longer(291, 'a');
  EXPECT_EQ(value_text(plist::Value(longer)), "String(\"" + longer + "\"...");
  // Characters, not bytes: 300 two-byte letters are cut after 300 characters.
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "\xC3\xA9";
  const std::string text = value_text(plist::Value(wide));
  ASSERT_TRUE(text.ends_with("..."));
  // The opening takes 8 of the 300 characters, which leaves 292 letters of two bytes each, and the
  // dots add 3: 8 + 584 + 3 = 595 bytes.
  EXPECT_EQ(text.size(), 8 + 292 * 2 + 3u);
  EXPECT_EQ(value_text(plist::Value(plist::Data{1, 2, 3})), "Data(3 bytes)") << "no byte of a data value is shown";
}

TEST(ProbeTexts, WallpaperDetails) {
  EXPECT_EQ(wallpaper_detail(core::WallpaperPicture::stored({1, 2})), "stored wallpaper image, 2 bytes");
  EXPECT_EQ(wallpaper_detail(core::WallpaperPicture::preview({1})), "rendered Home Screen preview, 1 bytes");
  EXPECT_EQ(wallpaper_detail(core::WallpaperPicture::none()), "None: neither request gave a picture");
  // An absent picture and an explicit none() read the same in the report.
  EXPECT_EQ(wallpaper_detail(std::nullopt), "None: neither request gave a picture");
}

TEST(ProbeTexts, FirstDockItemAndWebClip) {
  // The first inner list is the Dock, and only its first item is asked for an id. The clip search
  // goes through the whole state. In the first case it passes over the clip "x", which has no
  // displayIdentifier, and finds "clip-2" inside a folder's iconLists. A dictionary at the root
  // has no Dock, but can itself be a clip.
  const struct {
    const char* name;
    const char* state;
    std::optional<std::string> dock;
    std::optional<std::string> clip;
  } cases[] = {
      {"dock app and a later clip",
       "<array><array><dict><key>displayIdentifier</key><string>com.a</string></dict></array>"
       "<array><dict><key>webClipURL</key><string>x</string></dict>"
       "<dict><key>iconLists</key><array><array><dict><key>webClipURL</key><string>y</string>"
       "<key>displayIdentifier</key><string>clip-2</string></dict></array></array></dict></array></array>",
       "com.a", "clip-2"},
      {"empty dock", "<array><array/></array>", std::nullopt, std::nullopt},
      {"dock item without a text id",
       "<array><array><dict><key>displayIdentifier</key><integer>1</integer></dict></array></array>", std::nullopt,
       std::nullopt},
      {"not a list",
       "<dict><key>webClipURL</key><string>x</string><key>displayIdentifier</key><string>c</string></dict>",
       std::nullopt, "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const plist::Value state = xml(c.state);
    EXPECT_EQ(first_dock_item_id(state), c.dock);
    EXPECT_EQ(first_web_clip_id(state), c.clip);
  }
}

TEST(ProbeTexts, TypeNamesAndServiceLines) {
  EXPECT_EQ(plist_type_name(plist::Value(plist::Uid{1})), "uid");
  EXPECT_EQ(plist_type_name(plist::Value(1.5)), "real");
  EXPECT_EQ(plist_type_name(plist::Value(plist::Dictionary{})), "dict");
  EXPECT_EQ(rsd_service_line("com.apple.x", 49152), "com.apple.x 49152\n");
}

}  // namespace
}  // namespace device::probe
