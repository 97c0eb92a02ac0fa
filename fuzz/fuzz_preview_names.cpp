// Arbitrary bytes as the names a phone reports (its own, its apps', a
// folder's, a widget host's) in the preview's SVG. Whatever the names, the
// SVG has the same markup as with plain names: a name can add no element
// and no attribute.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/mcp/layout.h"
#include "app/mcp/preview_svg.h"

namespace {

// Gives exactly six names, the indexes 0 to 5 that svg_with reads; text after a sixth newline is
// dropped.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (parts.size() < 6) {
    const std::size_t end = text.find('\n', at);
    parts.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    // Without this break, npos + 1 would wrap to 0 and the scan would start over from the first
    // name.
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  // Pads short input with empty names: "a\nb" gives "a", "b" and four empty strings.
  parts.resize(6);
  return parts;
}

core::ItemView named(std::string id, core::ItemKind kind, std::string name) {
  core::ItemView item;
  item.id = std::move(id);
  item.kind = kind;
  item.name = std::move(name);
  return item;
}

std::string svg_with(const std::vector<std::string>& names) {
  core::LayoutView layout;
  core::ItemView folder = named("folder:f", core::ItemKind::folder, names[1]);
  folder.pages = {{named("in.folder", core::ItemKind::app, names[2])}};
  core::ItemView widget = named("widget:w", core::ItemKind::widget, "widget:w");
  widget.host = core::HostApp{"host.app", names[3]};
  widget.widget_kind = "k";
  // The folder and widget are copied in here, so both must be complete before this line.
  layout.pages = {{named("a", core::ItemKind::app, names[4]), folder, widget,
                   named("unknown:1", core::ItemKind::unknown, names[5])}};
  layout.dock = {named("d", core::ItemKind::app, names[4])};
  const app::mcp::DisplayNames display = app::mcp::display_names(layout, {});
  app::mcp::PreviewScene scene;
  // The scene keeps pointers to these locals, so they must outlive the preview_svg call.
  scene.layout = &layout;
  scene.names = &display;
  scene.grid = core::Grid{.columns = 4, .rows = 6, .dock_max = 4};
  scene.device_name = names[0];
  // These match ids set in the layout above, not names.
  scene.changed = {"a", "widget:w"};
  scene.planned = true;
  return app::mcp::preview_svg(scene).text;
}

// Escaped characters don't count: a name <b> written raw adds two, but as &lt;b&gt; adds none.
std::size_t markup(std::string_view svg) {
  std::size_t n = 0;
  for (char c : svg) n += c == '<' || c == '>' || c == '"';
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> names = split(std::string_view(reinterpret_cast<const char*>(data), size));
  // Counted once, on the first run; the layout is the same for both sides, so only the names can
  // change the count.
  static const std::size_t plain = markup(svg_with(std::vector<std::string>(6, "x")));
  if (markup(svg_with(names)) != plain) __builtin_trap();
  return 0;
}
