// The read view written straight to bytes: a read of a full
// phone holds thousands of items, and building a JSON tree of copies first
// cost more in allocations than the writing itself. The bytes are those of
// the tree form (to_json) in the same style; text that is not valid UTF-8
// gets U+FFFD as make_text_valid gives it.

#include "app/views.h"

#include <nlohmann/json.hpp>

#include <variant>

#include "base/json_stream.h"
#include "base/overloaded.h"
#include "core/grid.h"

namespace app {
namespace {

// Each key is followed by exactly one value, and the order matches place_json, since both forms
// have to give the same bytes.
void write_place(base::JsonStream& out, const core::Place& place) {
  out.begin_object();
  std::visit(base::Overloaded{
                 [&](const core::DockPlace& p) {
                   out.key("in");
                   out.text("dock");
                   out.key("index");
                   // The braces reject a narrowing conversion at compile time: if the index became
                   // a signed type, this would fail to build rather than turn a negative value
                   // into a huge one.
                   out.number(std::uint64_t{p.index});
                 },
                 [&](const core::PagePlace& p) {
                   out.key("in");
                   out.text("page");
                   out.key("page");
                   out.number(std::uint64_t{p.page});
                   out.key("index");
                   out.number(std::uint64_t{p.index});
                 },
                 [&](const core::FolderPlace& p) {
                   out.key("in");
                   out.text("folder");
                   out.key("folder");
                   out.text(p.folder);
                   out.key("page");
                   out.number(std::uint64_t{p.page});
                   out.key("index");
                   out.number(std::uint64_t{p.index});
                 },
             },
             place);
  out.end_object();
}

void write_host(base::JsonStream& out, const core::HostApp& host) {
  out.begin_object();
  out.key("bundle_id");
  out.text(host.bundle_id);
  if (host.name) {
    out.key("name");
    out.text(*host.name);
  }
  out.end_object();
}

// Declared ahead because write_item and write_pages call each other.
void write_pages(base::JsonStream& out, const std::vector<std::vector<core::ItemView>>& pages);

// Follows item_json member for member, with the same order and the same tests for what is left
// out. The output takes shape in the order of these calls, so a key moved or a test changed on one
// side only makes the two forms differ.
void write_item(base::JsonStream& out, const core::ItemView& item) {
  out.begin_object();
  out.key("id");
  out.text(item.id);
  out.key("kind");
  out.text(core::json_word(item.kind));
  out.key("name");
  out.text(item.name);
  if (item.bundle_id) {
    out.key("bundle_id");
    out.text(*item.bundle_id);
  }
  if (item.host) {
    out.key("host");
    write_host(out, *item.host);
  }
  if (item.widget_kind) {
    out.key("widget_kind");
    out.text(*item.widget_kind);
  }
  if (!item.elements.empty()) {
    out.key("elements");
    out.begin_array();
    // An element with neither host nor widget_kind comes out as {}, as it does in the tree form.
    for (const core::StackElementView& element : item.elements) {
      out.begin_object();
      if (element.host) {
        out.key("host");
        write_host(out, *element.host);
      }
      if (element.widget_kind) {
        out.key("widget_kind");
        out.text(*element.widget_kind);
      }
      out.end_object();
    }
    out.end_array();
  }
  if (item.widget_size) {
    out.key("widget_size");
    out.text(item.widget_size->as_str());
  }
  if (item.slots) {
    out.key("slots");
    out.number(std::uint64_t{*item.slots});
  }
  out.key("place");
  write_place(out, item.place);
  // Pages lead back into write_item for each item they hold; an item without pages ends the
  // recursion and gets no `pages` member.
  if (!item.pages.empty()) {
    out.key("pages");
    write_pages(out, item.pages);
  }
  out.end_object();
}

// An empty page is written as [], so the pages after it keep their positions.
void write_pages(base::JsonStream& out, const std::vector<std::vector<core::ItemView>>& pages) {
  out.begin_array();
  for (const auto& page : pages) {
    out.begin_array();
    for (const core::ItemView& item : page) write_item(out, item);
    out.end_array();
  }
  out.end_array();
}

void write_layout(base::JsonStream& out, const core::LayoutView& layout) {
  out.begin_object();
  out.key("dock");
  out.begin_array();
  for (const core::ItemView& item : layout.dock) write_item(out, item);
  out.end_array();
  out.key("pages");
  write_pages(out, layout.pages);
  out.end_object();
}

void write_library(base::JsonStream& out, const std::vector<LibraryApp>& library) {
  out.begin_array();
  for (const LibraryApp& app : library) {
    out.begin_object();
    out.key("id");
    out.text(app.id);
    out.key("name");
    out.text(app.name);
    out.key("kind");
    // Only the `other` kind pays for building a small tree. The two fixed words must equal what
    // core::to_json gives for those kinds, or the library would differ from its tree form.
    if (app.kind.type == core::AppKind::Type::other)
      out.tree(core::to_json(app.kind));
    else
      out.text(app.kind.type == core::AppKind::Type::user ? "user" : "system");
    out.key("placeholder");
    out.boolean(app.placeholder);
    out.end_object();
  }
  out.end_array();
}

}  // namespace

// The stream writes into `bytes`, so the string is declared first and outlives it. The device, the
// grid and the issues go through trees built by core, while the layout and the library, which grow
// with the number of items, are written directly.
std::string write_view(const ReadView& view, base::JsonStyle style) {
  std::string bytes;
  base::JsonStream out(bytes, style);
  out.begin_object();
  out.key("device");
  out.tree(core::to_json(view.device));
  out.key("lock_state");
  out.text(device::to_string(view.lock_state));
  out.key("grid");
  out.tree(core::grid_to_json(view.grid));
  out.key("layout");
  write_layout(out, view.layout);
  out.key("fingerprint");
  out.text(view.fingerprint);
  out.key("library");
  write_library(out, view.library);
  out.key("warnings");
  out.begin_array();
  // One issue's tree exists at a time and is gone before the next is built.
  for (const core::Issue& issue : view.warnings) out.tree(core::issue_to_ordered_json(issue));
  out.end_array();
  out.key("read_at");
  out.text(view.read_at);
  out.key("demo");
  out.boolean(view.demo);
  out.end_object();
  return bytes;
}

}  // namespace app
