#include "core/validate.h"

#include <fmt/format.h>

#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "base/unicode.h"
#include "core/model_internal.h"

namespace core {
namespace {

using model_internal::is_widget_like;

// A name the phone can hold: its folder labels are short, and a name of
// megabytes makes a plan too large to apply and a send the phone refuses.
// 256 characters leaves room for any name a person types.
constexpr std::size_t folder_name_limit = 256;

// A new or changed name must show something, stay on one line, keep the
// text around it in order and fit the phone: no control, no line or
// paragraph separator, no bidirectional embedding, override or isolate, at
// least one character that is drawn (not white space or invisible
// formatting), and at most folder_name_limit characters.
bool folder_name_ok(std::string_view name) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < name.size();) {
    // An ill-formed byte reads as U+FFFD, which is drawn.
    const base::DecodedChar decoded = base::next_code_point(name, i);
    i += decoded.length;
    if (++characters > folder_name_limit) return false;
    if (base::is_line_break(decoded.code_point) || base::is_bidi_control(decoded.code_point)) return false;
  }
  return base::has_visible_character(name);
}

// iOS 27 may reset the shown widget of a stack after a write. The major
// version is the text before the first "."; a version that cannot be read
// counts as 27 or later, so the warning errs on the side of showing.
bool major_version_below_27(std::string_view version) {
  std::string_view major = version.substr(0, version.find('.'));
  if (major.starts_with('+')) major.remove_prefix(1);
  if (major.empty()) return false;
  std::uint32_t number = 0;
  const char* end = major.data() + major.size();
  const auto [stop, error] = std::from_chars(major.data(), end, number);
  if (error != std::errc{} || stop != end) return false;
  return number < 27;
}

bool has_items(const Item& folder) {
  for (const ItemList& page : folder.pages)
    if (!page.empty()) return true;
  return false;
}

// The same entry with the same contents; names from the installed-app list
// are left out, since only one side may have been given them.
bool same_item(const Item& a, const Item& b) {
  if (a.id != b.id || a.kind != b.kind || a.raw != b.raw || a.pages.size() != b.pages.size()) return false;
  for (std::size_t p = 0; p < a.pages.size(); ++p) {
    if (a.pages[p].size() != b.pages[p].size()) return false;
    for (std::size_t i = 0; i < a.pages[p].size(); ++i)
      if (!same_item(a.pages[p][i], b.pages[p][i])) return false;
  }
  return true;
}

bool same_list(const ItemList* a, const ItemList* b) {
  if (!a || !b || a->size() != b->size()) return false;
  for (std::size_t i = 0; i < a->size(); ++i)
    if (!same_item((*a)[i], (*b)[i])) return false;
  return true;
}

// The list an item sits in: the Dock, a page, or a folder's page. Its index
// is left out, so a move of another item on the same list does not count.
struct ListKey {
  int group = 0;  // 0 the Dock, 1 a page, 2 a folder's page
  std::string_view folder;
  std::size_t page = 0;
  friend bool operator==(const ListKey&, const ListKey&) = default;
};

ListKey list_key(const Place& place) {
  if (const auto* page = std::get_if<PagePlace>(&place)) return {1, {}, page->page};
  if (const auto* folder = std::get_if<FolderPlace>(&place)) return {2, folder->folder, folder->page};
  return {};
}

// What an issue is about, to tell whether the plan left it as the phone has
// it: the places and contents of one item, the Dock, or one page.
struct Scope {
  enum class Kind { item, dock, page };
  Kind kind = Kind::item;
  std::string_view id;
  std::size_t page = 0;
};

class Checker {
public:
  // Which errors the phone's own layout already has: none known (the check
  // of the baseline against itself), those the baseline raised against
  // itself, or every one raised, when the target is the baseline and so
  // raises exactly what that check would. An equal error about something
  // the plan leaves as it is becomes a warning.
  enum class OnPhone { unknown, listed, all };
  Checker(const Layout& baseline, const Layout& target, const ValidationContext& context, OnPhone known,
          const std::vector<Issue>* on_phone = nullptr)
      : baseline_(baseline),
        target_(target),
        context_(context),
        known_(known),
        on_phone_(on_phone),
        baseline_items_(items_with_places(baseline)),
        target_items_(items_with_places(target)) {
    for (const PlacedItem& placed : baseline_items_) baseline_by_id_.try_emplace(placed.item->id, placed.item);
    for (const InstalledApp& app : context_.installed_apps) installed_.insert(app.bundle_id);
  }

  Validation run() {
    check_duplicates();
    check_dock();
    check_pages();
    for (const PlacedItem& placed : target_items_) check_item(placed);
    check_removals();
    if (context_.grid.fallback)
      push(IssueCode::grid_fallback, std::nullopt, fmt::format("Grid sizes are guesses: {}.", *context_.grid.fallback));
    push(IssueCode::gaps_cleared, std::nullopt,
         "Empty spaces you left between icons on the phone cannot be seen here; writing closes them up, on every "
         "page.");
    push(IssueCode::hidden_pages_unseen, std::nullopt,
         "Pages hidden on the phone cannot be seen here. Unhide them first if you are rearranging a lot.");
    return std::move(validation_);
  }

private:
  void push(IssueCode code, std::optional<std::string> item, std::string message) {
    push_issue(validation_, code, std::move(item), std::move(message));
  }

  // An error the phone's own layout already has does not block a plan that
  // leaves it alone: the person could not change anything else otherwise.
  void push(IssueCode code, std::optional<std::string> item, std::string message, const Scope& scope) {
    if (severity_of(code) == Severity::error && already_on_phone(code, item, message) && unchanged(scope)) {
      validation_.warnings.push_back(Issue{.code = code,
                                           .severity = Severity::warning,
                                           .message = message + " (Already on the phone; the plan leaves it as it is.)",
                                           .item = std::move(item)});
      return;
    }
    push(code, std::move(item), std::move(message));
  }

  bool already_on_phone(IssueCode code, const std::optional<std::string>& item, const std::string& message) const {
    if (known_ == OnPhone::all) return true;
    if (known_ == OnPhone::unknown) return false;
    for (const Issue& issue : *on_phone_)
      if (issue.code == code && issue.item == item && issue.message == message) return true;
    return false;
  }

  static std::vector<std::pair<ListKey, const Item*>> places_of(const std::vector<PlacedItem>& items,
                                                                std::string_view id) {
    std::vector<std::pair<ListKey, const Item*>> out;
    for (const PlacedItem& placed : items)
      if (placed.item->id == id) out.emplace_back(list_key(placed.place), placed.item);
    return out;
  }

  bool unchanged(const Scope& scope) const {
    switch (scope.kind) {
      case Scope::Kind::dock: return same_list(&baseline_.dock, &target_.dock);
      case Scope::Kind::page: {
        const auto page = [&](const Layout& layout) {
          return scope.page < layout.pages.size() ? &layout.pages[scope.page] : nullptr;
        };
        return same_list(page(baseline_), page(target_));
      }
      case Scope::Kind::item: {
        const auto before = places_of(baseline_items_, scope.id);
        const auto after = places_of(target_items_, scope.id);
        if (before.size() != after.size()) return false;
        for (std::size_t i = 0; i < before.size(); ++i)
          if (before[i].first != after[i].first || !same_item(*before[i].second, *after[i].second)) return false;
        return true;
      }
    }
    return false;
  }

  const Item* in_baseline(const std::string& id) const {
    auto found = baseline_by_id_.find(id);
    return found == baseline_by_id_.end() ? nullptr : found->second;
  }

  void check_duplicates() {
    std::unordered_map<std::string_view, std::size_t> counts;
    for (const PlacedItem& placed : target_items_) ++counts[placed.item->id];
    std::unordered_set<std::string_view> reported;
    for (const PlacedItem& placed : target_items_) {
      const Item& item = *placed.item;
      const std::size_t count = counts[item.id];
      if (count < 2 || !reported.insert(item.id).second) continue;
      push(IssueCode::duplicate_item, item.id,
           fmt::format("{} appears {} times; each item can be in one place only.", item_display_name(item), count),
           Scope{.id = item.id});
    }
  }

  void check_dock() {
    const Grid& grid = context_.grid;
    if (target_.dock.size() > grid.dock_max)
      push(IssueCode::dock_over_capacity, std::nullopt,
           fmt::format("The Dock holds {} items here, but this device allows {}.", target_.dock.size(),
                       grid.dock_max),
           Scope{.kind = Scope::Kind::dock});
    for (const Item& item : target_.dock)
      if (is_widget_like(item))
        push(IssueCode::widget_in_dock, item.id,
             fmt::format("{} is a widget; widgets cannot go in the Dock.", describe_item(item)), Scope{.id = item.id});
  }

  void check_pages() {
    const std::uint64_t capacity = std::uint64_t{context_.grid.columns} * context_.grid.rows;
    for (std::size_t p = 0; p < target_.pages.size(); ++p) {
      const ItemList& page = target_.pages[p];
      const std::size_t number = p + 1;
      if (page.empty()) {
        push(IssueCode::empty_page_dropped, std::nullopt,
             fmt::format("Page {} is empty and will not be kept.", number));
        continue;
      }
      if (auto cells = list_cells(page)) {
        if (*cells > capacity)
          push(IssueCode::page_over_capacity, std::nullopt,
               fmt::format("Page {} needs {} cells but a page has {}.", number, *cells, capacity),
               Scope{.kind = Scope::Kind::page, .page = p});
        continue;
      }
      for (const Item& item : page)
        if (!item_cells(item))
          push(IssueCode::widget_size_unknown, item.id,
               fmt::format("{} has a size this tool cannot measure, so page {} was not checked for space.",
                           describe_item(item), number));
    }
  }

  void check_item(const PlacedItem& placed) {
    const Item& item = *placed.item;
    if (std::holds_alternative<FolderPlace>(placed.place)) {
      if (item.kind == ItemKind::folder)
        push(IssueCode::nested_folder, item.id,
             fmt::format("{} is inside another folder; folders cannot be nested.", describe_item(item)),
             Scope{.id = item.id});
      else if (is_widget_like(item))
        push(IssueCode::widget_in_folder, item.id,
             fmt::format("{} is a widget; widgets cannot go in folders.", describe_item(item)), Scope{.id = item.id});
    }
    if (item.kind == ItemKind::folder) check_folder(item);

    const Item* before = in_baseline(item.id);
    switch (item.kind) {
      case ItemKind::widget:
      case ItemKind::stack:
        if (!before)
          push(IssueCode::widget_not_in_baseline, item.id,
               fmt::format("{} is not on the phone; widgets can only be added on the phone itself.",
                           describe_item(item)));
        break;
      case ItemKind::web_clip:
      case ItemKind::unknown:
        if (!before)
          push(IssueCode::item_not_in_baseline, item.id,
               fmt::format("{} is not on the phone and cannot be created by a write.", describe_item(item)));
        break;
      case ItemKind::app:
        if (!before) {
          const std::string_view bundle_id = app_bundle_id(item).value_or(item.id);
          if (!installed_.contains(bundle_id))
            push(IssueCode::app_not_installed, item.id,
                 fmt::format("{} is not installed on this device.", item_display_name(item)));
        }
        break;
      case ItemKind::folder: break;
    }

    if (is_widget_like(item) && before) {
      if (auto old_size = widget_size(*before); old_size && widget_size(item) != old_size)
        push(IssueCode::widget_resize_unverified, item.id,
             fmt::format("Resizing {} has not been confirmed to work on a real device; the write may be rolled back.",
                         describe_item(item)));
    }
    if (item.kind == ItemKind::stack && !major_version_below_27(context_.product_version))
      push(IssueCode::stack_selection_may_reset, item.id,
           "On iOS 27 a write may make this widget stack show a different widget first.");
    if (item.kind == ItemKind::unknown)
      push(IssueCode::unknown_item, item.id,
           "An item of a kind this tool does not recognise will be written back exactly as it was read.");
  }

  void check_folder(const Item& folder) {
    const Item* before = in_baseline(folder.id);
    const bool holds_items = has_items(folder);
    if (!holds_items) {
      const bool was_empty = before && before->kind == ItemKind::folder && !has_items(*before);
      if (!was_empty)
        push(IssueCode::empty_folder, folder.id,
             fmt::format("{} is empty; dissolve it instead.", describe_item(folder)));
    }
    const std::uint64_t capacity = std::uint64_t{context_.grid.folder_columns} * context_.grid.folder_rows;
    for (std::size_t p = 0; p < folder.pages.size(); ++p) {
      const ItemList& page = folder.pages[p];
      if (page.size() > capacity)
        push(IssueCode::folder_page_over_capacity, folder.id,
             fmt::format("Page {} of {} has {} items but a folder page holds {}.", p + 1, describe_item(folder),
                         page.size(), capacity),
             Scope{.id = folder.id});
      else if (page.empty() && holds_items)
        push(IssueCode::empty_page_dropped, folder.id,
             fmt::format("An empty page of {} will not be kept.", describe_item(folder)));
    }
    // A name the phone already shows is left alone, whatever it holds.
    const std::string name = folder_name(folder);
    if ((!before || folder_name(*before) != name) && !folder_name_ok(name))
      push(IssueCode::bad_folder_name, folder.id,
           fmt::format("Folder names must have visible characters, at most {} characters, and no line breaks or "
                       "control characters.",
                       folder_name_limit));
  }

  void check_removals() {
    std::unordered_set<std::string_view> target_ids;
    for (const PlacedItem& placed : target_items_) target_ids.insert(placed.item->id);
    for (const PlacedItem& placed : baseline_items_) {
      const Item& item = *placed.item;
      if (target_ids.contains(item.id)) continue;
      if (item.kind == ItemKind::web_clip || item.kind == ItemKind::unknown || is_safari_web_app(item))
        push(IssueCode::cannot_be_removed, item.id,
             fmt::format("{} cannot be removed by a write; leave it in the layout, or delete it on the phone.",
                         describe_item(item)));
      else if (is_widget_like(item))
        push(IssueCode::widget_removed, item.id,
             fmt::format("{} will be removed. Widgets cannot be added back by a write, not even by restoring a "
                         "backup; only on the phone.",
                         describe_item(item)));
    }
  }

  const Layout& baseline_;
  const Layout& target_;
  const ValidationContext& context_;
  OnPhone known_;
  const std::vector<Issue>* on_phone_;
  std::vector<PlacedItem> baseline_items_;
  std::vector<PlacedItem> target_items_;
  std::unordered_map<std::string_view, const Item*> baseline_by_id_;
  std::unordered_set<std::string_view> installed_;
  Validation validation_;
};

}  // namespace

std::optional<std::uint64_t> item_cells(const Item& item) {
  if (!is_widget_like(item)) return 1;
  const auto size = widget_size(item);
  if (!size) return std::nullopt;
  return model_internal::size_cells(*size);
}

std::optional<std::uint64_t> list_cells(std::span<const Item> items) {
  std::uint64_t sum = 0;
  for (const Item& item : items) {
    const auto cells = item_cells(item);
    if (!cells) return std::nullopt;
    sum += *cells;
  }
  return sum;
}

Validation validate_plan(const Layout& baseline, const Layout& target, const ValidationContext& context) {
  // The read checks the phone's layout as its own plan: one pass does.
  if (&baseline == &target) return Checker(baseline, target, context, Checker::OnPhone::all).run();
  const std::vector<Issue> on_phone = Checker(baseline, baseline, context, Checker::OnPhone::unknown).run().errors;
  return Checker(baseline, target, context, Checker::OnPhone::listed, &on_phone).run();
}

}  // namespace core
