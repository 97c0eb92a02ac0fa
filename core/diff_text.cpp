// The sentences and JSON forms of layout changes.
#include "core/diff.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/display_text.h"

namespace core {
namespace {

// Joins several lambdas into one callable for std::visit. The using line puts every operator()
// into one overload set; without it a call would be ambiguous between the bases. No visitor here
// has a catch-all lambda, so a new variant alternative that no lambda accepts stops the build
// instead of being skipped.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// An absent size becomes words, as the result goes straight into the sentence for a resize;
// size_json gives null for the same case.
std::string size_text(const std::optional<WidgetSize>& size) { return size ? size->as_str() : "no size"; }

template <class Json>
Json size_json(const std::optional<WidgetSize>& size) {
  // Both arms are wrapped in Json because a string and nullptr share no type for the conditional.
  // An absent size comes out as null, so its key is still present.
  return size ? Json(size->as_str()) : Json(nullptr);
}

// Callers must name Json, since it cannot be deduced from the arguments. The choice decides the
// order of the members: ordered_json keeps the order of the assignments below, while json sorts by
// key.
template <class Json>
Json container_json(const Container& container) {
  return std::visit(Overload{
                        [](const DockList&) {
                          Json j = Json::object();
                          // "in" tells the three shapes apart and is the only member that all of
                          // them have.
                          j["in"] = "dock";
                          return j;
                        },
                        [](const PageList& c) {
                          Json j = Json::object();
                          j["in"] = "page";
                          // Pages stay zero-based in the JSON, while the sentences add one: page 0
                          // here is "page 1" in describe_container.
                          j["page"] = c.page;
                          return j;
                        },
                        [](const FolderList& c) {
                          Json j = Json::object();
                          j["in"] = "folder";
                          j["folder"] = c.folder;
                          j["name"] = c.name;
                          // The page inside the folder; it is written even when it is 0, where the
                          // sentence leaves it out.
                          j["page"] = c.page;
                          return j;
                        },
                    },
                    container);
}

// Members in the records' order, "change" first.
template <class Json>
Json change_json(const ContainerChange& change) {
  Json j = Json::object();
  // change_name gives a view, so an owned string is made for the JSON value. With ordered_json
  // this first assignment is what puts "change" in front; with json a move comes out as change,
  // from, id, name, to.
  j["change"] = std::string(change_name(change));
  std::visit(Overload{
                 [&](const Moved& c) {
                   j["id"] = c.id;
                   j["name"] = c.name;
                   j["from"] = container_json<Json>(c.from);
                   j["to"] = container_json<Json>(c.to);
                 },
                 [&](const AddedFromLibrary& c) {
                   j["id"] = c.id;
                   j["name"] = c.name;
                   j["to"] = container_json<Json>(c.to);
                 },
                 [&](const SentToLibrary& c) {
                   j["id"] = c.id;
                   j["name"] = c.name;
                   j["from"] = container_json<Json>(c.from);
                 },
                 [&](const Added& c) {
                   j["id"] = c.id;
                   j["name"] = c.name;
                   j["kind"] = std::string(json_word(c.kind));
                   j["to"] = container_json<Json>(c.to);
                 },
                 [&](const Removed& c) {
                   j["id"] = c.id;
                   j["name"] = c.name;
                   j["kind"] = std::string(json_word(c.kind));
                   j["from"] = container_json<Json>(c.from);
                 },
                 [&](const FolderCreated& c) {
                   j["id"] = c.id;
                   j["name"] = c.name;
                   j["at"] = container_json<Json>(c.at);
                 },
                 [&](const FolderRenamed& c) {
                   j["id"] = c.id;
                   // Here "from" and "to" are the folder's names, not container objects as in a
                   // move; for a resize they are strings or null, and for a moved page plain
                   // numbers. A reader has to look at "change" before these two.
                   j["from"] = c.from;
                   j["to"] = c.to;
                 },
                 [&](const FolderDissolved& c) {
                   j["id"] = c.id;
                   j["name"] = c.name;
                 },
                 [&](const WidgetResized& c) {
                   j["id"] = c.id;
                   j["name"] = c.name;
                   j["from"] = size_json<Json>(c.from);
                   j["to"] = size_json<Json>(c.to);
                 },
                 [&](const Reordered& c) { j["container"] = container_json<Json>(c.container); },
                 [&](const PageAdded& c) { j["page"] = c.page; },
                 [&](const PageRemoved& c) { j["page"] = c.page; },
                 [&](const PageMoved& c) {
                   j["from"] = c.from;
                   j["to"] = c.to;
                 },
             },
             change);
  return j;
}

template <class Json>
Json changes_json(const std::vector<ContainerChange>& changes) {
  // Starts as an array so that an empty list of changes gives [] and not null, which a
  // default-made Json would be.
  Json out = Json::array();
  for (const ContainerChange& change : changes) out.push_back(change_json<Json>(change));
  return out;
}

// Names come from the phone or an agent: in a sentence for the person they
// are cleaned, so that no name can break the line, reorder it or pass for
// another; the changes' own members keep them exact.
std::string shown(std::string_view name) { return base::clean_line(name); }

}  // namespace

// Each lambda returns a string literal, so all share the one return type std::visit needs and the
// view never dangles. The words are also the "change" values in the JSON, so editing one changes
// that output too.
std::string_view change_name(const ContainerChange& change) {
  return std::visit(Overload{
                        [](const Moved&) { return "moved"; },
                        [](const AddedFromLibrary&) { return "added_from_library"; },
                        [](const SentToLibrary&) { return "sent_to_library"; },
                        [](const Added&) { return "added"; },
                        [](const Removed&) { return "removed"; },
                        [](const FolderCreated&) { return "folder_created"; },
                        [](const FolderRenamed&) { return "folder_renamed"; },
                        [](const FolderDissolved&) { return "folder_dissolved"; },
                        [](const WidgetResized&) { return "widget_resized"; },
                        [](const Reordered&) { return "reordered"; },
                        [](const PageAdded&) { return "page_added"; },
                        [](const PageRemoved&) { return "page_removed"; },
                        [](const PageMoved&) { return "page_moved"; },
                    },
                    change);
}

// Words for a place, made to fit after "from", "to" or "on" in the sentences of describe_change,
// hence the lower case and the missing full stop.
std::string describe_container(const Container& container) {
  return std::visit(Overload{
                        [](const DockList&) { return std::string("the Dock"); },
                        [](const PageList& c) { return fmt::format("page {}", c.page + 1); },
                        [](const FolderList& c) {
                          // The first page of a folder goes unmentioned: page 0 of Games gives the
                          // “Games” folder, page 1 gives page 2 of the “Games” folder.
                          if (c.page == 0) return fmt::format("the \u201c{}\u201d folder", shown(c.name));
                          return fmt::format("page {} of the \u201c{}\u201d folder", c.page + 1, shown(c.name));
                        },
                    },
                    container);
}

// Names pass through shown right here, while containers go through describe_container, which
// cleans folder names itself. A new sentence must do the same with its names.
std::string describe_change(const ContainerChange& change) {
  const auto where = [](const Container& c) { return describe_container(c); };
  return std::visit(
      Overload{
          [&](const Moved& c) {
            return fmt::format("Moved {} from {} to {}", shown(c.name), where(c.from), where(c.to));
          },
          [&](const AddedFromLibrary& c) {
            return fmt::format("Added {} from the App Library to {}", shown(c.name), where(c.to));
          },
          [&](const SentToLibrary& c) {
            return fmt::format("Sent {} to the App Library (from {})", shown(c.name), where(c.from));
          },
          [&](const Added& c) { return fmt::format("Added {} to {}", shown(c.name), where(c.to)); },
          // An app is removed only as one copy of an app listed twice; the
          // app itself stays.
          [&](const Removed& c) {
            // The JSON does not make this distinction in words: both cases are "removed" there,
            // and "kind" tells them apart.
            if (c.kind == ItemKind::app) return fmt::format("Removed a copy of {} from {}", shown(c.name), where(c.from));
            return fmt::format("Removed {} from {}", shown(c.name), where(c.from));
          },
          [&](const FolderCreated& c) {
            return fmt::format("Created the \u201c{}\u201d folder on {}", shown(c.name), where(c.at));
          },
          [&](const FolderRenamed& c) {
            return fmt::format("Renamed the \u201c{}\u201d folder to \u201c{}\u201d", shown(c.from), shown(c.to));
          },
          [&](const FolderDissolved& c) { return fmt::format("Dissolved the \u201c{}\u201d folder", shown(c.name)); },
          [&](const WidgetResized& c) {
            return fmt::format("Resized {} from {} to {}", shown(c.name), size_text(c.from), size_text(c.to));
          },
          [&](const Reordered& c) { return fmt::format("Reordered {}", where(c.container)); },
          [&](const PageAdded& c) { return fmt::format("Added page {}", c.page + 1); },
          [&](const PageRemoved& c) { return fmt::format("Removed page {}", c.page + 1); },
          [&](const PageMoved& c) { return fmt::format("Moved page {} to position {}", c.from + 1, c.to + 1); },
      },
      change);
}

// One sentence per change in the same order, so line i belongs to change i; nothing is merged or
// left out, and no changes give an empty vector.
std::vector<std::string> describe_diff(const std::vector<ContainerChange>& changes) {
  std::vector<std::string> lines;
  lines.reserve(changes.size());
  for (const ContainerChange& change : changes) lines.push_back(describe_change(change));
  return lines;
}

// Members come out sorted by key, as nlohmann::json keeps its objects sorted; the array still
// follows the order of the changes.
nlohmann::json changes_to_json(const std::vector<ContainerChange>& changes) {
  return changes_json<nlohmann::json>(changes);
}

// The same content with the members in the order change_json assigns them, so each object begins
// with "change".
nlohmann::ordered_json changes_to_ordered_json(const std::vector<ContainerChange>& changes) {
  return changes_json<nlohmann::ordered_json>(changes);
}

// Gives a container on its own the same form it has inside a change from changes_to_ordered_json.
nlohmann::ordered_json container_to_json(const Container& container) {
  return container_json<nlohmann::ordered_json>(container);
}

}  // namespace core
