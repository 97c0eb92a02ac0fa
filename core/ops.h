#pragma once
// Edit operations: the one vocabulary in which every front-end plans changes
// to a Home Screen, their JSON form, and how a list of them applies to a
// Layout.
//
// Positions are list positions in reading order counted from 0, never grid
// cells; an absent position means the end of the list.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json_write.h"
#include "core/model.h"

namespace core {

// Where an item goes: written as an object tagged by "in".
struct Location {
  struct Dock {
    std::optional<std::uint64_t> index;
    friend bool operator==(const Dock&, const Dock&) = default;
  };
  struct Page {
    std::uint64_t page = 0;
    std::optional<std::uint64_t> index;
    friend bool operator==(const Page&, const Page&) = default;
  };
  struct Folder {
    std::string folder;     // the folder's id
    std::uint64_t page = 0; // 0 when absent on reading
    std::optional<std::uint64_t> index;
    friend bool operator==(const Folder&, const Folder&) = default;
  };

  std::variant<Dock, Page, Folder> value;

  // "dock", "page" or "folder".
  std::string_view name() const;
  // Members "in" first, then the kind's members in order; null for an
  // absent index.
  nlohmann::ordered_json to_json() const;
  std::string serialize(base::JsonStyle style) const;
  friend bool operator==(const Location&, const Location&) = default;
};

// One edit: written as an object tagged by "op".
struct Op {
  struct Move {
    std::string item;
    Location to;
    friend bool operator==(const Move&, const Move&) = default;
  };
  struct CreateFolder {
    std::string name;
    std::vector<std::string> items;
    Location at;
    friend bool operator==(const CreateFolder&, const CreateFolder&) = default;
  };
  struct RenameFolder {
    std::string folder;
    std::string name;
    friend bool operator==(const RenameFolder&, const RenameFolder&) = default;
  };
  struct DissolveFolder {
    std::string folder;
    friend bool operator==(const DissolveFolder&, const DissolveFolder&) = default;
  };
  struct AddPage {
    std::optional<std::uint64_t> at;  // the end when absent
    friend bool operator==(const AddPage&, const AddPage&) = default;
  };
  struct RemovePage {
    std::uint64_t page = 0;
    friend bool operator==(const RemovePage&, const RemovePage&) = default;
  };
  struct MovePage {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    friend bool operator==(const MovePage&, const MovePage&) = default;
  };
  // The app leaves the Home Screen and stays installed, in the App Library.
  struct SendToLibrary {
    std::string app;
    friend bool operator==(const SendToLibrary&, const SendToLibrary&) = default;
  };
  struct BringFromLibrary {
    std::string app;  // a bundle id
    Location to;
    friend bool operator==(const BringFromLibrary&, const BringFromLibrary&) = default;
  };
  struct ResizeWidget {
    std::string widget;
    WidgetSize size{""};
    friend bool operator==(const ResizeWidget&, const ResizeWidget&) = default;
  };
  struct RemoveWidget {
    std::string widget;
    friend bool operator==(const RemoveWidget&, const RemoveWidget&) = default;
  };

  std::variant<Move, CreateFolder, RenameFolder, DissolveFolder, AddPage, RemovePage, MovePage, SendToLibrary,
               BringFromLibrary, ResizeWidget, RemoveWidget>
      value;

  // The "op" word: "move", "create_folder", ...
  std::string_view name() const;
  // Members "op" first, then every member of the kind in order; null for an
  // absent optional number. The compact form is canonical: the same op gives
  // the same bytes however its members were ordered when read.
  nlohmann::ordered_json to_json() const;
  std::string serialize(base::JsonStyle style) const;
  friend bool operator==(const Op&, const Op&) = default;
};

// Reading an op list. Errors are the reader's standard texts ("missing field
// `op`", "unknown field `page`, expected `index`", ...). From text they end
// with " at line L column C": problems of the "op" tag at the tag's place,
// every other problem of an op at the end of that op's object (the op is
// read whole before its kind's members are matched). A parsed value has
// already dropped repeated keys, so only text can give "duplicate field".
std::expected<std::vector<Op>, std::string> parse_ops_from_value(const nlohmann::json& value);
std::expected<std::vector<Op>, std::string> parse_ops_from_slice(std::string_view text);

// The list as a JSON array in the written form of each op.
std::string serialize_ops(std::span<const Op> ops, base::JsonStyle style);
// The same as a JSON value, whose objects print their members by key.
nlohmann::json ops_to_json(std::span<const Op> ops);

// The first op of a list that could not be applied.
struct OpError {
  std::size_t index = 0;  // from 0
  std::string op;         // its "op" word
  std::string reason;     // a sentence for the person
  // "step {index + 1} ({op}): {reason}".
  std::string text() const;
  // Members "index", "op", "reason".
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const OpError&, const OpError&) = default;
};

// Applies the ops in order to a copy of the layout; the layout passed in is
// never changed, so a failure leaves nothing half done. Only what cannot be
// carried out on the lists is refused; the Home Screen's rules are checked
// afterwards on the result.
std::expected<Layout, OpError> apply_ops(const Layout& layout, std::span<const Op> ops);

// Where find_item found an item: in the Dock or page `page`, at `index`;
// for an item inside a folder, `index` is the folder's and `in_folder`
// holds the folder page and the index on it.
struct FoundItem {
  struct InFolder {
    std::size_t page = 0;
    std::size_t index = 0;
    friend bool operator==(const InFolder&, const InFolder&) = default;
  };
  std::optional<std::size_t> page;  // none: the Dock
  std::size_t index = 0;
  std::optional<InFolder> in_folder;
  friend bool operator==(const FoundItem&, const FoundItem&) = default;
};

// The Dock first, then the pages; each item's own id before its folder
// pages. Only one level of folders is searched.
std::expected<FoundItem, std::string> find_item(const Layout& layout, std::string_view id);
const Item& item_at(const Layout& layout, const FoundItem& place);
// Removes the item and nothing else: emptied lists and folders stay.
Item take_item(Layout& layout, const FoundItem& place);
std::expected<void, std::string> insert_at(Layout& layout, const Location& to, Item item);
std::expected<void, std::string> expect_kind(const Item& item, std::initializer_list<ItemKind> allowed);

}  // namespace core
