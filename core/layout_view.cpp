// Naming items from the phone's installed-app list, and the per-item view
// records that the application services print.
#include "core/model.h"

#include "core/device_records.h"

namespace core {
namespace {

// The result points into `names`, so the map must outlive it. Null covers both a missing id and an
// id without a named app, which lets callers go on to their next source of a name.
const std::string* mapped(const AppNames& names, std::optional<std::string_view> bundle_id) {
  if (!bundle_id) return nullptr;
  auto it = names.find(std::string(*bundle_id));
  return it == names.end() ? nullptr : &it->second;
}

// Such widgets are not named after the app in "containerBundleIdentifier": both name_list and
// view_name test for them before they look that app up.
bool is_app_predictions(const Item& item) { return raw_text(item, "elementType") == "appPredictions"; }

// Writes only `name`, so nothing the phone gave is changed. An app with either name in its raw
// entry is skipped, because item_display_name would prefer that one.
void name_list(ItemList& items, const AppNames& names) {
  for (Item& item : items) {
    if (item.kind == ItemKind::app && !raw_has(item, "displayName") && !raw_has(item, "defaultDisplayName")) {
      if (const std::string* n = mapped(names, app_bundle_id(item))) item.name = *n;
    } else if (item.kind == ItemKind::widget && !is_app_predictions(item)) {
      if (const std::string* n = mapped(names, container_bundle_id(item))) item.name = *n;
    }
    // Folder pages are lists of the same kind, so nested folders are named by the same rules.
    for (ItemList& page : item.pages) name_list(page, names);
  }
}

// An app missing from the map still gives a host, with its id and no name; only a missing id gives
// none.
std::optional<HostApp> host_app(std::optional<std::string_view> bundle_id, const AppNames& names) {
  if (!bundle_id) return std::nullopt;
  HostApp host{std::string(*bundle_id), std::nullopt};
  if (const std::string* n = mapped(names, bundle_id)) host.name = *n;
  return host;
}

std::optional<std::string> opt_string(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// For an app, the installed name ranks below "displayName" and `name` but above
// "defaultDisplayName": with only the default name "Mail" and the installed name "Post", the view
// says "Post". For a widget the host app's name is tried even when `name` is set.
std::string view_name(const Item& item, const AppNames& names) {
  if (item.kind == ItemKind::app) {
    if (item.name || raw_has(item, "displayName")) return item_display_name(item);
    if (const std::string* n = mapped(names, app_bundle_id(item))) return *n;
  } else if (item.kind == ItemKind::widget) {
    if (raw_has(item, "displayName")) return item_display_name(item);
    if (!is_app_predictions(item))
      if (const std::string* n = mapped(names, container_bundle_id(item))) return *n;
  }
  return item_display_name(item);
}

ItemView item_view(const Item& item, Place place, const AppNames& names) {
  ItemView view;
  view.name = view_name(item, names);
  view.id = item.id;
  view.bundle_id = opt_string(bundle_identifier(item));
  if (item.kind == ItemKind::widget) {
    view.host = host_app(container_bundle_id(item), names);
    view.widget_kind = opt_string(raw_text(item, "widgetIdentifier"));
    // "elementType" stands in only when "widgetIdentifier" gives no text.
    if (!view.widget_kind) view.widget_kind = opt_string(raw_text(item, "elementType"));
  }
  if (item.kind == ItemKind::stack) {
    // Item has no field for a stack's elements, so they are read from the raw entry. One that is
    // not a dictionary is skipped, which shifts the later ones: of dictionary, string, dictionary,
    // the last is element 2 in the raw array and 1 in the view.
    const plist::Dictionary* dict = item.raw.as_dict();
    if (const plist::Array* elements = dict ? dict->find_array("elements") : nullptr) {
      for (const plist::Value& element : *elements) {
        const plist::Dictionary* e = element.as_dict();
        if (!e) continue;
        StackElementView ev;
        const std::string* container = e->find_string("containerBundleIdentifier");
        ev.host = host_app(container ? std::optional<std::string_view>(*container) : std::nullopt, names);
        if (const std::string* kind = e->find_string("widgetIdentifier")) ev.widget_kind = *kind;
        view.elements.push_back(std::move(ev));
      }
    }
  }
  view.widget_size = widget_size(item);
  view.slots = slots(item);
  view.kind = item.kind;
  if (item.kind == ItemKind::folder) {
    // Empty folder pages are kept, so page p of the view is page p of the item and matches the
    // FolderPlace of its children.
    for (std::size_t p = 0; p < item.pages.size(); ++p) {
      std::vector<ItemView> page;
      for (std::size_t i = 0; i < item.pages[p].size(); ++i)
        page.push_back(item_view(item.pages[p][i], FolderPlace{item.id, p, i}, names));
      view.pages.push_back(std::move(page));
    }
  }
  view.place = std::move(place);
  return view;
}

}  // namespace

AppNames app_names(const std::vector<InstalledApp>& apps) {
  AppNames names;
  for (const InstalledApp& app : apps)
    if (app.name) names.insert_or_assign(app.bundle_id, *app.name);
  return names;
}

void apply_display_names(Layout& layout, const std::vector<InstalledApp>& apps) {
  const AppNames names = app_names(apps);
  name_list(layout.dock, names);
  for (ItemList& page : layout.pages) name_list(page, names);
}

LayoutView build_layout_view(const Layout& layout, const std::vector<InstalledApp>& apps) {
  return build_layout_view(layout, app_names(apps));
}

LayoutView build_layout_view(const Layout& layout, const AppNames& names) {
  LayoutView view;
  for (std::size_t i = 0; i < layout.dock.size(); ++i)
    view.dock.push_back(item_view(layout.dock[i], DockPlace{i}, names));
  // Here too an empty page yields an empty list, which keeps view page numbers equal to those in
  // PagePlace.
  for (std::size_t p = 0; p < layout.pages.size(); ++p) {
    std::vector<ItemView> page;
    for (std::size_t i = 0; i < layout.pages[p].size(); ++i)
      page.push_back(item_view(layout.pages[p][i], PagePlace{p, i}, names));
    view.pages.push_back(std::move(page));
  }
  return view;
}

}  // namespace core
