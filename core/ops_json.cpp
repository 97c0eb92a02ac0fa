// The JSON form of ops: one reader over base's JSON tree for both parsed
// values and text, and the writers of the canonical form.
#include "core/ops.h"

#include <array>
#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/result.h"

namespace core {
namespace {

using base::JsonField;
using base::JsonNode;
using base::JsonReadError;
using base::JsonResult;

// The order is that of the alternatives in Op::value, and it is used both ways: Op::name() indexes
// this table with value.index(), while read_op_members switches on the position found here.
// "move_page" sits at 6, so it has to be alternative 6 and case 6 as well. Moving an entry in one
// place alone would read or write one kind under another's word.
constexpr std::array<std::string_view, 11> op_names = {
    "move",          "create_folder",   "rename_folder",      "dissolve_folder", "add_page",     "remove_page",
    "move_page",     "send_to_library", "bring_from_library", "resize_widget",   "remove_widget"};
// Paired in the same way with Location::value and the cases of read_location: 0 is the Dock, 1 a
// page, 2 a folder.
constexpr std::array<std::string_view, 3> location_names = {"dock", "page", "folder"};

using Read = std::function<JsonResult<void>(std::size_t, const JsonNode&)>;

// Unknown members are refused, so the tag must already be gone from `object`; otherwise "op" or
// "in" itself would be reported as unknown. `read` gets the position of the member in `fields`,
// which the callbacks test as `f`.
JsonResult<void> read_fields(const JsonNode& object, std::span<const JsonField> fields, const Read& read) {
  // The object test was made when its tag was read.
  return base::read_json_fields(object, "a map", fields, base::UnknownFields::refuse, read);
}

// A null gives the empty optional, the same value the field holds when its member is left out.
// This is what lets the nulls written by index_json be read back.
JsonResult<std::optional<std::uint64_t>> read_optional_u64(const JsonNode& node) {
  if (node.is_null()) return std::nullopt;
  return TRY(base::read_json_u64(node));
}

// An internally tagged object: finds the tag member among the others, in
// document order, and splits it off. Returns the variant's index.
struct Tagged {
  // Position in the list of variants given to read_tag, and so the case number in the switch that
  // follows.
  std::size_t variant = 0;
  JsonNode content;  // the object without its tag members
};

// The node is taken by value because its members are moved into the result. The first loop only
// checks, and nothing is moved until the tag is known to be good.
JsonResult<Tagged> read_tag(JsonNode node, std::string_view tag, std::span<const std::string_view> variants,
                            std::string_view expected) {
  if (!node.is_object()) return std::unexpected(base::invalid_type(node, expected));
  std::optional<std::size_t> found;
  // The search goes on after a match so that a second tag is noticed wherever it stands among the
  // members.
  for (const auto& member : node.members) {
    if (member.key != tag) continue;
    // Tested before the type, so in {"op":"move","op":5} the repeat is reported and the number is
    // not looked at.
    if (found) return std::unexpected(base::duplicate_field(tag, member.key_end));
    if (!member.value.is_string()) return std::unexpected(base::invalid_type(member.value, "variant identifier"));
    const auto it = std::find(variants.begin(), variants.end(), member.value.string);
    // An unknown word is placed at the end of its value, a repeated tag at the end of its key.
    if (it == variants.end())
      return std::unexpected(base::unknown_variant(member.value.string, variants, member.value.end));
    found = static_cast<std::size_t>(it - variants.begin());
  }
  // There is no member to point at, so the place is the end of the whole object.
  if (!found) return std::unexpected(base::missing_field(tag, node.end));
  // The content is a new object holding the other members in their old order. It takes over the
  // end of the original, so that it still has a place in the text.
  Tagged out{*found, JsonNode{}};
  out.content.type = JsonNode::Type::object;
  out.content.end = node.end;
  for (auto& member : node.members)
    if (member.key != tag) out.content.members.push_back(std::move(member));
  return out;
}

// Works on a copy of the node, since the caller passes it by const reference and read_tag consumes
// its argument. Places set in here do not reach the user: a location is read as a member of an op,
// and read_op replaces the place of such errors.
JsonResult<Location> read_location(const JsonNode& node) {
  const auto tagged = TRY(read_tag(node, "in", location_names, "internally tagged enum Location"));
  const JsonNode& c = tagged.content;
  Location loc;
  // Collects the outcome of whichever case runs. The cases store their value even after a failure,
  // and the check after the switch then discards it.
  JsonResult<void> r;
  switch (tagged.variant) {
    case 0: {
      // `false` marks a member that may be left out. {"in":"dock"} is therefore complete and
      // leaves the index empty, which means the end of the Dock.
      static constexpr JsonField fields[] = {{"index", false}};
      Location::Dock dock;
      r = read_fields(c, fields, [&](std::size_t, const JsonNode& v) -> JsonResult<void> {
        dock.index = TRY(read_optional_u64(v));
        return {};
      });
      loc.value = dock;
      break;
    }
    case 1: {
      // The page number is required and only the index is optional: {"in":"page","page":2} means
      // the end of page 2.
      static constexpr JsonField fields[] = {{"page"}, {"index", false}};
      Location::Page page;
      r = read_fields(c, fields, [&](std::size_t f, const JsonNode& v) -> JsonResult<void> {
        if (f == 0) page.page = TRY(base::read_json_u64(v));
        if (f == 1) page.index = TRY(read_optional_u64(v));
        return {};
      });
      loc.value = page;
      break;
    }
    // This is variant 2, the one position left in location_names. A folder page that is left out
    // stays 0 from the struct's initializer, and it is read as a plain number, without the null
    // handling that the index gets.
    default: {
      static constexpr JsonField fields[] = {{"folder"}, {"page", false}, {"index", false}};
      Location::Folder folder;
      r = read_fields(c, fields, [&](std::size_t f, const JsonNode& v) -> JsonResult<void> {
        if (f == 0) folder.folder = TRY(base::read_json_string(v));
        if (f == 1) folder.page = TRY(base::read_json_u64(v));
        if (f == 2) folder.index = TRY(read_optional_u64(v));
        return {};
      });
      loc.value = folder;
      break;
    }
  }
  // Must come before the return, or a location with missing or wrong members would pass as a
  // half-filled one.
  TRY_VOID(r);
  return loc;
}

// Reads the members of one kind into `out`, in the kind's member order.
template <class T>
JsonResult<Op> read_kind(const JsonNode& c, std::span<const JsonField> fields,
                         const std::function<JsonResult<void>(T&, std::size_t, const JsonNode&)>& read) {
  T value;
  // The value is local, so when a member fails, what was filled in before it is dropped and only
  // the error gets out.
  TRY_VOID(read_fields(c, fields, [&](std::size_t f, const JsonNode& v) { return read(value, f, v); }));
  // The alternative is selected by the type T, not by the number of the case. Nothing checks that
  // the two agree, so each case has to name the type standing at its number in Op::value.
  return Op{std::move(value)};
}

// `kind` is a position in op_names and `c` the op's object without its "op" member. In each case
// the numbers tested as `f` follow the order of that case's `fields`, so the list and the tests
// must be changed together.
JsonResult<Op> read_op_members(std::size_t kind, const JsonNode& c) {
  using base::read_json_string;
  using base::read_json_u64;
  switch (kind) {
    case 0: {
      static constexpr JsonField fields[] = {{"item"}, {"to"}};
      return read_kind<Op::Move>(c, fields, [](Op::Move& o, std::size_t f, const JsonNode& v) -> JsonResult<void> {
        if (f == 0) o.item = TRY(read_json_string(v));
        if (f == 1) o.to = TRY(read_location(v));
        return {};
      });
    }
    case 1: {
      // All three members are required. Inside "at", the position may still be left out, as
      // read_location allows.
      static constexpr JsonField fields[] = {{"name"}, {"items"}, {"at"}};
      return read_kind<Op::CreateFolder>(c, fields,
                                         [](Op::CreateFolder& o, std::size_t f, const JsonNode& v) -> JsonResult<void> {
                                           if (f == 0) o.name = TRY(read_json_string(v));
                                           if (f == 1) o.items = TRY(base::read_json_strings(v));
                                           if (f == 2) o.at = TRY(read_location(v));
                                           return {};
                                         });
    }
    case 2: {
      static constexpr JsonField fields[] = {{"folder"}, {"name"}};
      return read_kind<Op::RenameFolder>(c, fields,
                                         [](Op::RenameFolder& o, std::size_t f, const JsonNode& v) -> JsonResult<void> {
                                           if (f == 0) o.folder = TRY(read_json_string(v));
                                           if (f == 1) o.name = TRY(read_json_string(v));
                                           return {};
                                         });
    }
    case 3: {
      static constexpr JsonField fields[] = {{"folder"}};
      return read_kind<Op::DissolveFolder>(
          c, fields, [](Op::DissolveFolder& o, std::size_t, const JsonNode& v) -> JsonResult<void> {
            o.folder = TRY(read_json_string(v));
            return {};
          });
    }
    case 4: {
      // {"op":"add_page"} and {"op":"add_page","at":null} both leave `at` empty and so ask for a
      // page at the end.
      static constexpr JsonField fields[] = {{"at", false}};
      return read_kind<Op::AddPage>(c, fields, [](Op::AddPage& o, std::size_t, const JsonNode& v) -> JsonResult<void> {
        o.at = TRY(read_optional_u64(v));
        return {};
      });
    }
    case 5: {
      static constexpr JsonField fields[] = {{"page"}};
      return read_kind<Op::RemovePage>(c, fields,
                                       [](Op::RemovePage& o, std::size_t, const JsonNode& v) -> JsonResult<void> {
                                         o.page = TRY(read_json_u64(v));
                                         return {};
                                       });
    }
    case 6: {
      // One assignment serves both members: field 0 goes to `from` and any other to `to`. A third
      // field would need a test of its own.
      static constexpr JsonField fields[] = {{"from"}, {"to"}};
      return read_kind<Op::MovePage>(c, fields, [](Op::MovePage& o, std::size_t f, const JsonNode& v) -> JsonResult<void> {
        (f == 0 ? o.from : o.to) = TRY(read_json_u64(v));
        return {};
      });
    }
    case 7: {
      static constexpr JsonField fields[] = {{"app"}};
      return read_kind<Op::SendToLibrary>(
          c, fields, [](Op::SendToLibrary& o, std::size_t, const JsonNode& v) -> JsonResult<void> {
            o.app = TRY(read_json_string(v));
            return {};
          });
    }
    case 8: {
      static constexpr JsonField fields[] = {{"app"}, {"to"}};
      return read_kind<Op::BringFromLibrary>(
          c, fields, [](Op::BringFromLibrary& o, std::size_t f, const JsonNode& v) -> JsonResult<void> {
            if (f == 0) o.app = TRY(read_json_string(v));
            if (f == 1) o.to = TRY(read_location(v));
            return {};
          });
    }
    case 9: {
      static constexpr JsonField fields[] = {{"widget"}, {"size"}};
      return read_kind<Op::ResizeWidget>(c, fields,
                                         [](Op::ResizeWidget& o, std::size_t f, const JsonNode& v) -> JsonResult<void> {
                                           if (f == 0) o.widget = TRY(read_json_string(v));
                                           // The text goes to WidgetSize as it was read; this
                                           // reader compares it with no list of sizes.
                                           if (f == 1) o.size = WidgetSize(TRY(read_json_string(v)));
                                           return {};
                                         });
    }
    // Stands for 10, "remove_widget". A word added to op_names without a case of its own would
    // also land here and be read as a widget removal.
    default: {
      static constexpr JsonField fields[] = {{"widget"}};
      return read_kind<Op::RemoveWidget>(c, fields,
                                         [](Op::RemoveWidget& o, std::size_t, const JsonNode& v) -> JsonResult<void> {
                                           o.widget = TRY(read_json_string(v));
                                           return {};
                                         });
    }
  }
}

JsonResult<Op> read_op(JsonNode node) {
  // Kept before the node is moved away, because the error path below still needs it.
  const std::size_t end = node.end;
  // A tag problem returns from here with the place that read_tag gave it. Only errors from the
  // members, further down, have their place replaced.
  const auto tagged = TRY(read_tag(std::move(node), "op", op_names, "internally tagged enum Op"));
  auto op = read_op_members(tagged.variant, tagged.content);
  // The op was read whole before its members were matched, so every problem
  // among them is placed at the op's end.
  if (!op) return std::unexpected(JsonReadError{std::move(op.error().message), end});
  return op;
}

// Stops at the first bad op and returns its error alone, never the ops read before it. An empty
// array gives an empty list.
JsonResult<std::vector<Op>> read_ops(JsonNode root) {
  if (!root.is_array()) return std::unexpected(base::invalid_type(root, "a sequence"));
  std::vector<Op> ops;
  ops.reserve(root.elements.size());
  for (JsonNode& element : root.elements) {
    ops.push_back(TRY(read_op(std::move(element))));
  }
  return ops;
}

// Both branches are wrapped in Json because the conditional needs one common type. An absent
// number becomes an explicit null, so the member is always written.
template <class Json>
Json index_json(const std::optional<std::uint64_t>& n) {
  return n ? Json(*n) : Json(nullptr);
}

// With ordered_json the order of the assignments is the order of the output, as in
// {"in":"folder","folder":"x","page":0,"index":null}. With plain json the same code gives the keys
// sorted: folder, in, index, page.
template <class Json>
Json location_json(const Location& loc) {
  Json out = Json::object();
  out["in"] = loc.name();
  std::visit(
      [&](const auto& l) {
        using T = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<T, Location::Page>) out["page"] = l.page;
        if constexpr (std::is_same_v<T, Location::Folder>) {
          out["folder"] = l.folder;
          out["page"] = l.page;
        }
        // Shared by all the kinds and written last. A new kind of location without an `index`
        // would not compile here.
        out["index"] = index_json<Json>(l.index);
      },
      loc.value);
  return out;
}

// The order of the assignments fixes the canonical bytes, so swapping two lines changes the
// written form. Nested locations are built with the same Json type and follow the same ordering.
// The final else takes every type not named before it, which now is only RemoveWidget.
template <class Json>
Json op_json(const Op& op) {
  Json out = Json::object();
  out["op"] = op.name();
  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, Op::Move>) {
          out["item"] = o.item;
          out["to"] = location_json<Json>(o.to);
        } else if constexpr (std::is_same_v<T, Op::CreateFolder>) {
          out["name"] = o.name;
          out["items"] = o.items;
          out["at"] = location_json<Json>(o.at);
        } else if constexpr (std::is_same_v<T, Op::RenameFolder>) {
          out["folder"] = o.folder;
          out["name"] = o.name;
        } else if constexpr (std::is_same_v<T, Op::DissolveFolder>) {
          out["folder"] = o.folder;
        } else if constexpr (std::is_same_v<T, Op::AddPage>) {
          out["at"] = index_json<Json>(o.at);
        } else if constexpr (std::is_same_v<T, Op::RemovePage>) {
          out["page"] = o.page;
        } else if constexpr (std::is_same_v<T, Op::MovePage>) {
          out["from"] = o.from;
          out["to"] = o.to;
        } else if constexpr (std::is_same_v<T, Op::SendToLibrary>) {
          out["app"] = o.app;
        } else if constexpr (std::is_same_v<T, Op::BringFromLibrary>) {
          out["app"] = o.app;
          out["to"] = location_json<Json>(o.to);
        } else if constexpr (std::is_same_v<T, Op::ResizeWidget>) {
          out["widget"] = o.widget;
          out["size"] = o.size.as_str();
        } else {
          out["widget"] = o.widget;
        }
      },
      op.value);
  return out;
}

}  // namespace

// The word is not stored but derived from the active alternative: a Page has index 1 and gives
// "page".
std::string_view Location::name() const { return location_names[value.index()]; }
std::string_view Op::name() const { return op_names[value.index()]; }

nlohmann::ordered_json Location::to_json() const { return location_json<nlohmann::ordered_json>(*this); }
std::string Location::serialize(base::JsonStyle style) const { return base::write_json(to_json(), style); }

nlohmann::ordered_json Op::to_json() const { return op_json<nlohmann::ordered_json>(*this); }
std::string Op::serialize(base::JsonStyle style) const { return base::write_json(to_json(), style); }

// Built from ordered values, so each op keeps its own member order inside the array.
std::string serialize_ops(std::span<const Op> ops, base::JsonStyle style) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Op& op : ops) out.push_back(op.to_json());
  return base::write_json(out, style);
}

// Builds each op directly as plain json instead of going through to_json(), which returns the
// ordered type.
nlohmann::json ops_to_json(std::span<const Op> ops) {
  nlohmann::json out = nlohmann::json::array();
  for (const Op& op : ops) out.push_back(op_json<nlohmann::json>(op));
  return out;
}

// There is no text here to count lines in, so the errors are formatted without one.
std::expected<std::vector<Op>, std::string> parse_ops_from_value(const nlohmann::json& value) {
  auto root = base::json_node_from_value(value);
  if (!root) return std::unexpected(base::format_json_error(root.error()));
  auto ops = read_ops(std::move(*root));
  if (!ops) return std::unexpected(base::format_json_error(ops.error()));
  // The inner result has another error type than the one returned, so the vector is moved out and
  // wrapped anew.
  return std::move(*ops);
}

// The whole text is parsed before any op is examined, so a syntax error near the end is reported
// ahead of a bad op at the start. Both error paths pass the text along, as the formatter needs it
// to work out line and column.
std::expected<std::vector<Op>, std::string> parse_ops_from_slice(std::string_view text) {
  auto root = base::parse_json_document(text);
  if (!root) return std::unexpected(base::format_json_error(root.error(), text));
  auto ops = read_ops(std::move(*root));
  if (!ops) return std::unexpected(base::format_json_error(ops.error(), text));
  return std::move(*ops);
}

}  // namespace core
