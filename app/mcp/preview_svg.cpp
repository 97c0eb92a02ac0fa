/*
 * Turns a layout into one SVG string, plus lists of the spots where a renderer adds pixels.
 * preview_svg works out the geometry, writes the head, the shared definitions and the title, then
 * has Drawing append the page panels and the Dock before the closing tag. Drawing appends straight
 * to the result, and since SVG paints in document order, the order of the calls decides what
 * covers what. The geometry must be filled in before the first panel, because page and dock read
 * their positions from it.
 */
#include "app/mcp/preview_svg.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/mcp/agent_text.h"
#include "base/text.h"
#include "core/demo_data.h"

namespace app::mcp {
namespace {

using core::ItemKind;
using core::ItemView;

std::string n(double value) { return svg_number(value); }

// Holds references only, so the scene and the result must outlive it. The layout and names
// pointers in the scene must be set, because page, dock and name_of dereference them.
class Drawing {
public:
  Drawing(const PreviewScene& scene, PreviewSvg& out) : scene_(scene), out_(out) {}

  // The path is drawn in a unit square and then scaled, so lengths given in the attributes are
  // scaled too. A 3 pixel line on a shape 64 wide has to be written as 3 / 64 = 0.047, which is
  // what stroke_width works out.
  void squircle_shape(double x, double y, double size, std::string_view attributes) {
    text() += fmt::format(R"~(<path d="{}" transform="translate({} {}) scale({})" {}/>)~", squircle_path(), n(x), n(y),
                          n(size), attributes);
  }
  // Strokes inside a scaled squircle are given in pixels and scaled back.
  std::string stroke_width(double pixels, double size) { return n(pixels / size); }

  // With picture backdrops the spot is only recorded and no rect is written, which leaves the fill
  // to the renderer. Otherwise the rect refers to the backdrop gradient that preview_svg defines
  // in the head.
  void backdrop_rect(double x, double y, double width, double height, double radius, bool dock) {
    if (scene_.picture_backdrops) {
      out_.backdrops.push_back({x, y, width, height, radius, dock});
      return;
    }
    text() += fmt::format(R"~(<rect x="{}" y="{}" width="{}" height="{}" rx="{}" fill="url(#backdrop)"/>)~", n(x), n(y),
                          n(width), n(height), n(radius));
  }

  void skeleton_bar(double x, double y, double width, double height, double opacity) {
    // Callers subtract fixed margins from the card width, so on a narrow card the result can drop
    // below zero. SVG does not allow a negative width, hence the clamp.
    text() += fmt::format(R"~(<rect x="{}" y="{}" width="{}" height="{}" rx="{}" fill="#1c1c1e" fill-opacity="{}"/>)~",
                          n(x), n(y), n(std::max(width, 0.0)), n(height), n(height / 2), n(opacity));
  }

  // The dark copy goes first and 0.8 lower, so the white text painted after it seems to have a
  // shadow. The label is escaped here, so callers must pass plain text.
  void icon_label(std::string_view label, double x, double y) {
    const std::string escaped = xml_escape(label);
    text() += fmt::format(
        R"~(<text x="{0}" y="{1}" font-size="11" font-weight="500" text-anchor="middle" fill="#000000" fill-opacity="0.35">{3}</text>)~"
        R"~(<text x="{0}" y="{2}" font-size="11" font-weight="500" text-anchor="middle" fill="#ffffff">{3}</text>)~",
        n(x), n(y + 0.8), n(y), escaped);
  }

  void draw_icon_tile(const std::string& id, std::string_view name, double x, double y, double size) {
    // Three cases in order: an icon the renderer composites, for which a grey tile is drawn and
    // the spot recorded; the demo's own icon, embedded and clipped by the sq path; or a grey tile
    // with a letter. The name is used only in the last.
    if (scene_.icons.contains(id)) {
      squircle_shape(x, y, size, R"~(fill="#e3e3e8")~");
      out_.icons.push_back({id, x, y, size});
    } else if (std::optional<std::string_view> icon = scene_.demo ? core::demo_icon_svg(id) : std::nullopt) {
      text() += fmt::format(
          R"~(<image x="{}" y="{}" width="{}" height="{}" preserveAspectRatio="xMidYMid slice" clip-path="url(#sq)" )~"
          R"~(href="data:image/svg+xml;base64,{}"/>)~",
          n(x), n(y), n(size), n(size), base::base64_encode(base::as_bytes(*icon)));
    } else {
      squircle_shape(x, y, size, R"~(fill="#e3e3e8")~");
      // Tiles below 20 get no letter: the 11.2 wide ones in a folder stay blank, while the 22 wide
      // badge on a widget gets one at font size 0.42 * 22 = 9.24.
      if (size >= 20)
        text() += fmt::format(
            R"~(<text x="{}" y="{}" font-size="{}" font-weight="600" text-anchor="middle" fill="#8e8e93">{}</text>)~",
            n(x + 0.5 * size), n(y + 0.65 * size), n(0.42 * size), xml_escape(placeholder_letter(name)));
    }
    squircle_shape(x, y, size,
                   fmt::format(R"~(fill="none" stroke="#000000" stroke-opacity="0.12" stroke-width="{}")~",
                               stroke_width(0.9, size)));
  }

  void draw_item(const ItemView& item, double x, double y, bool with_label) {
    if (item.kind == ItemKind::folder) {
      squircle_shape(x, y, icon_size, R"~(fill="#ffffff" fill-opacity="0.32")~");
      // Shows the first nine items, counted across the folder's pages, in a 3 by 3 grid. Item k =
      // 5 lands in column 2, row 1, at x + 37.52 and y + 22.4. The break leaves only the inner
      // loop, but k stays at 9, so later pages add nothing.
      std::size_t k = 0;
      for (const auto& page : item.pages)
        for (const ItemView& inner : page) {
          if (k == 9) break;
          draw_icon_tile(inner.id, name_of(inner), x + 7.28 + static_cast<double>(k % 3) * 15.12,
                         y + 7.28 + static_cast<double>(k / 3) * 15.12, 11.2);
          ++k;
        }
    } else if (item.kind == ItemKind::unknown) {
      const double s = icon_size;
      squircle_shape(x, y, s,
                     fmt::format(R"~(fill="#78787f" fill-opacity="0.35" stroke="#ffffff" stroke-opacity="0.75" )~"
                                 R"~(stroke-width="{}" stroke-dasharray="{} {}")~",
                                 stroke_width(1.5, s), stroke_width(3, s), stroke_width(2.5, s)));
    } else {
      draw_icon_tile(item.id, name_of(item), x, y, icon_size);
    }
    // The ring starts 4 outside the icon and is 64 wide, which fits evenly round an icon 56 wide,
    // so these numbers depend on icon_size. Items inside a folder are drawn as bare tiles and get
    // no ring of their own.
    if (scene_.changed.contains(item.id))
      squircle_shape(x - 4, y - 4, 64,
                     fmt::format(R"~(fill="none" stroke="#ffd60a" stroke-width="{}")~", stroke_width(3, 64)));
    // The name is cut before icon_label escapes it; cutting afterwards could break an escape
    // sequence in half.
    if (with_label) icon_label(truncate_chars(name_of(item), 12), x + 28, y + 71);
  }

  void draw_widget(const ItemView& item, const CellRect& rect, double cell_x, double cell_y) {
    const double x = cell_x + 10, y = cell_y + 6;
    const double ww = rect.w * cell_width - 20, wh = rect.h * cell_height - 30;
    const bool stack = item.kind == ItemKind::stack;
    // A widget with no host and no bundle id, whose kind is absent or appPredictions, is taken for
    // app suggestions and drawn as one faint icon shape per cell instead of a card.
    const bool suggestions = !stack && !item.host && !item.bundle_id &&
                             (!item.widget_kind || *item.widget_kind == "appPredictions");
    std::string label;
    if (suggestions) {
      for (std::uint32_t r = 0; r < rect.h; ++r)
        for (std::uint32_t c = 0; c < rect.w; ++c)
          squircle_shape(cell_x + c * cell_width + 10, cell_y + r * cell_height + 6, icon_size,
                         R"~(fill="#ffffff" fill-opacity="0.18")~");
      label = "Siri Suggestions";
    } else {
      if (stack) {
        // The cards behind go first, so the main card covers all but their top 10 and 5 units.
        // Both are centred: 0.14 + 0.72 + 0.14 and 0.07 + 0.86 + 0.07 each make 1.
        card(x + 0.14 * ww, y - 10, 0.72 * ww, 30, 0.28);
        card(x + 0.07 * ww, y - 5, 0.86 * ww, 30, 0.45);
      }
      card(x, y, ww, wh, 0.95);
      // A stack shows the host of its first element, or none when it is empty. The conditional
      // yields a temporary, and binding it to a const reference keeps it alive to the end of the
      // block.
      const std::optional<core::HostApp>& host =
          stack ? (item.elements.empty() ? std::nullopt : item.elements.front().host) : item.host;
      if (host)
        draw_icon_tile(host->bundle_id, host->name.value_or(name_of(item)), x + 13, y + 13, 22);
      else
        squircle_shape(x + 13, y + 13, 22, R"~(fill="#1c1c1e" fill-opacity="0.12")~");
      skeleton(rect, x, y, ww, wh);
      if (stack) stack_dots(item, x, y, ww, wh);
      if (stack) {
        label = "Widget Stack";
      } else {
        label = name_of(item);
        if (label.ends_with(" widget")) label.resize(label.size() - 7);
      }
    }
    if (scene_.changed.contains(item.id))
      text() += fmt::format(
          R"~(<rect x="{}" y="{}" width="{}" height="{}" rx="26" fill="none" stroke="#ffd60a" stroke-width="3"/>)~",
          n(x - 4), n(y - 4), n(ww + 8), n(wh + 8));
    // Allows one character per 6.5 units, so a card 130 wide takes 20. The clamp to 0 comes before
    // the cast because turning a negative double into size_t is undefined.
    icon_label(truncate_chars(label, static_cast<std::size_t>(std::max(0.0, std::floor(ww / 6.5)))), x + ww / 2,
               y + wh + 17);
  }

  // index picks the page of the layout and must be in range; slot is the panel's place in the
  // picture. They differ when a single page is drawn, which goes into slot 0 whatever its index.
  // With three panels per row, slot 4 falls in column 1, row 1, so x is pw + 48 and y is ph + 102.
  void page(std::size_t index, std::size_t slot) {
    const PreviewGeometry& g = out_.geometry;
    const double pw = static_cast<double>(g.panel_width), ph = static_cast<double>(g.panel_height);
    const double x = static_cast<double>(slot % g.panels_per_row) * (pw + 24) + 24;
    const double y = static_cast<double>(slot / g.panels_per_row) * (ph + 50) + 52;
    text() += fmt::format(
        R"~(<text x="{}" y="{}" font-size="13" font-weight="600" fill="#c7c7cc">Page {} )~"
        R"~(<tspan font-weight="400" fill="#8e8e93">(page {} in ops)</tspan></text>)~",
        n(x + 4), n(y + 17), index + 1, index);
    const double y0 = y + 26;
    backdrop_rect(x, y0, pw, ph, 40, false);
    text() += fmt::format(R"~(<text x="{}" y="{}" font-size="13" font-weight="600" fill="#ffffff">9:41</text>)~",
                          n(x + 30), n(y0 + 26));

    const std::vector<ItemView>& items = scene_.layout->pages[index];
    const Placement placement = estimate_positions(items, static_cast<std::uint32_t>(g.columns),
                                                   static_cast<std::uint32_t>(g.rows));
    std::vector<bool> left_out(items.size(), false);
    for (std::size_t i : placement.does_not_fit) left_out[i] = true;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (left_out[i]) continue;
      const CellRect& rect = placement.rects[i];
      const double cell_x = x + 18 + rect.col * cell_width, cell_y = y0 + 44 + rect.row * cell_height;
      if (items[i].kind == ItemKind::widget || items[i].kind == ItemKind::stack)
        draw_widget(items[i], rect, cell_x, cell_y);
      else
        draw_item(items[i], cell_x + 10, cell_y + 6, true);
    }

    if (placement.does_not_fit.empty()) {
      const std::size_t dots = scene_.layout->pages.size();
      // Dots stand 12 apart, so the row starts 6 left of the centre for each gap: three pages give
      // -12, 0 and +12.
      const double first = x + pw / 2 - static_cast<double>(dots - 1) * 6;
      for (std::size_t d = 0; d < dots; ++d)
        text() += fmt::format(R"~(<circle cx="{}" cy="{}" r="3" fill="#ffffff" fill-opacity="{}"/>)~",
                              n(first + static_cast<double>(d) * 12), n(y0 + ph - 15), d == index ? "0.95" : "0.4");
    } else {
      text() += fmt::format(R"~(<rect x="{}" y="{}" width="{}" height="20" rx="10" fill="#d7332a"/>)~", n(x + 40),
                            n(y0 + ph - 25), n(pw - 80));
      text() += fmt::format(
          R"~(<text x="{}" y="{}" font-size="12" font-weight="600" text-anchor="middle" fill="#ffffff">)~"
          R"~({} more do not fit on this page</text>)~",
          n(x + pw / 2), n(y0 + ph - 11), placement.does_not_fit.size());
    }
  }

  void dock() {
    const PreviewGeometry& g = out_.geometry;
    const std::vector<ItemView>& items = scene_.layout->dock;
    const double top = static_cast<double>(g.dock_top);
    text() += fmt::format(
        R"~(<text x="28" y="{}" font-size="13" font-weight="600" fill="#c7c7cc">Dock )~"
        R"~(<tspan font-weight="400" fill="#8e8e93">{} of {}</tspan></text>)~",
        n(top + 17), items.size(), scene_.grid.dock_max);
    const double dw = dock_glass_width(items.size(), scene_.grid.dock_max, g.panel_width);
    // The backdrop reaches 11 beyond the glass on each side: 24 + 11 = 35 across, 26 + 11 = 37
    // down, and 84 + 22 = 106 high.
    backdrop_rect(24, top + 26, dw + 22, 106, 34, true);
    text() += fmt::format(
        R"~(<rect x="35" y="{}" width="{}" height="84" rx="28" fill="#ffffff" fill-opacity="0.22" stroke="#ffffff" )~"
        R"~(stroke-opacity="0.25" stroke-width="0.75"/>)~",
        n(top + 37), n(dw));
    // Centres the row of cells in the glass. Should the cells be wider than the glass, the
    // difference is negative and the row overhangs equally on both sides.
    const double start = 35 + (dw - static_cast<double>(items.size()) * cell_width) / 2;
    for (std::size_t k = 0; k < items.size(); ++k)
      draw_item(items[k], start + static_cast<double>(k) * cell_width + 10, top + 51, false);
  }

  std::string& text() { return out_.text; }
  std::string name_of(const ItemView& item) const { return agent_item_name(item, *scene_.names); }

private:
  void card(double x, double y, double width, double height, double opacity) {
    text() += fmt::format(R"~(<rect x="{}" y="{}" width="{}" height="{}" rx="22" fill="#ffffff" fill-opacity="{}"/>)~",
                          n(x), n(y), n(width), n(height), n(opacity));
  }

  // Grey bars standing for the widget's content: a list for tall widgets, a
  // few lines for narrow ones, lines and a dotted column for wide ones.
  void skeleton(const CellRect& rect, double x, double y, double ww, double wh) {
    const double iw = ww - 26, b = y + wh - 13, left = x + 13;
    if (rect.h >= 4) {
      skeleton_bar(left, y + 49, 0.4 * iw, 13, 0.16);
      constexpr double fractions[] = {0.70, 0.52, 0.62, 0.46};
      double row = y + 77;
      for (double f : fractions) {
        // Stops before a row would cross the bottom margin. On a card 250 high, b is y + 237: rows
        // at 77, 121 and 165 fit, while the fourth would end at 239.
        if (row + 30 > b) break;
        text() += fmt::format(
            R"~(<rect x="{}" y="{}" width="30" height="30" rx="8" fill="#1c1c1e" fill-opacity="0.09"/>)~", n(left),
            n(row));
        skeleton_bar(left + 40, row + 4, f * (iw - 40), 7, 0.1);
        skeleton_bar(left + 40, row + 17, (f - 0.18) * (iw - 40), 7, 0.06);
        row += 44;
      }
    } else if (rect.w < 4) {
      skeleton_bar(left, b - 40, 0.46 * iw, 13, 0.16);
      skeleton_bar(left, b - 20, 0.78 * iw, 7, 0.1);
      skeleton_bar(left, b - 7, 0.58 * iw, 7, 0.1);
    } else {
      skeleton_bar(left, b - 28, 0.3 * iw, 13, 0.16);
      skeleton_bar(left, b - 7, 0.42 * iw, 7, 0.1);
      const double column = left + 0.54 * iw;
      constexpr double fractions[] = {0.72, 0.54, 0.64};
      const double tops[] = {b - 7 - 32, b - 7 - 16, b - 7};
      for (std::size_t i = 0; i < 3; ++i) {
        text() += fmt::format(R"~(<circle cx="{}" cy="{}" r="4" fill="#1c1c1e" fill-opacity="0.16"/>)~", n(column + 4),
                              n(tops[i] + 3.5));
        skeleton_bar(column + 14, tops[i], fractions[i] * (0.46 * iw - 14), 7, 0.1);
      }
    }
  }

  void stack_dots(const ItemView& item, double x, double y, double ww, double wh) {
    // An empty stack still gets two dots, and a stack of ten gets six. They stand 9 apart round
    // the middle of the card.
    const std::size_t count = std::clamp<std::size_t>(item.elements.size(), 2, 6);
    const double first = y + wh / 2 - static_cast<double>(count - 1) * 4.5;
    for (std::size_t d = 0; d < count; ++d)
      text() += fmt::format(R"~(<circle cx="{}" cy="{}" r="2.5" fill="#1c1c1e" fill-opacity="{}"/>)~", n(x + ww - 9),
                            n(first + static_cast<double>(d) * 9), d == 0 ? "0.7" : "0.22");
  }

  const PreviewScene& scene_;
  PreviewSvg& out_;
};

}  // namespace

PreviewSvg preview_svg(const PreviewScene& scene) {
  PreviewSvg out;
  // This count sets the size of the picture, so it must match the panels drawn below: one for a
  // chosen page, otherwise one for each page.
  const std::size_t shown = scene.page ? 1 : scene.layout->pages.size();
  out.geometry = preview_geometry(scene.grid.columns, scene.grid.rows, shown);
  const PreviewGeometry& g = out.geometry;
  out.text = fmt::format(
      R"~(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{1}" viewBox="0 0 {0} {1}" )~"
      R"~(font-family="Helvetica Neue, Helvetica, Arial, sans-serif">)~",
      g.width, g.height);
  out.text += fmt::format(
      R"~(<defs><clipPath id="sq" clipPathUnits="objectBoundingBox"><path d="{}"/></clipPath>)~"
      R"~(<linearGradient id="backdrop" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#80858d"/>)~"
      R"~(<stop offset="1" stop-color="#5f636a"/></linearGradient></defs>)~",
      squircle_path());
  const std::string title =
      fmt::format("{} — {}{}", clean_name(scene.device_name),
                  scene.planned ? "after the planned changes (changed items ringed)" : "as it is now",
                  scene.demo ? " — DEMO, pretend iPhone" : "");
  out.text += fmt::format(R"~(<text x="24" y="33" font-size="17" font-weight="600" fill="#f2f2f7">{}</text>)~",
                          xml_escape(title));

  Drawing drawing(scene, out);
  if (scene.page) {
    drawing.page(*scene.page, 0);
  } else {
    for (std::size_t i = 0; i < scene.layout->pages.size(); ++i) drawing.page(i, i);
  }
  drawing.dock();
  out.text += "</svg>";
  return out;
}

}  // namespace app::mcp
