#pragma once
// Byte and text encodings shared by every layer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

using Bytes = std::vector<std::uint8_t>;

// Two lower-case hex digits per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_lower(std::string_view bytes);
// Reads an even number of hex digits of either case; nullopt on anything else.
std::optional<Bytes> hex_decode(std::string_view text);

// RFC 4648 base64 with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Accepts only the canonical form: the standard alphabet, a length that is a
// multiple of four, padding only at the end, and zero bits in the unused low
// bits of the last symbol, so each byte string has exactly one accepted text.
std::optional<Bytes> base64_decode(std::string_view text);
// Like base64_decode, but ignores ASCII white space first (property-list
// <data> elements wrap their base64 over many lines).
std::optional<Bytes> base64_decode_spaced(std::string_view text);

// RFC 4648 base64url without padding, canonical only on decode.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::optional<Bytes> base64url_decode(std::string_view text);

// One character read from UTF-8 text.
struct DecodedChar {
  char32_t code_point;  // U+FFFD where the bytes are ill-formed
  std::size_t length;   // bytes taken, at least 1 before the end of the text
  bool well_formed;
};
// Decodes the character that starts at byte `at` (< text.size()). Well-formed
// means no overlong form, no surrogate and at most U+10FFFF. An ill-formed
// sequence takes its maximal subpart: the longest start of a well-formed
// sequence there, or one byte when even the first is wrong.
DecodedChar next_code_point(std::string_view text, std::size_t at);

// Whether the bytes are well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view text);

// The bytes as UTF-8 with each maximal ill-formed subpart replaced by one
// U+FFFD, as Unicode recommends and browsers do.
std::string lossy_utf8(std::string_view bytes);

// Appends the UTF-8 form of `c` (at most U+10FFFF, not a surrogate).
void append_utf8(std::string& out, char32_t c);

// FNV-1a, 64-bit: offset basis 0xcbf29ce484222325, prime 0x100000001b3.
std::uint64_t fnv1a_64(std::string_view bytes);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace base
