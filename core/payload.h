#pragma once
// The phone's icon-state property list and the Layout, both ways.
//
// As read, the icon state is either a list (the Dock, then one array per
// page) or a dictionary with "buttonBar" (the Dock) and "iconLists" (the
// pages). Structure is strict (those must be arrays); entries are lenient:
// an entry of a shape the model does not know becomes an unknown item that
// travels through every edit and write unchanged.
//
// Two ways out: the stored form keeps every entry as it was read (backups,
// pending-write markers); the send form prepares folders and widgets the way
// the phone expects them in a write.

#include <expected>
#include <functional>
#include <map>
#include <string>

#include "core/model.h"
#include "plist/value.h"

namespace core {

struct PayloadError {
  enum class Kind { not_a_list, bad_root };
  Kind kind = Kind::bad_root;
  // For not_a_list: "the Dock", "page {n}" or "iconLists".
  std::string subject;

  static PayloadError not_a_list(std::string subject) { return {Kind::not_a_list, std::move(subject)}; }
  static PayloadError bad_root() { return {Kind::bad_root, {}}; }
  // "page 1 is not a list", "the icon state is neither a list nor a dictionary".
  std::string message() const;
  friend bool operator==(const PayloadError&, const PayloadError&) = default;
};

// Widget ids to the element identifiers the phone gave them, remembered
// across writes by the device memory.
using ElementIds = std::map<std::string, std::string, std::less<>>;

std::expected<Layout, PayloadError> parse_icon_state(const plist::Value& icon_state);
ItemKind icon_item_kind(const plist::Dictionary& entry);

// The stored form: a list whose first array is the Dock and whose further
// arrays are the pages, empty pages and empty folder pages included.
plist::Value encode_icon_state(const Layout& layout);

// The send form of one item: folders carry "listType" "folder" and no
// "iconType", with their empty folder pages left out; a widget without a
// "uniqueIdentifier" gets its element identifier (its selected element, else
// the remembered one) as "uniqueIdentifier".
plist::Value encode_item(const Item& item, const ElementIds& element_ids);
// The send form of the layout's pages, pages without items left out.
plist::Array encode_page(const Layout& layout, const ElementIds& element_ids);

}  // namespace core
