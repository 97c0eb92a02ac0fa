/*
 * Checks the built-in demo drawings, icons and wallpapers, first as text and last as rendered
 * pictures. The icon test ties together the key table, the demo layout parsed from its XML and the
 * embedded files. The wallpaper tests share one lookup by name, and the environment variable is
 * expected to lead to that same lookup. The rendering test alone needs an outside program and
 * skips itself without it.
 */
#include "core/demo_data.h"

#include <expat.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/demo_data_internal.h"
#include "core/payload.h"
#include "plist/codec.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::HasValue;

// Uses EXPECT because a fatal ASSERT needs a function that returns void. A layout that does not
// parse comes back empty, so the caller's page count check stops the test.
core::Layout demo_layout() {
  auto icon_state = plist::parse_xml(core::demo_icon_state_xml());
  EXPECT_THAT(icon_state, HasValue());
  auto layout = core::parse_icon_state(*icon_state);
  EXPECT_THAT(layout, HasValue());
  return layout ? *layout : core::Layout{};
}

// Whether the text is well-formed XML.
bool well_formed(std::string_view text) {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  // The final 1 tells expat that the text is complete, so an element left open is an error and not
  // a wait for more input.
  const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

TEST(DemoDrawings, IconTable) {
  const auto keys = core::demo_icon_keys();
  const core::Layout layout = demo_layout();
  ASSERT_EQ(layout.pages.size(), 5u);
  ASSERT_EQ(keys.size(), 120u);
  EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), keys.size());
  EXPECT_EQ(keys[118], layout.pages[2][3].id) << "the web clip";
  EXPECT_EQ(keys[119], layout.pages[2][4].id) << "the Safari web app";

  // Counts in the other direction: the loop below finds a drawing for each key, while this count
  // catches a file that has no key.
  std::size_t icon_files = 0;
  for (const core::EmbeddedFile& file : core::embedded_demo_files())
    if (file.path.starts_with("icons/")) ++icon_files;
  EXPECT_EQ(icon_files, keys.size()) << "a drawing without a key";

  // regex_match must cover the whole text, so only one newline may follow the closing tag. [^]+
  // matches newlines too, which a dot would not. The last piece needs the delimiter re because its
  // pattern contains a parenthesis followed by a quote, which would end a plain raw string.
  const std::regex form(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="180" height="180" viewBox="0 0 120 120">\n)"
      R"(<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#[0-9a-f]{6}"/>)"
      R"(<stop offset="1" stop-color="#[0-9a-f]{6}"/></linearGradient></defs>\n)"
      R"re(<rect width="120" height="120" fill="url\(#g\)"/>\n[^]+</svg>\n)re");
  for (std::string_view key : keys) {
    SCOPED_TRACE(std::string(key));
    const auto svg = core::demo_icon_svg(key);
    ASSERT_TRUE(svg.has_value());
    EXPECT_TRUE(std::regex_match(svg->begin(), svg->end(), form));
    EXPECT_TRUE(well_formed(*svg));
    EXPECT_GE(svg->size(), 400u);
    EXPECT_LE(svg->size(), 1000u);
  }
  const struct {
    const char* name;
    std::string key;
  } missing[] = {
      {"not in the table", "com.apple.unknownapp"},
      {"another case", "com.apple.MOBILEPHONE"},
      {"a prefix", "com.apple.mobile"},
      {"a path", "../device.json"},
      {"empty", ""},
  };
  for (const auto& c : missing) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::demo_icon_svg(c.key), std::nullopt);
  }
}

TEST(DemoDrawings, Wallpapers) {
  ASSERT_EQ(core::demo_wallpaper_names().size(), 3u);
  std::set<std::string_view> documents;
  for (std::string_view name : core::demo_wallpaper_names()) {
    SCOPED_TRACE(std::string(name));
    const std::string_view svg = core::demo_wallpaper_svg_for(name);
    documents.insert(svg);
    // With slice the picture covers the whole area and the excess is cut off. The height needs the
    // larger scale, 2556 / 844 = 3.028, which makes 390 units about 1181 pixels wide, so about one
    // pixel is lost on each side of 1179.
    EXPECT_TRUE(svg.starts_with(R"(<svg xmlns="http://www.w3.org/2000/svg" width="1179" height="2556" )"
                                R"(viewBox="0 0 390 844" preserveAspectRatio="xMidYMid slice">)"));
    EXPECT_TRUE(well_formed(svg));
  }
  EXPECT_EQ(documents.size(), 3u);
  const std::string_view dusk = core::demo_wallpaper_svg_for("dusk");
  const struct {
    const char* name;
    std::optional<std::string_view> setting;
    std::string_view expected;
  } cases[] = {
      {"sage", "sage", core::demo_wallpaper_svg_for("sage")},
      {"tide", "tide", core::demo_wallpaper_svg_for("tide")},
      {"unset", std::nullopt, dusk},
      {"another case", "Sage", dusk},
      {"unknown", "forest", dusk},
      {"empty", "", dusk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::demo_wallpaper_svg_for(c.setting), c.expected);
  }
  // The expected values above come from the function under test, so this shows that the sage row
  // did not pass by falling back to dusk.
  EXPECT_NE(core::demo_wallpaper_svg_for("sage"), dusk);
}

TEST(DemoDrawings, WallpaperFromTheEnvironment) {
  const char* before = std::getenv("PLINKORA_DEMO_WALLPAPER");
  // Copied into a string because a later setenv or unsetenv may invalidate the pointer that getenv
  // returned.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  const struct {
    const char* name;
    const char* value;  // nullptr: unset
    std::string_view expected;
  } cases[] = {
      {"sage", "sage", "sage"}, {"Sage", "Sage", "dusk"}, {"unknown", "moss", "dusk"},
      {"not UTF-8", "s\xff", "dusk"}, {"unset", nullptr, "dusk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value)
      setenv("PLINKORA_DEMO_WALLPAPER", c.value, 1);
    else
      unsetenv("PLINKORA_DEMO_WALLPAPER");
    EXPECT_EQ(core::demo_wallpaper_svg(), core::demo_wallpaper_svg_for(c.expected));
  }
  // The loop uses only EXPECT, so a failed row still reaches this restore. A variable that was
  // unset is unset again, not left empty.
  if (saved)
    setenv("PLINKORA_DEMO_WALLPAPER", saved->c_str(), 1);
  else
    unsetenv("PLINKORA_DEMO_WALLPAPER");
}

// Renders a few drawings with librsvg's command-line tool, which refuses
// documents that are not valid SVG.
TEST(DemoDrawings, DrawingsRender) {
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "rsvg-convert is not installed";
  test_support::TempFolder folder;
  std::vector<std::pair<std::string, std::string_view>> drawings;
  for (const char* key : {"com.apple.mobilephone", "com.apple.Maps", "com.example.parkingpal"})
    drawings.emplace_back(key, *core::demo_icon_svg(key));
  drawings.emplace_back("web clip", *core::demo_icon_svg(core::demo_icon_keys()[118]));
  for (std::string_view name : core::demo_wallpaper_names())
    drawings.emplace_back(std::string(name), core::demo_wallpaper_svg_for(name));
  int n = 0;
  for (const auto& [name, svg] : drawings) {
    SCOPED_TRACE(name);
    const auto source = folder / ("drawing-" + std::to_string(n) + ".svg");
    const auto picture = folder / ("drawing-" + std::to_string(n) + ".png");
    ++n;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command reads it.
    std::ofstream(source, std::ios::binary) << svg;
    const std::string command = "rsvg-convert -w 60 -h 60 -o '" + picture.string() + "' '" + source.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string png = test_support::read_file(picture);
    // These eight bytes are the PNG signature; an exit status of 0 alone would not show what was
    // written.
    EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n"));
  }
}

}  // namespace
