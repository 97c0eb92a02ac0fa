/*
 * Works out what a list of edits would do to a layout read from a phone. plan_ops selects the
 * device, has check_plan_is_current read it again and compare fingerprints, and passes that read
 * to build_preview. There the edits are applied, and the result is shown, validated and compared
 * with the layout as read. library_apps lists what the home screen leaves out, and the plain read
 * view in reading.cpp uses it too.
 */
#include "app/app.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <unordered_set>

#include "base/result.h"
#include "base/text.h"
#include "core/diff.h"
#include "core/fingerprint.h"
#include "core/model.h"
#include "core/validate.h"

namespace app {

namespace {

// A locale with the system's Unicode case tables, made once.
locale_t unicode_locale() {
  // The first name that opens is kept for the run. If none opens, the null is kept as well and
  // lower_case uses its ASCII rule for all text, so "É" would stay as it is.
  static const locale_t locale = [] {
    for (const char* name : {"C.UTF-8", "en_US.UTF-8", "UTF-8"})
      if (locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) return l;
    return static_cast<locale_t>(nullptr);
  }();
  return locale;
}

// Every character lower-cased; an ill-formed sequence reads as U+FFFD.
// The locale is loaded only for text beyond ASCII, whose letters it lowers
// as the ASCII rule does: most names never need its files opened.
std::string lower_case(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const locale_t locale = ascii ? static_cast<locale_t>(nullptr) : unicode_locale();
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const base::DecodedChar decoded = base::next_code_point(text, i);
    i += decoded.length;
    char32_t c = decoded.code_point;
    if (locale) {
      c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
    } else if (c >= 'A' && c <= 'Z') {
      c += 'a' - 'A';
    }
    base::append_utf8(out, c);
  }
  return out;
}

}  // namespace

DiffView diff_view(const core::Layout& before, const core::Layout& after) {
  DiffView view{.changes = core::diff_layouts(before, after), .lines = {}};
  view.lines = core::describe_diff(view.changes);
  return view;
}

std::vector<LibraryApp> library_apps(const std::vector<core::InstalledApp>& apps, const core::Layout& layout) {
  // Holds item ids and bundle ids together, because app_bundle_id gives none for some items; the
  // apps below are looked up by bundle id.
  std::unordered_set<std::string> on_home_screen;
  for (const core::PlacedItem& placed : core::items_with_places(layout)) {
    on_home_screen.insert(placed.item->id);
    if (auto bundle = core::app_bundle_id(*placed.item)) on_home_screen.emplace(*bundle);
  }
  // The lower-cased name is made once per app instead of in each comparison of the sort.
  struct Keyed {
    std::string key;
    std::size_t position;
    LibraryApp app;
  };
  std::vector<Keyed> keyed;
  for (const core::InstalledApp& app : apps) {
    if (app.hidden || on_home_screen.contains(app.bundle_id)) continue;
    LibraryApp entry{.id = app.bundle_id, .name = app.name.value_or(app.bundle_id), .kind = app.kind,
                     .placeholder = app.placeholder};
    // Braces initialize from left to right, so the key is read from entry.name before the entry is
    // moved away.
    keyed.push_back(Keyed{lower_case(entry.name), keyed.size(), std::move(entry)});
  }
  // std::sort does not keep the order of equal elements, so position breaks ties: "Notes" at 0
  // stays before "notes" at 3.
  std::sort(keyed.begin(), keyed.end(),
            [](const Keyed& a, const Keyed& b) { return std::tie(a.key, a.position) < std::tie(b.key, b.position); });
  std::vector<LibraryApp> out;
  out.reserve(keyed.size());
  for (Keyed& k : keyed) out.push_back(std::move(k.app));
  return out;
}

PreviewView build_preview(const core::PhoneRead& read, std::span<const core::Op> ops) {
  auto applied = core::apply_ops(read.layout, ops);
  if (!applied) {
    // When an operation cannot be applied, the view shows the layout as read, with the index,
    // operation and reason of the failure and nothing validated or compared.
    return PreviewView{
        .layout = core::build_layout_view(read.layout, read.installed_apps),
        .library = library_apps(read.installed_apps, read.layout),
        .validation = {},
        .diff = {},
        .op_error = OpErrorView{applied.error().index, applied.error().op, applied.error().reason},
        .unchanged = true,
    };
  }
  core::Layout& target = *applied;
  // Must come before the calls below, so that the view, the validation, the diff and the equality
  // test all see the same names.
  core::apply_display_names(target, read.installed_apps);
  const core::ValidationContext check{read.grid, read.installed_apps, read.info.product_version};
  return PreviewView{
      .layout = core::build_layout_view(target, read.installed_apps),
      .library = library_apps(read.installed_apps, target),
      .validation = core::validate_plan(read.layout, target, check),
      .diff = diff_view(read.layout, target),
      .op_error = std::nullopt,
      .unchanged = core::layouts_equal(target, read.layout),
  };
}

AppTask<PreviewView> plan_ops(AppContext context, DeviceRequest requested, std::string fingerprint,
                              std::vector<core::Op> ops) {
  CO_TRY(auto device, co_await select_device(context, std::move(requested)));
  CO_TRY(auto read, co_await check_plan_is_current(context, std::move(device), std::move(fingerprint)));
  // The shared pointer in `read` keeps the phone's data alive while build_preview works on
  // references to it.
  co_return build_preview(*read, ops);
}

}  // namespace app
