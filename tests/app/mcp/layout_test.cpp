/*
 * Builds small home screen layouts by hand and checks what the layout functions make of them: cell
 * rectangles, row text, JSON, and the names and lines shown to an agent. The helpers fill in items
 * and a grid, each test puts them into pages, and the results are compared as whole values or
 * exact strings, so a change of wording fails here too. Cell rectangles count columns and rows
 * from 0, while the row text and the JSON places count from 1.
 */
#include "app/mcp/layout.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using app::mcp::CellRect;
using app::mcp::Detail;
using app::mcp::DisplayNames;
using core::ItemKind;
using core::ItemView;

// The bundle id is copied from item.id and not from the parameter, which has been moved from by
// then. Equal ids matter to the JSON test, where such an app shows no separate bundle id.
ItemView app_item(std::string id, std::string name) {
  ItemView item;
  item.kind = ItemKind::app;
  item.id = std::move(id);
  item.name = std::move(name);
  item.bundle_id = item.id;
  item.slots = 1;
  return item;
}

// Without a name the widget takes its id as its name, and the naming code treats that as having no
// name. Without a size, both widget_size and slots stay as ItemView leaves them.
ItemView widget(std::string id, std::optional<std::string> size, std::optional<core::HostApp> host = std::nullopt,
                std::string name = "") {
  ItemView item;
  item.kind = ItemKind::widget;
  item.id = std::move(id);
  item.name = name.empty() ? item.id : std::move(name);
  item.host = std::move(host);
  if (size) {
    item.widget_size = core::WidgetSize(*size);
    // Medium covers 4 by 2 cells and large 4 by 4. Other sizes, even unknown ones, get the 4 cells
    // of a small widget, so a test that needs an unknown count must clear slots itself.
    item.slots = *size == "medium" ? 8 : *size == "large" ? 16 : 4;
  }
  return item;
}

// 24 cells on a page and four places in the Dock, the numbers behind the expected values below.
core::Grid grid_4x6() {
  core::Grid grid;
  grid.columns = 4;
  grid.rows = 6;
  grid.dock_max = 4;
  grid.folder_columns = 3;
  grid.folder_rows = 3;
  return grid;
}

// Items are placed in order, each at the first spot that holds it. A takes the first cell, so the
// four-column widget has no room in that row and moves down to the next two. C and D then go back
// to the cells beside A, so a later item can stand above an earlier one.
TEST(AgentLayout, FirstFitPlacesAWidgetBelowTheAppThatHoldsItsRow) {
  const std::vector<ItemView> page = {app_item("a", "A"),
                                      widget("widget:x", "medium", core::HostApp{"com.example.x", "X"}),
                                      app_item("c", "C"), app_item("d", "D")};
  const app::mcp::Placement placement = app::mcp::estimate_positions(page, 4, 6);
  // Each rectangle is column, row, width, height, and the list follows the order of the page's
  // items, not their position on the screen.
  const std::vector<CellRect> expected = {{0, 0, 1, 1}, {0, 1, 4, 2}, {1, 0, 1, 1}, {2, 0, 1, 1}};
  EXPECT_EQ(placement.rects, expected);
  EXPECT_TRUE(placement.does_not_fit.empty());

  const std::vector<std::string> lines = app::mcp::page_position_lines(page, grid_4x6(), {});
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "row 1: A | C | D | (empty)");
  EXPECT_EQ(lines[1], "row 2: [X widget, medium: columns 1-4]");
  EXPECT_EQ(lines[2], "row 3: (X widget continues)");
  EXPECT_EQ(lines[3], "row 4: (empty) | (empty) | (empty) | (empty)");
}

// The first free cell after A is column 1, but a width of 2 allows a start at column 0 or 2, so
// the widget lands at column 2 and column 1 stays empty.
TEST(AgentLayout, ATwoWideWidgetStartsOnlyInColumnsThatItsWidthDivides) {
  const std::vector<ItemView> page = {app_item("a", "A"), widget("widget:s", "small")};
  const app::mcp::Placement placement = app::mcp::estimate_positions(page, 4, 6);
  EXPECT_EQ(placement.rects[1], (CellRect{2, 0, 2, 2}));
}

// 25 apps meet 24 cells. The last one still gets a rectangle, at row 6 just below the page, so
// rects keeps one entry per item and its indexes match the page. The free count must stay at 0,
// since 24 less 25 would wrap in an unsigned number.
TEST(AgentLayout, ItemsPastTheLastRowDoNotFitAndFreeCellsStopAtZero) {
  std::vector<ItemView> page;
  for (int i = 0; i < 25; ++i) page.push_back(app_item("app" + std::to_string(i), "App " + std::to_string(i)));
  const app::mcp::Placement placement = app::mcp::estimate_positions(page, 4, 6);
  EXPECT_EQ(placement.rects[24], (CellRect{0, 6, 1, 1}));
  EXPECT_EQ(placement.does_not_fit, std::vector<std::size_t>{24});
  EXPECT_EQ(app::mcp::count_free_cells(page, 4, 6), 0u);

  // The same overflow seen from outside: the JSON names the item by its id, the text lines by its
  // display name, on a last line of its own.
  core::LayoutView layout;
  layout.pages.push_back(page);
  const nlohmann::json json = app::mcp::agent_layout_json(layout, grid_4x6(), {}, Detail::summary);
  EXPECT_EQ(json["pages"][0]["does_not_fit"], nlohmann::json::array({"app24"}));
  EXPECT_EQ(json["pages"][0]["free_cells"], 0);
  const std::vector<std::string> lines = app::mcp::page_position_lines(page, grid_4x6(), {});
  EXPECT_EQ(lines.back(), "does not fit on the page: App 24");
}

TEST(AgentLayout, AWidgetOfUnknownCellCountLeavesFreeCellsOut) {
  core::LayoutView layout;
  layout.pages.push_back({app_item("a", "A"), widget("widget:odd", "extraLargePortrait")});
  // The helper gave this widget 4 slots, so the count is removed by hand. With one item of unknown
  // size the page's free cells can't be worked out, and the key is left out instead of holding a
  // guess.
  layout.pages[0][1].slots.reset();
  const nlohmann::json json = app::mcp::agent_layout_json(layout, grid_4x6(), {}, Detail::summary);
  EXPECT_FALSE(json["pages"][0].contains("free_cells"));
}

TEST(AgentLayout, WidgetAndStackNames) {
  const DisplayNames names = {{"com.example.app", "Example"}, {"com.apple.weather", "Weather"}};
  ItemView stack;
  stack.kind = ItemKind::stack;
  stack.id = "widget:stack";
  // The first element has no name and gets "Weather" from the names map by its bundle id, the
  // second brings the name itself. Both end up the same, so the stack shows it once.
  stack.elements = {{core::HostApp{"com.apple.weather", std::nullopt}, std::nullopt},
                    {core::HostApp{"com.apple.weather", "Weather"}, std::nullopt}};
  ItemView bare_stack;
  bare_stack.kind = ItemKind::stack;
  bare_stack.id = "widget:bare";
  // The cases run from the best source of a name to none. For "com.example.app.widget" the map has
  // no entry, but dropping the last part gives "com.example.app", which is "Example".
  const struct {
    const char* name;
    ItemView item;
    std::string agent_name;
  } cases[] = {
      {"host name from the phone", widget("w1", "small", core::HostApp{"com.x", "Clock"}), "Clock widget"},
      {"host found by a shorter bundle id", widget("w2", "small", core::HostApp{"com.example.app.widget", {}}),
       "Example widget"},
      {"a name that says widget already", widget("w3", "small", core::HostApp{"com.x", "Widgetsmith"}),
       "Widgetsmith"},
      {"no name: the host's bundle id", widget("w4", "small", core::HostApp{"org.unknown", {}}),
       "org.unknown widget"},
      {"the stored name when it differs from the id", widget("w5", "small", std::nullopt, "Batteries"),
       "Batteries widget"},
      {"nothing at all", widget("w6", "small"), "Widget"},
      {"a stack names its elements once", stack, "Widget stack (Weather)"},
      {"a stack without names", bare_stack, "Widget stack"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::mcp::agent_item_name(c.item, names), c.agent_name);
  }
  // An item's text is its name, then its size if it has one, then its id in brackets. The
  // camel-case size "extraLarge" is written as two words.
  EXPECT_EQ(app::mcp::item_text(widget("w6", std::nullopt), names), "Widget [w6]");
  EXPECT_EQ(app::mcp::item_text(widget("w7", "extraLarge", core::HostApp{"com.x", "News"}), names),
            "News widget, extra large [w7]");
}

TEST(AgentLayout, ItemJsonShowsPlacesAndBundleIdsOnlyInFullDetail) {
  ItemView folder;
  folder.kind = ItemKind::folder;
  folder.id = "folder:Games";
  folder.name = "Games";
  folder.pages = {{app_item("com.a", "A")}, {app_item("com.b", "B")}};
  ItemView hosted = widget("widget:1", "small", core::HostApp{"com.x", "X"});
  // Differs from the item's id, so full detail has something to show.
  hosted.bundle_id = "com.x.widget";
  core::LayoutView layout;
  layout.dock = {app_item("com.dock", "Dock app")};
  layout.pages = {{folder, hosted}};

  // Objects are compared whole, so an extra member in the summary would fail. Apps carry no
  // "kind", the folder does.
  const nlohmann::json summary = app::mcp::agent_layout_json(layout, grid_4x6(), {}, Detail::summary);
  EXPECT_EQ(summary["dock"][0], (nlohmann::json{{"id", "com.dock"}, {"name", "Dock app"}}));
  EXPECT_EQ(summary["pages"][0]["items"][0],
            (nlohmann::json{{"id", "folder:Games"},
                            {"name", "Games"},
                            {"kind", "folder"},
                            {"pages", {{{{"id", "com.a"}, {"name", "A"}}}, {{{"id", "com.b"}, {"name", "B"}}}}}}));
  EXPECT_FALSE(summary["pages"][0]["items"][1].contains("at"));
  EXPECT_FALSE(summary["pages"][0]["items"][1].contains("bundle_id"));

  const nlohmann::json full = app::mcp::agent_layout_json(layout, grid_4x6(), {}, Detail::full);
  // The folder holds column 0 and a small widget can't start at column 1, so it starts at column
  // 2, written as col 3 when counting from 1.
  EXPECT_EQ(full["pages"][0]["items"][1]["at"], (nlohmann::json{{"row", 1}, {"col", 3}, {"w", 2}, {"h", 2}}));
  EXPECT_EQ(full["pages"][0]["items"][1]["bundle_id"], "com.x.widget");
  EXPECT_FALSE(full["dock"][0].contains("bundle_id")) << "an app whose bundle id is its id";
  EXPECT_FALSE(full["dock"][0].contains("at"));
  EXPECT_EQ(app::mcp::item_text(folder, {}), "“Games” folder (2) [folder:Games]");
  EXPECT_EQ(app::mcp::folder_lines(folder, {}),
            "  in “Games” [folder:Games]: folder page 0: A [com.a] ‖ folder page 1: B [com.b]\n");
}

TEST(AgentLayout, PreviewGridText) {
  ItemView folder;
  folder.kind = ItemKind::folder;
  folder.id = "folder:Tools";
  folder.name = "Tools";
  folder.pages = {{app_item("com.a", "A"), app_item("com.b", "B")}};
  core::LayoutView layout;
  layout.pages = {{app_item("com.p", "P"), folder}, {app_item("com.q", "Q")}};
  core::Grid grid = grid_4x6();
  // One row keeps the expected text to a single line per page.
  grid.rows = 1;
  EXPECT_EQ(app::mcp::preview_grid_text(layout, grid, {}),
            "Page 1 (page 0 in ops):\n  row 1: P | Tools | (empty) | (empty)\n"
            "Page 2 (page 1 in ops):\n  row 1: Q | (empty) | (empty) | (empty)\n"
            "Dock: (empty)\n"
            "Folder “Tools”: A, B\n");
  // The last argument picks a page by its index from 0. The Dock and the folder's contents are
  // still printed, although that folder stands on the page left out.
  EXPECT_EQ(app::mcp::preview_grid_text(layout, grid, {}, 1),
            "Page 2 (page 1 in ops):\n  row 1: Q | (empty) | (empty) | (empty)\nDock: (empty)\nFolder “Tools”: A, B\n");
}

}  // namespace
