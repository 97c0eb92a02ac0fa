#pragma once
// The normalised form of a layout and its fingerprint.
//
// Each item is reduced to what identifies it and what a write can change:
// its kind, its id, a folder's name and non-empty pages, a widget's size and
// identifiers, a stack's elements; unknown items go in almost whole. Empty
// pages and empty folder pages leave no trace. The fingerprint is the
// SHA-256 (64 lower-case hex digits) of the compact, key-sorted JSON text of
// that form. A second form puts null in place of the ids of widgets and
// stacks, which the phone may renumber on a write.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/model.h"

namespace core {

enum class WidgetIds { include, omit };

nlohmann::json item_summary(const Item& item, WidgetIds ids);
// {"dock": [summaries], "pages": [[summaries] per page with items]}.
nlohmann::json normalize_layout(const Layout& layout, WidgetIds ids);

// The compact JSON text of normalize_layout, which the fingerprints digest.
std::string normalized_layout_text(const Layout& layout, WidgetIds ids);

// The fingerprint of a read, a plan, a backup and the stale-plan check.
std::string layout_fingerprint(const Layout& layout);
// Recognises a layout after the phone gave its widgets new ids.
std::string fingerprint_ignoring_widget_ids(const Layout& layout);
// Whether the forms without widget ids are equal.
bool layouts_equal(const Layout& a, const Layout& b);
// Summaries without widget ids per container: the Dock, then each page that
// holds items.
std::vector<std::vector<nlohmann::json>> items_to_json(const Layout& layout);

}  // namespace core
