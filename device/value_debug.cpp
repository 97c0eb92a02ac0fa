/*
 * Writes a property-list value as one line of text in which the type name wraps the content. A
 * single switch on the type picks the wording, and arrays and dictionaries call back into it for
 * their elements, so a nested value shows its type as well. Binary data gives only its length.
 */
#include "device/value_debug.h"

#include <fmt/format.h>

#include "device-protocol/error.h"

namespace device {
namespace {

// The sign picks the cast: 18446744073709551615 fits only the unsigned type and would print as -1
// through the signed one.
std::string integer_text(plist::Int128 value) {
  // Every integer a property list holds fits a signed or an unsigned 64-bit
  // integer.
  return value < 0 ? std::to_string(static_cast<std::int64_t>(value))
                   : std::to_string(static_cast<std::uint64_t>(value));
}

}  // namespace

std::string value_debug(const plist::Value& value) {
  using Type = plist::Value::Type;
  switch (value.type()) {
    case Type::boolean: return fmt::format("Boolean({})", *value.as_bool());
    case Type::integer: return "Integer(" + integer_text(*value.as_integer()) + ")";
    case Type::real: return fmt::format("Real({})", *value.as_real());
    case Type::string: return "String(" + tethrix::quoted_for_diagnostic(*value.as_string()) + ")";
    // The bytes may be anything, a key included: only their count is shown.
    case Type::data: return fmt::format("Data({} bytes)", value.as_data()->size());
    case Type::date: return fmt::format("Date({})", value.as_date()->seconds);
    case Type::uid: return fmt::format("Uid({})", value.as_uid()->value);
    case Type::array: {
      std::string out = "Array([";
      // Empty before the first element only: 1 and true give Array([Integer(1), Boolean(true)]).
      const char* separator = "";
      for (const plist::Value& element : *value.as_array()) {
        out += separator + value_debug(element);
        separator = ", ";
      }
      return out + "])";
    }
    case Type::dictionary: {
      std::string out = "Dictionary({";
      const char* separator = "";
      for (const auto& [key, element] : *value.as_dict()) {
        out += separator + tethrix::quoted_for_diagnostic(key) + ": " + value_debug(element);
        separator = ", ";
      }
      return out + "})";
    }
  }
  return "?";
}

}  // namespace device
