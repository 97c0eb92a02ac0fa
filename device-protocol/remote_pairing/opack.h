#pragma once
// OPACK: the tagged binary encoding of the info dictionaries that host and
// phone exchange inside pair set-up. Values are property-list values; dates
// and UIDs have no form. Multi-byte numbers after a tag are little-endian,
// floats big-endian. The decoder keeps one table of the scalar objects it has
// seen, which back-reference tags point into.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "plist/value.h"

namespace tethrix {

// How deep arrays and dictionaries may nest in a decoded payload; the info
// dictionaries are two levels deep.
inline constexpr std::size_t opack_max_depth = 64;
// The most text and data bytes one payload may decode to. Back-references
// copy values, so a short payload could otherwise expand without bound.
inline constexpr std::size_t opack_max_decoded_bytes = 16u << 20;

// The shortest counted form of each value, open containers from 15 members
// on, and no back-references. Refuses what it cannot write faithfully: a
// negative integer, one above 64 bits, a date or a UID (the error text names
// which).
std::expected<plist::Data, std::string> opack_encode(const plist::Value& value);

// Decodes exactly one value filling the whole buffer; the error is a plain
// message that the caller wraps into its own error.
std::expected<plist::Value, std::string> opack_decode(std::span<const std::uint8_t> bytes);

}  // namespace tethrix
