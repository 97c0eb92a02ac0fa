/*
 * Names Home Screen items for agents and renders a layout as JSON, as one-line item texts and as
 * row-by-row page text. display_names builds a lookup table from the layout and the App Library,
 * and agent_item_name uses it to name widgets and stacks after their apps. estimate_positions
 * turns a page's item order into cell rectangles, which both agent_layout_json and
 * page_position_lines rely on, so the JSON and the text agree on places. Nothing is kept between
 * calls: the table and the grid are passed in each time. Pages count from 0 in the data, while
 * rows and columns are shown from 1.
 */
#include "app/mcp/layout.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "app/mcp/agent_text.h"

namespace app::mcp {
namespace {

using core::ItemKind;
using core::ItemView;

std::string join(std::span<const std::string> parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// The whole bundle id, then with its last "." part cut off, and so on, so a
// widget extension finds its app's name.
const std::string* find_by_prefix(const DisplayNames& names, std::string_view bundle_id) {
  // With "org.sample.app.ext" as the bundle id, the loop tries that, then "org.sample.app",
  // "org.sample" and "org". It ends at the first hit, or with null once no dot is left. The
  // returned pointer points into the map, so it holds only while that entry does.
  for (std::string key(bundle_id);;) {
    if (auto it = names.find(key); it != names.end()) return &it->second;
    const std::size_t dot = key.rfind('.');
    if (dot == std::string::npos) return nullptr;
    key.resize(dot);
  }
}

bool mentions_widget(std::string_view name) {
  std::string lower(name);
  // The lambda takes unsigned char because tolower is undefined for negative values, which the
  // bytes of a non-ASCII UTF-8 name can be where char is signed.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("widget") != std::string::npos;
}

// Sources are tried from best to weakest: the host's own name, the table entry for the host's
// bundle id or a prefix of it, the item's name, the host's bare bundle id, and last the plain word
// "Widget".
std::string widget_name(const ItemView& item, const DisplayNames& names) {
  std::optional<std::string> found;
  if (item.host) {
    if (item.host->name)
      found = *item.host->name;
    else if (const std::string* n = find_by_prefix(names, item.host->bundle_id))
      found = *n;
  }
  // A name that merely repeats the id tells an agent nothing, so it counts as no name and the
  // bundle id fallback gets its turn.
  if (!found && item.name != item.id && !item.name.empty()) found = item.name;
  if (found) {
    std::string name = clean_name(*found);
    // The suffix is added only when the word is not there already: "Clock" becomes "Clock widget",
    // but "Clock Widget" stays as it is.
    return mentions_widget(name) ? name : name + " widget";
  }
  if (item.host) return clean_name(item.host->bundle_id) + " widget";
  return "Widget";
}

// Lists the apps behind a stack in element order, each once, as in "Widget stack (Clock, Notes)".
// Elements without a host add nothing, and a stack left with no names is just "Widget stack".
std::string stack_name(const ItemView& item, const DisplayNames& names) {
  std::vector<std::string> parts;
  for (const core::StackElementView& element : item.elements) {
    if (!element.host) continue;
    std::string name;
    if (element.host->name)
      name = *element.host->name;
    else if (const std::string* n = find_by_prefix(names, element.host->bundle_id))
      name = *n;
    else
      name = element.host->bundle_id;
    // Cleaning comes before the duplicate check, so two raw names that clean to the same text are
    // listed once.
    name = clean_name(name);
    if (name.empty() || std::find(parts.begin(), parts.end(), name) != parts.end()) continue;
    parts.push_back(std::move(name));
  }
  if (parts.empty()) return "Widget stack";
  return "Widget stack (" + join(parts, ", ") + ")";
}

bool is_widget_like(const ItemView& item) { return item.kind == ItemKind::widget || item.kind == ItemKind::stack; }

// The size word of a widget or stack, when it has one.
std::optional<std::string> size_word(const ItemView& item) {
  if (!item.widget_size) return std::nullopt;
  return item.widget_size->as_str();
}

// The estimated footprint of an item, with row and col left at 0 for estimate_positions to fill
// in. The width never exceeds the column count, counted as at least 1; the placement loop depends
// on this to end. An extra large widget is 8 by 4 cells, but 4 by 4 on a four-column grid.
CellRect cells_of(const ItemView& item, std::uint32_t columns) {
  const std::uint32_t c = std::max<std::uint32_t>(columns, 1);
  if (!is_widget_like(item)) return {.w = 1, .h = 1};
  std::optional<core::NamedSize> named = item.widget_size ? item.widget_size->named() : std::nullopt;
  if (named == core::NamedSize::medium) return {.w = std::min(c, 4u), .h = 2};
  if (named == core::NamedSize::large) return {.w = std::min(c, 4u), .h = 4};
  if (named == core::NamedSize::extra_large) return {.w = std::min(c, 8u), .h = 4};
  // Small widgets land here, and so does a widget or stack whose size is missing or has no case
  // above.
  return {.w = c < 2 ? 1u : 2u, .h = 2};
}

}  // namespace

// Precedence comes from the order of the writes: an app's id entry replaces what was there, its
// bundle id entry is added only if that key is still free, and the library, written last,
// overrides both.
DisplayNames display_names(const core::LayoutView& layout, std::span<const LibraryName> library) {
  DisplayNames names;
  // A lambda can't refer to itself by name, so it receives itself as an argument; the recursion
  // also needs the return type spelled out.
  auto add_list = [&](auto& self, const std::vector<ItemView>& items) -> void {
    for (const ItemView& item : items) {
      if (item.kind == ItemKind::app) {
        // The conditional yields a temporary string, whose life the const reference extends to the
        // end of this block.
        const std::string& name = !item.name.empty() ? item.name : item.bundle_id.value_or(item.id);
        names.insert_or_assign(item.id, clean_name(name));
        if (item.bundle_id) names.try_emplace(*item.bundle_id, clean_name(name));
      }
      // Descends into folder pages, so apps inside folders get names too.
      for (const auto& page : item.pages) self(self, page);
    }
  };
  add_list(add_list, layout.dock);
  for (const auto& page : layout.pages) add_list(add_list, page);
  for (const LibraryName& app : library) names.insert_or_assign(app.id, clean_name(app.name));
  return names;
}

// The table matters only for widgets and stacks. Apps, folders and the other kinds show their own
// cleaned name, even where the table has an entry for their id.
std::string agent_item_name(const ItemView& item, const DisplayNames& names) {
  switch (item.kind) {
    case ItemKind::widget:
      return widget_name(item, names);
    case ItemKind::stack:
      return stack_name(item, names);
    default:
      return clean_name(item.name);
  }
}

// Each item in turn takes the first free spot, scanning rows from the top and columns from the
// left. Every search starts again at row 0, so a later small item can fill a gap an earlier large
// one left. On four columns, an app, a 2 by 2 widget and another app go to column 0, columns 2-3
// and column 1 of row 0.
Placement estimate_positions(std::span<const ItemView> items, std::uint32_t columns, std::uint32_t rows) {
  const std::uint32_t c = std::max<std::uint32_t>(columns, 1);
  std::vector<std::vector<bool>> taken;  // by row, grown as needed
  auto free_at = [&](std::uint32_t row, std::uint32_t col, const CellRect& size) {
    // Rows that taken doesn't hold yet count as free. The column index needs no check, as the
    // caller keeps col + size.w within c.
    for (std::uint32_t r = row; r < row + size.h; ++r)
      for (std::uint32_t k = col; k < col + size.w; ++k)
        if (r < taken.size() && taken[r][k]) return false;
    return true;
  };
  Placement placement;
  for (std::size_t i = 0; i < items.size(); ++i) {
    CellRect rect = cells_of(items[i], c);
    // A block whose width divides the grid starts only at multiples of that width: on four
    // columns, a two-wide widget can start at column 0 or 2, not 1. Other widths try every column
    // they fit in.
    const std::uint32_t step = rect.w > 1 && rect.w < c && c % rect.w == 0 ? rect.w : 1;
    // The row has no upper bound, not even the page's height. The search still ends, because the
    // rows below all placed items are free and the rectangle is never wider than the grid.
    for (std::uint32_t row = 0;; ++row) {
      bool placed = false;
      for (std::uint32_t col = 0; col + rect.w <= c; col += step) {
        if (!free_at(row, col, rect)) continue;
        rect.row = row;
        rect.col = col;
        placed = true;
        break;
      }
      if (placed) break;
    }
    if (taken.size() < rect.row + rect.h) taken.resize(rect.row + rect.h, std::vector<bool>(c, false));
    for (std::uint32_t r = rect.row; r < rect.row + rect.h; ++r)
      for (std::uint32_t k = rect.col; k < rect.col + rect.w; ++k) taken[r][k] = true;
    // An item reaching below the last row is reported but keeps its rectangle and its cells. So
    // rects stays parallel to items, and later items are placed around it.
    if (rect.row + rect.h > rows) placement.does_not_fit.push_back(i);
    placement.rects.push_back(rect);
  }
  return placement;
}

// Works from the slots the items report, not from the estimated rectangles. One item without a
// slot count makes the total unknown, so there is no result rather than a wrong one.
std::optional<std::uint64_t> count_free_cells(std::span<const ItemView> items, std::uint32_t columns,
                                              std::uint32_t rows) {
  std::uint64_t used = 0;
  for (const ItemView& item : items) {
    if (!item.slots) return std::nullopt;
    used += *item.slots;
  }
  // Widened before multiplying, so the product can't wrap at 32 bits. An overfull page gives 0: 30
  // slots used of 24 must not wrap to a huge unsigned number.
  const std::uint64_t all = std::uint64_t{columns} * rows;
  return used > all ? 0 : all - used;
}

// A missing "kind" means an app, and a bundle id equal to the id is left out, which keeps the
// common entry short. The place is written only with full detail and when the caller passes one.
nlohmann::json agent_item_json(const ItemView& item, const DisplayNames& names, Detail detail,
                               std::optional<CellRect> at) {
  nlohmann::json out = nlohmann::json::object();
  out["id"] = item.id;
  out["name"] = agent_item_name(item, names);
  if (item.kind != ItemKind::app) out["kind"] = std::string(core::json_word(item.kind));
  if (std::optional<std::string> size = size_word(item)) out["size"] = *size;
  if (detail == Detail::full) {
    if (item.bundle_id && *item.bundle_id != item.id) out["bundle_id"] = *item.bundle_id;
    // Places are zero-based inside and one-based here: col 2 is written as 3.
    if (at) out["at"] = {{"row", at->row + 1}, {"col", at->col + 1}, {"w", at->w}, {"h", at->h}};
  }
  if (item.kind == ItemKind::folder) {
    nlohmann::json pages = nlohmann::json::array();
    for (const auto& page : item.pages) {
      nlohmann::json list = nlohmann::json::array();
      // Items in a folder are always written as summaries without a place, whatever detail was
      // asked for the folder.
      for (const ItemView& inner : page) list.push_back(agent_item_json(inner, names, Detail::summary));
      pages.push_back(std::move(list));
    }
    out["pages"] = std::move(pages);
  }
  return out;
}

nlohmann::json agent_layout_json(const core::LayoutView& layout, const core::Grid& grid, const DisplayNames& names,
                                 Detail detail) {
  nlohmann::json dock = nlohmann::json::array();
  for (const ItemView& item : layout.dock) dock.push_back(agent_item_json(item, names, detail));
  nlohmann::json pages = nlohmann::json::array();
  for (std::size_t p = 0; p < layout.pages.size(); ++p) {
    const auto& items = layout.pages[p];
    const Placement placement = estimate_positions(items, grid.columns, grid.rows);
    // This number stays zero-based, unlike the rows and columns in "at".
    nlohmann::json page = {{"page", p}};
    // Left out when some item's slot count is unknown, so a reader can tell that from 0, a full
    // page.
    if (auto free = count_free_cells(items, grid.columns, grid.rows)) page["free_cells"] = *free;
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < items.size(); ++i)
      list.push_back(agent_item_json(items[i], names, detail,
                                     detail == Detail::full ? std::optional(placement.rects[i]) : std::nullopt));
    page["items"] = std::move(list);
    if (!placement.does_not_fit.empty()) {
      nlohmann::json ids = nlohmann::json::array();
      for (std::size_t i : placement.does_not_fit) ids.push_back(items[i].id);
      page["does_not_fit"] = std::move(ids);
    }
    pages.push_back(std::move(page));
  }
  return {{"dock", std::move(dock)}, {"pages", std::move(pages)}};
}

std::string item_text(const ItemView& item, const DisplayNames& names) {
  if (item.kind == ItemKind::folder) {
    std::size_t count = 0;
    for (const auto& page : item.pages) count += page.size();
    return fmt::format("{} folder ({}) [{}]", quoted_name(item.name), count, escape_id(item.id));
  }
  std::string suffix;
  if (item.kind == ItemKind::web_clip) suffix = " (web clip)";
  if (item.kind == ItemKind::unknown) suffix = " (unrecognised item)";
  // Only widgets and stacks carry a size. The one camel-case size word is split for reading; the
  // others are used as they come.
  if (is_widget_like(item))
    if (std::optional<std::string> size = size_word(item))
      suffix = ", " + (*size == "extraLarge" ? std::string("extra large") : *size);
  return fmt::format("{}{} [{}]", agent_item_name(item, names), suffix, escape_id(item.id));
}

std::string folder_lines(const ItemView& folder, const DisplayNames& names) {
  std::vector<std::string> pages;
  for (std::size_t p = 0; p < folder.pages.size(); ++p) {
    std::vector<std::string> texts;
    for (const ItemView& item : folder.pages[p]) texts.push_back(item_text(item, names));
    std::string text = join(texts, " · ");
    // The page label, counted from 0, appears only when the folder has more than one page.
    pages.push_back(folder.pages.size() > 1 ? fmt::format("folder page {}: {}", p, text) : text);
  }
  return fmt::format("  in {} [{}]: {}\n", quoted_name(folder.name), escape_id(folder.id), join(pages, " ‖ "));
}

// Produces one line per grid row, then one more naming the items that don't fit, if there are any.
// Each row is walked from left to right, asking which placed rectangle covers the current column.
std::vector<std::string> page_position_lines(std::span<const ItemView> items, const core::Grid& grid,
                                             const DisplayNames& names) {
  const Placement placement = estimate_positions(items, grid.columns, grid.rows);
  std::vector<bool> skipped(items.size(), false);
  // Items that don't fit are kept out of the rows even where their rectangle starts on the page;
  // the last line names them instead.
  for (std::size_t i : placement.does_not_fit) skipped[i] = true;
  const std::uint32_t columns = std::max<std::uint32_t>(grid.columns, 1);
  const std::uint32_t rows = std::max<std::uint32_t>(grid.rows, 1);
  std::vector<std::string> lines;
  for (std::uint32_t r = 0; r < rows; ++r) {
    std::vector<std::string> cells;
    for (std::uint32_t col = 0; col < columns;) {
      std::optional<std::size_t> found;
      for (std::size_t i = 0; i < items.size() && !found; ++i) {
        const CellRect& rect = placement.rects[i];
        if (!skipped[i] && r >= rect.row && r < rect.row + rect.h && col >= rect.col && col < rect.col + rect.w)
          found = i;
      }
      if (!found) {
        cells.emplace_back("(empty)");
        ++col;
        continue;
      }
      const CellRect& rect = placement.rects[*found];
      const std::string name = agent_item_name(items[*found], names);
      if (rect.w == 1 && rect.h == 1) {
        cells.push_back(name);
        ++col;
        continue;
      }
      if (r == rect.row) {
        // The last column is col + w because the numbers shown count from 1: col 2 with width 2
        // reads "columns 3-4".
        const std::string span = rect.w == 1 ? fmt::format("column {}", rect.col + 1)
                                             : fmt::format("columns {}-{}", rect.col + 1, rect.col + rect.w);
        cells.push_back(fmt::format("[{}, {}: {}]", name, size_word(items[*found]).value_or(""), span));
      } else {
        cells.push_back(fmt::format("({} continues)", name));
      }
      // Jumps past the whole block, so it gives one cell of text per row rather than one per
      // column.
      col = rect.col + rect.w;
    }
    lines.push_back(fmt::format("row {}: {}", r + 1, join(cells, " | ")));
  }
  if (!placement.does_not_fit.empty()) {
    std::vector<std::string> names_out;
    for (std::size_t i : placement.does_not_fit) names_out.push_back(agent_item_name(items[i], names));
    lines.push_back("does not fit on the page: " + join(names_out, ", "));
  }
  return lines;
}

// The page choice limits only the grids. The dock and the contents of all folders are listed
// either way, so an index past the last page still gives those.
std::string preview_grid_text(const core::LayoutView& layout, const core::Grid& grid, const DisplayNames& names,
                              std::optional<std::size_t> page) {
  std::string out;
  for (std::size_t p = 0; p < layout.pages.size(); ++p) {
    if (page && *page != p) continue;
    out += fmt::format("Page {} (page {} in ops):\n", p + 1, p);
    for (const std::string& line : page_position_lines(layout.pages[p], grid, names)) out += "  " + line + "\n";
  }
  std::vector<std::string> dock;
  for (const ItemView& item : layout.dock) dock.push_back(agent_item_name(item, names));
  out += "Dock: " + (dock.empty() ? std::string("(empty)") : join(dock, " | ")) + "\n";
  auto folders = [&](auto& self, const std::vector<ItemView>& items) -> void {
    for (const ItemView& item : items) {
      if (item.kind != ItemKind::folder) continue;
      std::vector<std::string> inner;
      // Folder contents are flattened across the folder's pages; folder_lines is the form that
      // keeps the pages apart.
      for (const auto& folder_page : item.pages)
        for (const ItemView& i : folder_page) inner.push_back(agent_item_name(i, names));
      out += fmt::format("Folder {}: {}\n", quoted_name(item.name), join(inner, ", "));
      for (const auto& folder_page : item.pages) self(self, folder_page);
    }
  };
  folders(folders, layout.dock);
  for (const auto& items : layout.pages) folders(folders, items);
  return out;
}

}  // namespace app::mcp
