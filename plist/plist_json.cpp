#include "plist/plist_json.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "base/digest.h"
#include "base/json_write.h"
#include "base/text.h"
#include "plist/date_internal.h"

namespace plist {
namespace {

// A date with a year outside 0..9999, or one that is not finite, has no
// text of the usual form. It becomes "date:" and its count of seconds since
// 2001-01-01T00:00:00Z as the JSON writer spells reals (1e300), or "nan",
// "inf" or "-inf": distinct from every in-range date, and never a failure.
std::string date_json(Date date) {
  if (auto unix_seconds = internal::date_unix_seconds(date)) return "date:" + internal::date_text(*unix_seconds);
  if (std::isnan(date.seconds)) return "date:nan";
  if (std::isinf(date.seconds)) return date.seconds > 0 ? "date:inf" : "date:-inf";
  return "date:" + base::format_real(date.seconds);
}

}  // namespace

nlohmann::json plist_to_json(const Value& value) {
  switch (value.type()) {
    case Value::Type::boolean: return *value.as_bool();
    case Value::Type::integer:
      if (auto i = value.as_i64()) return *i;
      if (auto u = value.as_u64()) return *u;
      return nullptr;
    case Value::Type::real: {
      const double d = *value.as_real();
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    case Value::Type::string: return *value.as_string();
    case Value::Type::data: return "data:" + base::hex_lower(*value.as_data());
    case Value::Type::date: return date_json(*value.as_date());
    case Value::Type::uid: return "uid:" + std::to_string(value.as_uid()->value);
    case Value::Type::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const Value& element : *value.as_array()) out.push_back(plist_to_json(element));
      return out;
    }
    case Value::Type::dictionary: {
      nlohmann::json out = nlohmann::json::object();
      // A property-list dictionary never repeats a key, so each member is
      // set once; the object orders them by key bytes.
      for (const auto& [key, element] : *value.as_dict()) out[key] = plist_to_json(element);
      return out;
    }
  }
  return nullptr;
}

std::string entry_digest(const Value& value) {
  return base::sha256_hex(base::compact_json(plist_to_json(value))).substr(0, 12);
}

}  // namespace plist
