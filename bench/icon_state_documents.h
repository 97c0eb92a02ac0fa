#pragma once
// Icon states shaped as the phone sends them (a list: the Dock, then one
// array per page), in three sizes: a small iPhone, a typical iPhone and a
// large iPad with folders, widgets, widget stacks and web clips. Built in
// code so that every run measures the same documents.

#include <fmt/format.h>

#include <string>

#include "plist/value.h"

namespace bench_docs {

struct Shape {
  int dock = 4;
  int pages = 1;
  int per_page = 24;
  int folder_every = 0;   // a folder on every n-th page, 0 for none
  int folder_pages = 1;
  int widget_every = 0;   // a widget on every n-th page
  int stack_every = 0;    // a widget stack on every n-th page
  int web_clip_every = 0; // a web clip on every n-th page
};

inline plist::Value app(int n) {
  const std::string id = fmt::format("com.vendor{}.app{:03}", n % 37, n);
  return plist::Dictionary{
      {"displayIdentifier", id},
      {"bundleIdentifier", id},
      {"bundleVersion", fmt::format("{}.{}.{}", n % 9 + 1, n % 17, n % 5)},
      {"displayName", fmt::format("App {}", n)},
      {"iconModDate", plist::Date{7.6e8 + 3607.25 * n}},
  };
}

inline plist::Value widget_of(int n, std::string_view size) {
  const std::string bundle = fmt::format("com.vendor{}.app{:03}", n % 11, n % 40);
  return plist::Dictionary{
      {"iconType", "custom"},
      {"elementType", "widget"},
      {"gridSize", std::string(size)},
      {"bundleIdentifier", bundle + ".WidgetExtension"},
      {"containerBundleIdentifier", bundle},
      {"widgetIdentifier", fmt::format("{}.widget.kind{}", bundle, n % 3)},
      {"uniqueIdentifier", fmt::format("6F1B2C3D-{:04X}-4000-8000-{:012X}", n, 0x5A5A00 + n)},
  };
}

inline plist::Value stack(int n) {
  plist::Array elements;
  for (int i = 0; i < 3; ++i) elements.push_back(widget_of(n * 3 + i, "medium"));
  return plist::Dictionary{
      {"iconType", "custom"},
      {"gridSize", "medium"},
      {"elements", std::move(elements)},
      {"allowsSuggestions", true},
      {"allowsSmartRotate", n % 2 == 0},
      {"uniqueIdentifier", fmt::format("A1B2C3D4-{:04X}-4000-9000-{:012X}", n, 0x77 + n)},
  };
}

inline plist::Value web_clip(int n) {
  return plist::Dictionary{
      {"displayIdentifier", fmt::format("com.apple.webapp-{:08X}-{:04X}", 0xC0FFEE00 + n, n)},
      {"displayName", fmt::format("Site {}", n)},
      {"webClipURL", fmt::format("https://www.example{}.com/start?from=home&n={}", n, n)},
      {"iconType", "webClip"},
  };
}

inline plist::Value folder(int& next, int n, int pages) {
  plist::Array lists;
  for (int p = 0; p < pages; ++p) {
    plist::Array page;
    for (int i = 0; i < 9; ++i) page.push_back(app(next++));
    lists.push_back(std::move(page));
  }
  return plist::Dictionary{
      {"displayName", fmt::format("Folder {}", n)},
      {"listType", "folder"},
      {"iconLists", std::move(lists)},
  };
}

inline plist::Value icon_state(const Shape& shape) {
  int next = 0;
  plist::Array state;
  plist::Array dock;
  for (int i = 0; i < shape.dock; ++i) dock.push_back(app(next++));
  state.push_back(std::move(dock));
  const auto every = [](int n, int p) { return n > 0 && p % n == 0; };
  for (int p = 0; p < shape.pages; ++p) {
    plist::Array page;
    if (every(shape.widget_every, p)) page.push_back(widget_of(p, p % 2 ? "medium" : "small"));
    if (every(shape.stack_every, p + 1)) page.push_back(stack(p));
    if (every(shape.folder_every, p + 1)) page.push_back(folder(next, p, shape.folder_pages));
    if (every(shape.web_clip_every, p + 2)) page.push_back(web_clip(p));
    while (static_cast<int>(page.size()) < shape.per_page) page.push_back(app(next++));
    state.push_back(std::move(page));
  }
  return state;
}

// About 9 KB in binary: three pages of an iPhone.
inline plist::Value small_iphone() {
  return icon_state(Shape{.dock = 4, .pages = 3, .per_page = 20, .folder_every = 1, .folder_pages = 2,
                          .widget_every = 2});
}

// About 35 KB in XML: four pages of an iPhone.
inline plist::Value typical_iphone() {
  return icon_state(Shape{.dock = 4, .pages = 4, .per_page = 22, .folder_every = 3, .widget_every = 2,
                          .stack_every = 4, .web_clip_every = 4});
}

// About 140 KB in XML: sixteen pages of an iPad.
inline plist::Value large_ipad() {
  return icon_state(Shape{.dock = 6, .pages = 16, .per_page = 22, .folder_every = 4, .folder_pages = 2,
                          .widget_every = 3, .stack_every = 5, .web_clip_every = 3});
}

}  // namespace bench_docs
