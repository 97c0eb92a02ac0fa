#pragma once
// Item measures shared by the model, the rule check and the diff.

#include <cstdint>
#include <optional>

#include "core/model.h"

namespace core::model_internal {

// Widgets and stacks are the items that carry a size on the grid.
inline bool is_widget_like(const Item& item) { return item.kind == ItemKind::widget || item.kind == ItemKind::stack; }

// Cells of a size: small 4, medium 8, large 16; none for extraLarge and for
// sizes of the phone's own.
inline std::optional<std::uint64_t> size_cells(const WidgetSize& size) {
  switch (size.named().value_or(NamedSize::extra_large)) {
    case NamedSize::small: return 4;
    case NamedSize::medium: return 8;
    case NamedSize::large: return 16;
    case NamedSize::extra_large: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace core::model_internal
