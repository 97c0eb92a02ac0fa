/*
 * Checks the preview picture from its measurements up to the finished SVG. The first tests cover
 * the plain functions for sizes, the Dock's glass, the squircle outline, and escaping and cutting
 * text. The fixture then draws whole scenes from a layout, a names map and scene options, and the
 * tests search the SVG text for exact pieces, so attribute order and number format count as well.
 * The last test hands the SVG to another renderer.
 */
#include "app/mcp/preview_svg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "app/mcp/preview_geometry.h"
#include "tests/app/mcp/png_pixels.h"
#include "tests/support/temp_folder.h"

namespace {

using app::mcp::PreviewScene;
using app::mcp::PreviewSvg;
using core::ItemKind;
using core::ItemView;

ItemView app_item(std::string id, std::string name) {
  ItemView item;
  item.id = std::move(id);
  item.kind = ItemKind::app;
  item.name = std::move(name);
  item.bundle_id = item.id;
  return item;
}

// Counts without overlap, as each search starts after the previous match. The piece must not be
// empty, or the search would stay in one place.
std::size_t count(std::string_view text, std::string_view piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

// The numbers follow from 76 pixels per column and 86 per row. A panel of 4 columns is 4 * 76 + 36
// = 340 wide, and three of them with gaps and margins of 24 give 1116. The height is 6 * 86 + 124
// = 640 for each row of panels plus 208, so 848 for one row and 1488 for two.
TEST(PreviewGeometry, SizesFollowTheGridAndThePagesShown) {
  const struct {
    const char* name;
    std::uint64_t columns, rows, pages;
    std::uint64_t width, height, per_row, panel_rows;
  } cases[] = {
      {"a phone of 4 by 6 with 3 pages fills one row", 4, 6, 3, 1116, 848, 3, 1},
      {"the demo's five pages take two rows of three", 4, 6, 5, 1116, 1488, 3, 2},
      {"one page", 4, 6, 1, 388, 848, 3, 1},
      {"no pages still leaves room for one", 4, 6, 0, 388, 848, 3, 1},
      {"a grid reported as zero counts as one cell", 0, 0, 2, 136 * 2 + 24, 210 + 208, 9, 1},
      {"an iPad's 6 by 5 fits two panels a row", 6, 5, 3, 2 * 516 + 24, 2 * 554 + 208, 2, 2},
      {"a panel wider than a row stands alone", 20, 4, 2, 1580 + 24, 2 * 468 + 208, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The width follows the panels really placed in a row: a single page gives 388 although three
    // would fit. Zero pages, columns or rows are each measured as one.
    const app::mcp::PreviewGeometry g = app::mcp::preview_geometry(c.columns, c.rows, c.pages);
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.height, c.height);
    EXPECT_EQ(g.panels_per_row, c.per_row);
    EXPECT_EQ(g.panel_rows, c.panel_rows);
    EXPECT_EQ(app::mcp::picture_size_fault(g), std::nullopt);
  }
}

// 214 columns make 214 * 76 + 60 = 16324 pixels, just under the limit, and one column more would
// pass it. 210 by 50 gives 16020 by 4632, so each side is allowed, but the area is above 74
// million pixels. The huge grid must be refused as well and not wrap round to a small size that
// looks acceptable.
TEST(PreviewGeometry, APictureTooLargeIsRefusedBeforeAnythingIsDrawn) {
  const struct {
    const char* name;
    std::uint64_t columns, rows, pages;
    std::optional<std::string> fault;
  } cases[] = {
      {"wider than 16384", 300, 6, 1, "the picture would be too large"},
      {"taller than 16384", 4, 200, 1, "the picture would be too large"},
      {"both sides allowed but past 64 M pixels", 210, 50, 1, "the picture would be too large"},
      {"a grid that would overflow the arithmetic", 1ull << 62, 1ull << 62, 1ull << 40,
       "the picture would be too large"},
      {"just inside the side limit", 214, 6, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::mcp::picture_size_fault(app::mcp::preview_geometry(c.columns, c.rows, c.pages)), c.fault);
  }
}

TEST(PreviewGeometry, DockGlassHoldsItsPlacesOrSpansThePanel) {
  // The glass takes the larger of two widths: 76 pixels per place plus 20, or the panel less 22.
  // Four places give 324, which beats 318. Places count up to eight, while the items really there
  // can widen it further.
  EXPECT_EQ(app::mcp::dock_glass_width(0, 4, 340), 4 * 76 + 20) << "an empty Dock still shows its four places";
  EXPECT_EQ(app::mcp::dock_glass_width(0, 0, 340), 318) << "at least the panel's width less 22";
  EXPECT_EQ(app::mcp::dock_glass_width(5, 4, 340), 5 * 76 + 20) << "more items than places widen it";
  EXPECT_EQ(app::mcp::dock_glass_width(0, 12, 340), 8 * 76 + 20) << "places count up to eight";
}

TEST(PreviewGeometry, TheSquircleIsTheSuperellipseAndItsPathListsEveryPoint) {
  const auto points = app::mcp::squircle_points();
  // The points start at the middle of the right side and go round in equal counts per quarter:
  // index 16 is the middle of the lower edge, as y grows downwards, and index 32 the middle of the
  // left side.
  ASSERT_EQ(points.size(), 64u);
  EXPECT_DOUBLE_EQ(points[0].x, 1.0);
  EXPECT_DOUBLE_EQ(points[0].y, 0.5);
  EXPECT_NEAR(points[16].x, 0.5, 1e-6);
  EXPECT_DOUBLE_EQ(points[16].y, 1.0);
  EXPECT_DOUBLE_EQ(points[32].x, 0.0);
  for (const auto& p : points)
    EXPECT_NEAR(std::pow(std::abs(2 * p.x - 1), 5) + std::pow(std::abs(2 * p.y - 1), 5), 1.0, 1e-9);
  const std::string& path = app::mcp::squircle_path();
  EXPECT_TRUE(path.starts_with("M1 0.5L0.999 0.")) << path.substr(0, 40);
  EXPECT_TRUE(path.ends_with("Z"));
  // The first point is the M, the other 63 are lines, and Z closes the outline.
  EXPECT_EQ(count(path, "L"), 63u);
  EXPECT_EQ(path.find_first_of(",e"), std::string::npos) << "plain decimals with no other separators";
}

TEST(PreviewText, EscapingAndTruncation) {
  // In the second case the literal is split so that the hex escapes end before the next letter.
  // The bytes c2 85 are one control character in UTF-8 and become one space, not two.
  const struct {
    const char* name;
    std::string input;
    std::string escaped;
  } escapes[] = {
      {"markup", R"(<a href="x">Tom & 'Jerry'</a>)",
       "&lt;a href=&quot;x&quot;&gt;Tom &amp; &apos;Jerry&apos;&lt;/a&gt;"},
      {"control characters become spaces", "a\tb\x7f" "c\xc2\x85" "d", "a b c d"},
      {"other text stays", "Café — “Fun”", "Café — “Fun”"},
  };
  for (const auto& c : escapes) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::mcp::xml_escape(c.input), c.escaped);
  }
  // The ellipsis counts towards the limit: 13 characters become 11 and the ellipsis. For
  // "Calculator Pro" the eleventh is a space, which is dropped, so the result is shorter. A limit
  // of 1 still keeps a letter and gives two characters.
  const struct {
    const char* name;
    std::string input;
    std::size_t count;
    std::string cut;
  } cuts[] = {
      {"fits", "Twelve chars", 12, "Twelve chars"},
      {"13 characters", "Thirteen char", 12, "Thirteen ch…"},
      {"white space before the cut goes", "Calculator Pro", 12, "Calculator…"},
      {"characters, not bytes", "Ééééééééééééé", 12, "Ééééééééééé…"},
      {"at least one character is kept", "Weather", 1, "W…"},
  };
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::mcp::truncate_chars(c.input, c.count), c.cut);
  }
  // Takes the first letter or digit as a capital, skipping spaces and quotation marks. A name with
  // neither gets a question mark.
  EXPECT_EQ(app::mcp::placeholder_letter("  2048 game"), "2");
  EXPECT_EQ(app::mcp::placeholder_letter("“élan”"), "É");
  EXPECT_EQ(app::mcp::placeholder_letter("★☆"), "?");
}

// Tests change layout and scene first and then call draw, as often as they need.
class PreviewSvgTest : public ::testing::Test {
protected:
  PreviewSvg draw() {
    // The scene holds pointers to the fixture's members, so a later draw sees the changes made to
    // them since.
    scene.layout = &layout;
    scene.names = &names;
    return app::mcp::preview_svg(scene);
  }

  core::LayoutView layout;
  app::mcp::DisplayNames names;
  // The device name holds an apostrophe, angle brackets and an ampersand, so each picture drawn
  // with it exercises the escaping.
  PreviewScene scene{.grid = core::Grid{.columns = 4, .rows = 6, .dock_max = 4}, .device_name = "Kim's <iPhone> & co"};
};

TEST_F(PreviewSvgTest, PhoneTextIsEscapedAndLongLabelsAreCut) {
  layout.pages = {{app_item("a.one", R"(A<b&c"/><script>)"), app_item("a.two", "Thirteen char")}};
  const PreviewSvg svg = draw();
  EXPECT_TRUE(svg.text.starts_with(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="388" height="848" viewBox="0 0 388 848" )"));
  EXPECT_NE(svg.text.find(">Kim&apos;s &lt;iPhone&gt; &amp; co — as it is now</text>"), std::string::npos);
  EXPECT_EQ(svg.text.find("<script"), std::string::npos);
  EXPECT_EQ(svg.text.find("<iPhone"), std::string::npos);
  // The label is cut first and escaped afterwards. The 11 characters kept are counted as the
  // person sees them, and no escape sequence is cut in half.
  EXPECT_NE(svg.text.find(">A&lt;b&amp;c&quot;/&gt;&lt;sc…</text>"), std::string::npos) << "cut to 12, escaped";
  EXPECT_NE(svg.text.find(">Thirteen ch…</text>"), std::string::npos);
  EXPECT_EQ(svg.text.find("<image"), std::string::npos) << "a real phone's apps embed nothing";
  // The raw string needs the longer delimiter because the text itself contains a bracket followed
  // by a quotation mark.
  EXPECT_EQ(count(svg.text, R"~(fill="url(#backdrop)")~"), 2u) << "one page and the Dock";
  EXPECT_TRUE(svg.text.ends_with("</svg>"));
}

TEST_F(PreviewSvgTest, OverflowShowsTheBadgeInsteadOfDots) {
  std::vector<ItemView> page;
  // 26 apps for 24 cells: App 0 to App 23 are drawn, and two are left for the badge.
  for (int i = 0; i < 26; ++i) page.push_back(app_item("app." + std::to_string(i), "App " + std::to_string(i)));
  layout.pages = {page, {app_item("b", "B")}};
  scene.page = 0;
  const PreviewSvg svg = draw();
  EXPECT_NE(svg.text.find(">2 more do not fit on this page</text>"), std::string::npos);
  EXPECT_EQ(svg.text.find(R"(r="3")"), std::string::npos) << "no page dots beside the badge";
  EXPECT_NE(svg.text.find(">App 23</text>"), std::string::npos);
  EXPECT_EQ(svg.text.find(">App 24</text>"), std::string::npos) << "items that do not fit are not drawn";
  EXPECT_EQ(svg.text.find("Page 2"), std::string::npos) << "only the page asked for";

  // The page is chosen by its index from 0, so this is the one headed "Page 2". It has room for
  // its items, so the dots are back, and they count both pages although one is drawn.
  scene.page = 1;
  const PreviewSvg second = draw();
  EXPECT_EQ(count(second.text, R"(r="3")"), 2u) << "one dot per page of the whole layout";
  EXPECT_NE(second.text.find(">Page 2 <tspan font-weight=\"400\" fill=\"#8e8e93\">(page 1 in ops)</tspan>"),
            std::string::npos);
}

TEST_F(PreviewSvgTest, ChangedItemsAreRingedAndTheEmptyDockKeepsItsGlass) {
  ItemView folder;
  folder.id = "folder:Work";
  folder.kind = ItemKind::folder;
  folder.name = "Work";
  folder.pages = {{app_item("w.1", "One"), app_item("w.2", "Two")}};
  ItemView widget;
  widget.id = "widget:x";
  widget.kind = ItemKind::widget;
  widget.host = core::HostApp{"com.example.weather", "Weather"};
  widget.widget_kind = "forecast";
  // A medium widget is wider than one tile, so its ring can't have a tile's outline.
  widget.widget_size = core::WidgetSize("medium");
  layout.pages = {{folder, widget, app_item("c", "Calm")}};
  scene.device_name = "Pat";

  // Drawn before anything is marked as changed, as the picture without rings to compare with.
  const PreviewSvg current = draw();
  EXPECT_EQ(current.text.find("#ffd60a"), std::string::npos);
  EXPECT_NE(current.text.find(">Dock <tspan font-weight=\"400\" fill=\"#8e8e93\">0 of 4</tspan>"), std::string::npos);
  // The width 324 is the glass of four empty places, 4 * 76 + 20.
  EXPECT_NE(current.text.find(R"(<rect x="35" y="729" width="324" height="84" rx="28")"), std::string::npos)
      << current.text.substr(current.text.find(">Dock "));
  EXPECT_NE(current.text.find(">Weather</text>"), std::string::npos) << "the widget's label without \" widget\"";

  scene.planned = true;
  // Items are marked by id. The app "c" is left out, which shows that rings go to the ids listed.
  scene.changed = {"folder:Work", "widget:x"};
  const PreviewSvg planned = draw();
  EXPECT_NE(planned.text.find("Pat — after the planned changes (changed items ringed)</text>"), std::string::npos);
  EXPECT_EQ(count(planned.text, R"(stroke="#ffd60a")"), 2u) << "the folder and the widget, not the app";
  EXPECT_NE(planned.text.find(R"(rx="26" fill="none" stroke="#ffd60a" stroke-width="3")"), std::string::npos)
      << "the widget's ring is a rounded rectangle";
}

TEST_F(PreviewSvgTest, DemoDrawsItsIconsAndLeavesBackdropsToThePixels) {
  layout.dock = {app_item("com.apple.mobilesafari", "Safari")};
  layout.pages = {{app_item("com.apple.mobilesafari", "Safari"), app_item("not.a.demo.app", "Other")}};
  scene.demo = true;
  // The SVG then leaves the backdrops out and returns their places in svg.backdrops, for whoever
  // paints the pixels.
  scene.picture_backdrops = true;
  // The ids whose icons will come from the phone. They get no letter and no image in the text,
  // just a place in svg.icons.
  scene.icons = {"not.a.demo.app"};
  const PreviewSvg svg = draw();
  EXPECT_TRUE(svg.text.find(" — DEMO, pretend iPhone</text>") != std::string::npos);
  // The first tile stands at 24 + 18 + 10 = 52 across and 78 + 44 + 6 = 128 down.
  EXPECT_EQ(count(svg.text, R"(<image x="52" y="128" width="56" height="56" preserveAspectRatio="xMidYMid slice" )"
                            R"~(clip-path="url(#sq)" href="data:image/svg+xml;base64,)~"),
            1u);
  EXPECT_EQ(count(svg.text, "<image "), 2u) << "the page's Safari and the Dock's";
  EXPECT_EQ(svg.text.find("url(#backdrop)"), std::string::npos);
  // The page comes first and the Dock last.
  ASSERT_EQ(svg.backdrops.size(), 2u);
  EXPECT_FALSE(svg.backdrops[0].dock);
  EXPECT_EQ(svg.backdrops[0].x, 24);
  EXPECT_EQ(svg.backdrops[0].y, 78);
  EXPECT_EQ(svg.backdrops[0].radius, 40);
  EXPECT_TRUE(svg.backdrops[1].dock);
  ASSERT_EQ(svg.icons.size(), 1u) << "the phone's icon wins over the letter";
  EXPECT_EQ(svg.icons[0].id, "not.a.demo.app");
  // One column of 76 pixels to the right of the first tile.
  EXPECT_EQ(svg.icons[0].x, 52 + 76);
  EXPECT_EQ(svg.icons[0].size, 56);
}

// An independent renderer reads the same text and makes a picture of the
// stated size, so the SVG is well formed wherever it is drawn.
TEST_F(PreviewSvgTest, AnotherRendererDrawsTheSameSize) {
  // This layout gathers the harder shapes in one picture: a page that overflows, labels with
  // markup in them, a large stack with one element that is empty, and rings on a stack and on a
  // Dock app.
  std::vector<ItemView> page;
  for (int i = 0; i < 26; ++i) page.push_back(app_item("app." + std::to_string(i), "App & <" + std::to_string(i)));
  ItemView stack;
  stack.id = "widget:stack";
  stack.kind = ItemKind::stack;
  stack.widget_size = core::WidgetSize("large");
  stack.elements = {{core::HostApp{"com.example.news", std::nullopt}, "headlines"}, {}};
  layout.pages = {{stack}, page};
  layout.dock = {app_item("d", "Dock app")};
  scene.changed = {"widget:stack", "d"};
  scene.planned = true;
  const PreviewSvg svg = draw();

  test_support::TempFolder folder;
  const std::string in = (folder.path() / "preview.svg").string(), out = (folder.path() / "preview.png").string();
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // other program reads it.
  std::ofstream(in) << svg.text;
  // Needs the rsvg-convert program on the path; without it the shell returns a status other than 0
  // and the test fails.
  ASSERT_EQ(std::system(("rsvg-convert -o '" + out + "' '" + in + "'").c_str()), 0);
  const std::optional<mcp_test::PngPixels> pixels = mcp_test::decode_png(test_support::read_file(out));
  ASSERT_TRUE(pixels);
  // Compared with the geometry the SVG was drawn from, so the size written in its text and the
  // size reported must agree.
  EXPECT_EQ(pixels->width, svg.geometry.width);
  EXPECT_EQ(pixels->height, svg.geometry.height);
}

}  // namespace
