#include "core/diff.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/model_internal.h"

namespace core {
namespace {

// ---- Stage 1: which old page became which new page.

using PageMatch = std::vector<std::optional<std::size_t>>;

struct PageMatching {
  PageMatch old_to_new;
  PageMatch new_to_old;
};

// The distinct ids that stand directly on a page (folder contents excluded),
// sorted for intersection.
std::vector<std::string_view> direct_ids(const ItemList& page) {
  std::vector<std::string_view> ids;
  ids.reserve(page.size());
  for (const Item& item : page) ids.push_back(item.id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::size_t shared_count(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::size_t count = 0;
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++count;
      ++i;
      ++j;
    }
  }
  return count;
}

PageMatching match_pages(const Layout& before, const Layout& after) {
  const std::size_t old_count = before.pages.size();
  const std::size_t new_count = after.pages.size();
  std::vector<std::vector<std::string_view>> old_ids;
  std::vector<std::vector<std::string_view>> new_ids;
  for (const ItemList& page : before.pages) old_ids.push_back(direct_ids(page));
  for (const ItemList& page : after.pages) new_ids.push_back(direct_ids(page));

  struct Candidate {
    std::size_t old_page;
    std::size_t new_page;
    std::size_t shared;
    std::size_t distance;
    std::size_t created;  // keeps the order of creation on full ties
  };
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < old_count; ++i) {
    for (std::size_t j = 0; j < new_count; ++j) {
      const std::size_t shared = shared_count(old_ids[i], new_ids[j]);
      if (shared > 0) candidates.push_back({i, j, shared, i > j ? i - j : j - i, candidates.size()});
    }
  }
  // std::sort with the creation order as the last key, rather than
  // std::stable_sort, whose temporary buffer is deprecated in C++23.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.shared != b.shared) return a.shared > b.shared;
    if (a.distance != b.distance) return a.distance < b.distance;
    if (a.old_page != b.old_page) return a.old_page < b.old_page;
    return a.created < b.created;
  });

  PageMatching m{PageMatch(old_count), PageMatch(new_count)};
  for (const Candidate& c : candidates) {
    if (m.old_to_new[c.old_page] || m.new_to_old[c.new_page]) continue;
    m.old_to_new[c.old_page] = c.new_page;
    m.new_to_old[c.new_page] = c.old_page;
  }
  // Pages that share nothing keep their position when they look alike: both
  // empty, or both holding items.
  for (std::size_t i = 0; i < old_count && i < new_count; ++i) {
    if (m.old_to_new[i] || m.new_to_old[i]) continue;
    if (before.pages[i].empty() != after.pages[i].empty()) continue;
    m.old_to_new[i] = i;
    m.new_to_old[i] = i;
  }
  return m;
}

// ---- Stage 2: pages added, removed and moved.

void page_changes(const Layout& before, const Layout& after, const PageMatching& m,
                  std::vector<ContainerChange>& out) {
  for (std::size_t j = 0; j < after.pages.size(); ++j)
    if (!m.new_to_old[j] && !after.pages[j].empty()) out.push_back(PageAdded{j});
  for (std::size_t i = 0; i < before.pages.size(); ++i)
    if (!m.old_to_new[i] && !before.pages[i].empty()) out.push_back(PageRemoved{i});

  struct Pair {
    std::size_t old_page;
    std::size_t new_page;
  };
  std::vector<Pair> pairs;
  for (std::size_t i = 0; i < before.pages.size(); ++i)
    if (m.old_to_new[i]) pairs.push_back({i, *m.old_to_new[i]});

  // The longest run of pairs whose new positions strictly increase stays
  // put; every other matched page counts as moved. Quadratic, but a Home
  // Screen has at most a few dozen pages.
  constexpr std::size_t none = SIZE_MAX;
  std::vector<std::size_t> length(pairs.size(), 1);
  std::vector<std::size_t> previous(pairs.size(), none);
  std::size_t best = none;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    for (std::size_t l = 0; l < k; ++l) {
      if (pairs[l].new_page < pairs[k].new_page && length[l] + 1 > length[k]) {
        length[k] = length[l] + 1;
        previous[k] = l;
      }
    }
    if (best == none || length[k] > length[best]) best = k;
  }
  std::vector<bool> in_run(pairs.size(), false);
  for (std::size_t k = best; k != none; k = previous[k]) in_run[k] = true;
  // Two empty pages matched by position are not reported as moved: empty
  // pages are never written, so the phone would see no such change.
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (in_run[k]) continue;
    if (before.pages[pairs[k].old_page].empty() && after.pages[pairs[k].new_page].empty()) continue;
    out.push_back(PageMoved{pairs[k].old_page, pairs[k].new_page});
  }
}

// ---- Stage 3: where each item stands.

// Lists compare by these keys: an old page is keyed by the new page it
// became, so items on a page that only moved did not move. Ordered as the
// reorderings are reported: the Dock, pages by position, folder pages by
// folder id (bytes) and page, then old pages without a match.
struct PlaceKey {
  enum class Group : std::uint8_t { dock, page, folder, unmatched_old_page };
  Group group = Group::dock;
  std::string_view folder;
  std::size_t page = 0;
  friend auto operator<=>(const PlaceKey&, const PlaceKey&) = default;
};

struct IndexEntry {
  PlaceKey key;
  Container container;
  const Item* item;
};

struct PlaceIndex {
  // First place of every id, in walk order.
  std::vector<std::string_view> order;
  std::unordered_map<std::string_view, IndexEntry> by_id;
  // Every place of an id that occurs more than once (a phone can list an
  // item twice), in walk order.
  std::unordered_map<std::string_view, std::vector<IndexEntry>> all;
  // The ids of every list, in list order, with the list's container.
  std::map<PlaceKey, std::pair<Container, std::vector<std::string_view>>> lists;

  bool has(std::string_view id) const { return by_id.contains(id); }
};

void add_to_index(PlaceIndex& index, const Item& item, const PlaceKey& key, const Container& container) {
  auto [it, inserted] = index.by_id.try_emplace(item.id, IndexEntry{key, container, &item});
  if (inserted) index.order.push_back(item.id);
  index.all[item.id].push_back(IndexEntry{key, container, &item});
  auto& list = index.lists.try_emplace(key, container, std::vector<std::string_view>{}).first->second;
  list.second.push_back(item.id);
}

// A list, then the pages of every folder in it. A folder inside a folder is
// an item of the outer folder's page; its own contents are not indexed.
void index_list(PlaceIndex& index, const ItemList& items, const PlaceKey& key, const Container& container) {
  index.lists.try_emplace(key, container, std::vector<std::string_view>{});
  for (const Item& item : items) add_to_index(index, item, key, container);
  for (const Item& folder : items) {
    if (folder.kind != ItemKind::folder) continue;
    const std::string name = folder_name(folder);
    for (std::size_t p = 0; p < folder.pages.size(); ++p) {
      const PlaceKey folder_key{PlaceKey::Group::folder, folder.id, p};
      const Container folder_container = FolderList{folder.id, name, p};
      index.lists.try_emplace(folder_key, folder_container, std::vector<std::string_view>{});
      for (const Item& inner : folder.pages[p]) add_to_index(index, inner, folder_key, folder_container);
    }
  }
}

// `page_keys` gives the key of each page of the layout.
PlaceIndex build_index(const Layout& layout, const std::vector<PlaceKey>& page_keys) {
  PlaceIndex index;
  index_list(index, layout.dock, PlaceKey{}, DockList{});
  for (std::size_t p = 0; p < layout.pages.size(); ++p) index_list(index, layout.pages[p], page_keys[p], PageList{p});
  return index;
}

// ---- Stage 4: item changes.

using model_internal::is_widget_like;

std::size_t count_of(const PlaceIndex& index, std::string_view id) {
  auto found = index.all.find(id);
  return found == index.all.end() ? 0 : found->second.size();
}

// An item listed more than once: the places it left and the places it came
// to, pairwise a move; a place left over on the old side is a copy taken
// away (Removed, which names no App Library, since the item stays), one on
// the new side a copy added.
void copies_changed(const PlaceIndex& old_index, const PlaceIndex& new_index, std::string_view id,
                    std::vector<ContainerChange>& out) {
  std::vector<IndexEntry> left = old_index.all.at(id);
  std::vector<IndexEntry> came;
  for (const IndexEntry& now : new_index.all.at(id)) {
    auto same = std::find_if(left.begin(), left.end(), [&](const IndexEntry& was) { return was.key == now.key; });
    if (same != left.end())
      left.erase(same);
    else
      came.push_back(now);
  }
  std::size_t i = 0;
  for (; i < left.size() && i < came.size(); ++i)
    out.push_back(Moved{std::string(id), describe_item(*left[i].item), left[i].container, came[i].container});
  for (; i < left.size(); ++i)
    out.push_back(Removed{std::string(id), describe_item(*left[i].item), left[i].item->kind, left[i].container});
  for (; i < came.size(); ++i)
    out.push_back(Added{std::string(id), describe_item(*came[i].item), came[i].item->kind, came[i].container});
}

void item_changes(const PlaceIndex& old_index, const PlaceIndex& new_index, std::vector<ContainerChange>& out) {
  for (std::string_view id : new_index.order) {
    const IndexEntry& now = new_index.by_id.at(id);
    const Item& item = *now.item;
    if (auto found = old_index.by_id.find(id); found != old_index.by_id.end()) {
      const IndexEntry& was = found->second;
      const Item& old_item = *was.item;
      if (count_of(old_index, id) > 1 || count_of(new_index, id) > 1)
        copies_changed(old_index, new_index, id, out);
      else if (was.key != now.key)
        out.push_back(Moved{item.id, describe_item(old_item), was.container, now.container});
      if (item.kind == ItemKind::folder && old_item.kind == ItemKind::folder) {
        std::string old_name = folder_name(old_item);
        std::string new_name = folder_name(item);
        if (old_name != new_name) out.push_back(FolderRenamed{item.id, std::move(old_name), std::move(new_name)});
      }
      if (is_widget_like(item) && is_widget_like(old_item)) {
        auto old_size = widget_size(old_item);
        auto new_size = widget_size(item);
        if (old_size != new_size)
          out.push_back(WidgetResized{item.id, describe_item(old_item), std::move(old_size), std::move(new_size)});
      }
      continue;
    }
    switch (item.kind) {
      case ItemKind::folder: out.push_back(FolderCreated{item.id, folder_name(item), now.container}); break;
      case ItemKind::app: out.push_back(AddedFromLibrary{item.id, describe_item(item), now.container}); break;
      default: out.push_back(Added{item.id, describe_item(item), item.kind, now.container}); break;
    }
  }
  for (std::string_view id : old_index.order) {
    if (new_index.has(id)) continue;
    const IndexEntry& was = old_index.by_id.at(id);
    const Item& item = *was.item;
    switch (item.kind) {
      case ItemKind::app: out.push_back(SentToLibrary{item.id, describe_item(item), was.container}); break;
      case ItemKind::folder: out.push_back(FolderDissolved{item.id, folder_name(item)}); break;
      default: out.push_back(Removed{item.id, describe_item(item), item.kind, was.container}); break;
    }
  }
}

void reorderings(const PlaceIndex& old_index, const PlaceIndex& new_index, std::vector<ContainerChange>& out) {
  for (const auto& [key, new_list] : new_index.lists) {
    auto old_found = old_index.lists.find(key);
    if (old_found == old_index.lists.end()) continue;
    const std::vector<std::string_view>& old_ids = old_found->second.second;
    const std::vector<std::string_view>& new_ids = new_list.second;
    const std::unordered_set<std::string_view> in_old(old_ids.begin(), old_ids.end());
    const std::unordered_set<std::string_view> in_new(new_ids.begin(), new_ids.end());
    std::vector<std::string_view> old_common;
    std::vector<std::string_view> new_common;
    for (std::string_view id : old_ids)
      if (in_new.contains(id)) old_common.push_back(id);
    for (std::string_view id : new_ids)
      if (in_old.contains(id)) new_common.push_back(id);
    if (old_common != new_common) out.push_back(Reordered{new_list.first});
  }
}

// ---- Stage 5: the groups in which changes are listed.

int change_group(const ContainerChange& change) {
  return std::visit(
      [](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, PageAdded> || std::is_same_v<T, PageRemoved> ||
                      std::is_same_v<T, PageMoved>)
          return 0;
        else if constexpr (std::is_same_v<T, FolderCreated> || std::is_same_v<T, FolderRenamed> ||
                           std::is_same_v<T, FolderDissolved>)
          return 1;
        else if constexpr (std::is_same_v<T, Reordered>)
          return 3;
        else
          return 2;
      },
      change);
}

}  // namespace

std::vector<ContainerChange> diff_layouts(const Layout& before, const Layout& after) {
  const PageMatching matching = match_pages(before, after);
  std::vector<ContainerChange> changes;
  page_changes(before, after, matching, changes);

  std::vector<PlaceKey> new_keys;
  for (std::size_t j = 0; j < after.pages.size(); ++j) new_keys.push_back({PlaceKey::Group::page, {}, j});
  std::vector<PlaceKey> old_keys;
  for (std::size_t i = 0; i < before.pages.size(); ++i) {
    if (matching.old_to_new[i])
      old_keys.push_back({PlaceKey::Group::page, {}, *matching.old_to_new[i]});
    else
      old_keys.push_back({PlaceKey::Group::unmatched_old_page, {}, i});
  }
  const PlaceIndex old_index = build_index(before, old_keys);
  const PlaceIndex new_index = build_index(after, new_keys);
  item_changes(old_index, new_index, changes);
  reorderings(old_index, new_index, changes);

  // Grouped by moving each change into its group's list, which keeps the
  // order within a group.
  std::vector<ContainerChange> groups[4];
  for (ContainerChange& change : changes) groups[change_group(change)].push_back(std::move(change));
  std::vector<ContainerChange> sorted;
  sorted.reserve(changes.size());
  for (auto& group : groups)
    for (ContainerChange& change : group) sorted.push_back(std::move(change));
  return sorted;
}

}  // namespace core
