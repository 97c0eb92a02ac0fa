#pragma once
// The remote-pairing frame and its JSON, without I/O: the nine ASCII bytes
// "RPPairing", the JSON text's length as an unsigned 16-bit big-endian number,
// then the compact JSON text. Bodies travel as property-list values; these
// are the conversions between the two.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "device-protocol/error.h"
#include "plist/value.h"

namespace tethrix {

inline constexpr std::string_view pairing_frame_magic = "RPPairing";
inline constexpr std::size_t pairing_frame_header_size = 11;
inline constexpr std::size_t max_pairing_json = 0xFFFF;
// How deep a received body may nest; the phone's messages are under ten
// levels, and the conversion recurses.
inline constexpr std::size_t max_pairing_json_depth = 64;

// The whole frame of `value`'s compact JSON text; Json when the text is over
// 65,535 bytes.
Result<std::vector<std::uint8_t>> encode_pairing_frame(const nlohmann::json& value);

// L from the header. The magic is not compared: peers are known to vary it.
std::size_t pairing_frame_length(std::span<const std::uint8_t, pairing_frame_header_size> header);

// Parses a frame's JSON text and returns its body as JSON: the "_0" of
// message.plain when present, else the whole document. Json when the text
// does not parse. Nulls are kept.
Result<nlohmann::json> decode_pairing_json(std::span<const std::uint8_t> text);

// Parses a frame's JSON text and returns its body as a property-list value:
// the "_0" of message.plain when present, else the whole document. Json when
// the text does not parse, holds a null, or nests too deeply.
Result<plist::Value> decode_pairing_body(std::span<const std::uint8_t> text);

// A JSON document as a property-list value: objects to dictionaries (members
// in name order), whole numbers that fit 64 bits to integers, other numbers
// to reals. Json for a null or nesting past the limit.
Result<plist::Value> pairing_json_to_plist(const nlohmann::json& value);

// A body as JSON: dictionaries to objects, data to arrays of byte values.
// Json for an integer outside the 64-bit ranges, a non-finite real, a date or
// a UID.
Result<nlohmann::json> plist_to_pairing_json(const plist::Value& value);

}  // namespace tethrix
