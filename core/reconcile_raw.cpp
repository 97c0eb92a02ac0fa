// Operations on raw icon state around a write: dates and folder contents.
// The walks keep their own stack, since a value read from a file or a phone
// may nest deeper than the call stack should go.
#include "core/reconcile.h"

#include <cmath>

namespace core {
namespace {

bool has_fraction(const plist::Date& date) {
  return std::isfinite(date.seconds) && std::floor(date.seconds) != date.seconds;
}

}  // namespace

bool has_subsecond_dates(const plist::Value& value) {
  std::vector<const plist::Value*> pending{&value};
  while (!pending.empty()) {
    const plist::Value* v = pending.back();
    pending.pop_back();
    if (auto date = v->as_date()) {
      if (has_fraction(*date)) return true;
    } else if (const plist::Array* array = v->as_array()) {
      for (const plist::Value& element : *array) pending.push_back(&element);
    } else if (const plist::Dictionary* dict = v->as_dict()) {
      for (const auto& [key, element] : *dict) pending.push_back(&element);
    }
  }
  return false;
}

void truncate_dates(plist::Value& value) {
  if (!has_subsecond_dates(value)) return;
  // Only containers that hold such a date are unshared and changed.
  std::vector<plist::Value*> pending{&value};
  while (!pending.empty()) {
    plist::Value* v = pending.back();
    pending.pop_back();
    if (auto date = v->as_date()) {
      // std::floor rounds toward the past for dates before 2001 too, and
      // keeps dates far outside the range of a 64-bit count of seconds.
      if (has_fraction(*date)) *v = plist::Value(plist::Date{std::floor(date->seconds)});
    } else if (v->is_array()) {
      for (plist::Value& element : *v->as_array_mut())
        if (has_subsecond_dates(element)) pending.push_back(&element);
    } else if (v->is_dict()) {
      for (auto& [key, element] : *v->as_dict_mut())
        if (has_subsecond_dates(element)) pending.push_back(&element);
    }
  }
}

void collect_folder_app_ids(const plist::Value& folder_entry, std::set<std::string>& ids) {
  std::vector<const plist::Value*> pending{&folder_entry};
  while (!pending.empty()) {
    const plist::Dictionary* dict = pending.back()->as_dict();
    pending.pop_back();
    if (!dict) continue;
    const plist::Array* lists = dict->find_array("iconLists");
    if (!lists) continue;
    for (const plist::Value& list : *lists) {
      const plist::Array* entries = list.as_array();
      if (!entries) continue;
      for (const plist::Value& entry : *entries) {
        if (const std::string* text = entry.as_string()) {
          ids.insert(*text);
        } else if (const plist::Dictionary* entry_dict = entry.as_dict()) {
          if (const std::string* bundle_id = entry_dict->find_string("bundleIdentifier")) ids.insert(*bundle_id);
          if (const std::string* display_id = entry_dict->find_string("displayIdentifier")) ids.insert(*display_id);
          pending.push_back(&entry);
        }
      }
    }
  }
}

}  // namespace core
