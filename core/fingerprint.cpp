/*
 * Reduces a layout to a small JSON form, then compares or hashes it. item_summary turns an item
 * into an array that starts with its kind, calling itself through summaries for folder contents.
 * normalize_layout gathers these into a tree for layouts_equal, while normalized_text streams the
 * same content as text for the two fingerprints. Both routes must describe a layout alike, so a
 * change to the form of an app or web clip has to be made in item_summary and in stream_summaries.
 */
#include "core/fingerprint.h"

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/json_stream.h"
#include "base/json_write.h"
#include "plist/plist_json.h"

namespace core {
namespace {

using nlohmann::json;

// Keys of an unknown entry that change without the entry changing: icon
// dates, versions, icon pictures and the names the phone localises.
constexpr std::string_view volatile_keys[] = {"iconModDate", "bundleVersion", "iconData", "displayName",
                                              "userSelectedElementIdentifier"};

// A missing dictionary, a missing key and a value that is not a string all give null, which keeps
// the later fields at their positions.
json text_or_null(const plist::Dictionary* dict, std::string_view key) {
  const std::string* s = dict ? dict->find_string(key) : nullptr;
  return s ? json(*s) : json(nullptr);
}

json summaries(const ItemList& items, WidgetIds ids) {
  json out = json::array();
  for (const Item& item : items) out.push_back(item_summary(item, ids));
  return out;
}

json widget_id(const Item& item, WidgetIds ids) { return ids == WidgetIds::include ? json(item.id) : json(nullptr); }

}  // namespace

json item_summary(const Item& item, WidgetIds ids) {
  const plist::Dictionary* dict = item.raw.as_dict();
  switch (item.kind) {
    case ItemKind::app: return json::array({"app", item.id});
    case ItemKind::web_clip: return json::array({"web_clip", item.id});
    case ItemKind::folder: {
      json pages = json::array();
      // Page boundaries count even though empty pages do not: pages [A], [], [B] give [[A],[B]],
      // which differs from [[A,B]].
      for (const ItemList& page : item.pages)
        if (!page.empty()) pages.push_back(summaries(page, ids));
      return json::array({"folder", folder_name(item), std::move(pages)});
    }
    case ItemKind::widget:
      // The order of these fields is part of the hashed text, so changing it changes the
      // fingerprint of every layout with a widget.
      return json::array({"widget", widget_id(item, ids), text_or_null(dict, "gridSize"),
                          text_or_null(dict, "widgetIdentifier"), text_or_null(dict, "containerBundleIdentifier"),
                          text_or_null(dict, "bundleIdentifier"), text_or_null(dict, "elementType")});
    case ItemKind::stack: {
      json elements = json::array();
      if (const plist::Array* list = dict ? dict->find_array("elements") : nullptr) {
        // An element that is not a dictionary still counts, as four nulls. The ids choice covers
        // only the stack's own id; the uniqueIdentifier of its elements stays in both forms.
        for (const plist::Value& element : *list) {
          const plist::Dictionary* e = element.as_dict();
          elements.push_back(json::array({text_or_null(e, "uniqueIdentifier"), text_or_null(e, "widgetIdentifier"),
                                          text_or_null(e, "containerBundleIdentifier"),
                                          text_or_null(e, "bundleIdentifier")}));
        }
      }
      return json::array({"stack", widget_id(item, ids), text_or_null(dict, "gridSize"), std::move(elements)});
    }
    case ItemKind::unknown: {
      json raw = plist::plist_to_json(item.raw);
      // Only keys at the top level are removed. The check matters because erasing by key throws on
      // JSON that is not an object.
      if (dict)
        for (std::string_view key : volatile_keys) raw.erase(std::string(key));
      return json::array({"unknown", std::move(raw)});
    }
  }
  // Reached only by a kind outside the cases above.
  return json::array({"unknown", nullptr});
}

json normalize_layout(const Layout& layout, WidgetIds ids) {
  json pages = json::array();
  for (const ItemList& page : layout.pages)
    if (!page.empty()) pages.push_back(summaries(page, ids));
  json out = json::object();
  out["dock"] = summaries(layout.dock, ids);
  out["pages"] = std::move(pages);
  return out;
}

namespace {

void stream_summaries(base::JsonStream& out, const ItemList& items, WidgetIds ids) {
  out.begin_array();
  for (const Item& item : items) {
    // Apps and web clips, nearly every item, go straight to text; the rest
    // through their summary.
    if (item.kind == ItemKind::app || item.kind == ItemKind::web_clip) {
      out.begin_array();
      out.text(item.kind == ItemKind::app ? "app" : "web_clip");
      out.text(item.id);
      out.end_array();
    } else {
      // The summary is built with sorted keys, and the conversion keeps that order, so the text of
      // an unknown item does not depend on the order of its keys on the phone.
      out.tree(nlohmann::ordered_json(item_summary(item, ids)));
    }
  }
  out.end_array();
}

// The compact text of normalize_layout, written without building it.
std::string normalized_text(const Layout& layout, WidgetIds ids) {
  std::string text;
  base::JsonStream out(text, base::JsonStyle::compact, base::InvalidText::as_is);
  out.begin_object();
  // "dock" is written before "pages" by hand to match the sorted keys of normalize_layout.
  out.key("dock");
  stream_summaries(out, layout.dock, ids);
  out.key("pages");
  out.begin_array();
  for (const ItemList& page : layout.pages)
    if (!page.empty()) stream_summaries(out, page, ids);
  out.end_array();
  out.end_object();
  return text;
}

}  // namespace

std::string normalized_layout_text(const Layout& layout, WidgetIds ids) { return normalized_text(layout, ids); }

std::string layout_fingerprint(const Layout& layout) {
  return base::sha256_hex(normalized_text(layout, WidgetIds::include));
}

std::string fingerprint_ignoring_widget_ids(const Layout& layout) {
  return base::sha256_hex(normalized_text(layout, WidgetIds::omit));
}

bool layouts_equal(const Layout& a, const Layout& b) {
  return normalize_layout(a, WidgetIds::omit) == normalize_layout(b, WidgetIds::omit);
}

// The Dock is at index 0 even when empty, but empty pages take no index: with pages [] and [A], A
// is in the container at index 1.
std::vector<std::vector<json>> items_to_json(const Layout& layout) {
  std::vector<std::vector<json>> out;
  auto container = [](const ItemList& items) {
    std::vector<json> list;
    list.reserve(items.size());
    for (const Item& item : items) list.push_back(item_summary(item, WidgetIds::omit));
    return list;
  };
  out.push_back(container(layout.dock));
  for (const ItemList& page : layout.pages)
    if (!page.empty()) out.push_back(container(page));
  return out;
}

}  // namespace core
