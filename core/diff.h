#pragma once
// What changed between two layouts, as records and as sentences for people.
//
// The diff works on ids and places only, never on icons or dates. Pages are
// matched by the items they share, so a page that moved is reported once as
// a moved page and not as a move of every item on it. Changes come sorted by
// group: page changes, folder changes, item changes, then reorderings.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/model.h"

namespace core {

// The lists that hold items; page numbers count from 0.
struct DockList {
  friend bool operator==(const DockList&, const DockList&) = default;
};
struct PageList {
  std::size_t page = 0;
  friend bool operator==(const PageList&, const PageList&) = default;
};
struct FolderList {
  std::string folder;  // the folder's id
  std::string name;    // the folder's name
  std::size_t page = 0;
  friend bool operator==(const FolderList&, const FolderList&) = default;
};
using Container = std::variant<DockList, PageList, FolderList>;

// `name` members hold the item's description (describe_item; for a moved or
// resized item, as it was before), except in the folder changes, where they
// hold the folder's own name.
struct Moved {
  std::string id;
  std::string name;
  Container from;
  Container to;
  friend bool operator==(const Moved&, const Moved&) = default;
};
struct AddedFromLibrary {
  std::string id;
  std::string name;
  Container to;
  friend bool operator==(const AddedFromLibrary&, const AddedFromLibrary&) = default;
};
struct SentToLibrary {
  std::string id;
  std::string name;
  Container from;
  friend bool operator==(const SentToLibrary&, const SentToLibrary&) = default;
};
struct Added {
  std::string id;
  std::string name;
  ItemKind kind = ItemKind::unknown;
  Container to;
  friend bool operator==(const Added&, const Added&) = default;
};
struct Removed {
  std::string id;
  std::string name;
  ItemKind kind = ItemKind::unknown;
  Container from;
  friend bool operator==(const Removed&, const Removed&) = default;
};
struct FolderCreated {
  std::string id;
  std::string name;
  Container at;
  friend bool operator==(const FolderCreated&, const FolderCreated&) = default;
};
struct FolderRenamed {
  std::string id;
  std::string from;
  std::string to;
  friend bool operator==(const FolderRenamed&, const FolderRenamed&) = default;
};
struct FolderDissolved {
  std::string id;
  std::string name;
  friend bool operator==(const FolderDissolved&, const FolderDissolved&) = default;
};
struct WidgetResized {
  std::string id;
  std::string name;
  std::optional<WidgetSize> from;
  std::optional<WidgetSize> to;
  friend bool operator==(const WidgetResized&, const WidgetResized&) = default;
};
struct Reordered {
  Container container;
  friend bool operator==(const Reordered&, const Reordered&) = default;
};
struct PageAdded {
  std::size_t page = 0;
  friend bool operator==(const PageAdded&, const PageAdded&) = default;
};
struct PageRemoved {
  std::size_t page = 0;
  friend bool operator==(const PageRemoved&, const PageRemoved&) = default;
};
struct PageMoved {
  std::size_t from = 0;
  std::size_t to = 0;
  friend bool operator==(const PageMoved&, const PageMoved&) = default;
};

using ContainerChange = std::variant<Moved, AddedFromLibrary, SentToLibrary, Added, Removed, FolderCreated,
                                     FolderRenamed, FolderDissolved, WidgetResized, Reordered, PageAdded,
                                     PageRemoved, PageMoved>;

// The change's tag as JSON writes it: "moved", "added_from_library", ...
std::string_view change_name(const ContainerChange& change);

// The changes that turn `before` into `after`; none for equal layouts.
std::vector<ContainerChange> diff_layouts(const Layout& before, const Layout& after);

// "the Dock", "page 2", "the “Work” folder", "page 2 of the “Work” folder".
std::string describe_container(const Container& container);
// One sentence, such as "Moved Maps from page 1 to the Dock".
std::string describe_change(const ContainerChange& change);
// One sentence per change, in the same order.
std::vector<std::string> describe_diff(const std::vector<ContainerChange>& changes);

// The JSON forms: objects tagged by "change", containers tagged by "in",
// sizes as their names or null, page numbers from 0. The plain value prints
// members in key order; the ordered one in the records' own order ("change"
// first), which the compact and pretty writers keep.
nlohmann::json changes_to_json(const std::vector<ContainerChange>& changes);
nlohmann::ordered_json changes_to_ordered_json(const std::vector<ContainerChange>& changes);
nlohmann::ordered_json container_to_json(const Container& container);

}  // namespace core
