#pragma once
// How a Home Screen is shown to agents: a compact JSON view, one-line item
// texts, and the row-by-row text of a page. The phone keeps only the order
// of items, so grid places are estimated first fit in reading order, the
// same way the browser editor draws them.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/grid.h"
#include "core/model.h"

namespace app::mcp {

// Display names by item id or bundle id, already cleaned.
using DisplayNames = std::unordered_map<std::string, std::string>;

// Every app on the Home Screen (its installed name, else its bundle id) and
// every App Library app.
struct LibraryName {
  std::string id;
  std::string name;
};
DisplayNames display_names(const core::LayoutView& layout, std::span<const LibraryName> library);

struct CellRect {
  std::uint32_t col = 0;
  std::uint32_t row = 0;
  std::uint32_t w = 1;
  std::uint32_t h = 1;
  friend bool operator==(const CellRect&, const CellRect&) = default;
};

struct Placement {
  std::vector<CellRect> rects;            // one per item, in item order
  std::vector<std::size_t> does_not_fit;  // item indexes
};

std::string agent_item_name(const core::ItemView& item, const DisplayNames& names);
Placement estimate_positions(std::span<const core::ItemView> items, std::uint32_t columns, std::uint32_t rows);
std::optional<std::uint64_t> count_free_cells(std::span<const core::ItemView> items, std::uint32_t columns,
                                              std::uint32_t rows);

enum class Detail { summary, full };

nlohmann::json agent_item_json(const core::ItemView& item, const DisplayNames& names, Detail detail,
                               std::optional<CellRect> at = std::nullopt);
nlohmann::json agent_layout_json(const core::LayoutView& layout, const core::Grid& grid, const DisplayNames& names,
                                 Detail detail);

std::string item_text(const core::ItemView& item, const DisplayNames& names);
// "  in “Name” [id]: ...\n"
std::string folder_lines(const core::ItemView& folder, const DisplayNames& names);
std::vector<std::string> page_position_lines(std::span<const core::ItemView> items, const core::Grid& grid,
                                             const DisplayNames& names);
// Every page, or only `page` (counted from 0) when given.
std::string preview_grid_text(const core::LayoutView& layout, const core::Grid& grid, const DisplayNames& names,
                              std::optional<std::size_t> page = std::nullopt);

}  // namespace app::mcp
