#pragma once
// Property-list values as JSON values, and the digest of their compact JSON
// text. Both are identities (unknown Home Screen entries, layout
// fingerprints), so their output is fixed to the byte.

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "plist/value.h"

namespace plist {

// Dictionaries become objects (members ordered by key bytes), arrays arrays,
// booleans booleans, strings the same text; data "data:" and lower-case hex;
// a date "date:" and its UTC time floored toward the past to whole seconds
// (2025-03-01T08:05:09Z); a uid "uid:" and the number; reals numbers, null
// when not finite; integers numbers, null when they fit neither a signed nor
// an unsigned 64-bit integer. Never fails.
nlohmann::json plist_to_json(const Value& value);

// The first 12 hex digits of the SHA-256 of compact_json(plist_to_json(v)).
std::string entry_digest(const Value& value);

}  // namespace plist
