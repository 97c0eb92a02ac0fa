#pragma once
// The tag a phone set up for Wi-Fi names itself by in its Bonjour adverts:
// the low 48 bits of SipHash-2-4 over its identifier, keyed by the identity
// key (alt_irk) that only its pairing holds. Pure codec; no I/O.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tethrix {

// The identity key is 16 bytes; the tag 6.
inline constexpr std::size_t tag_key_size = 16;
inline constexpr std::size_t advert_tag_size = 6;

// The SipHash key halves (k0, k1) of a 16-byte alt_irk: bytes 0-7 and 8-15,
// each read little-endian; none for another length.
struct TagKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};
std::optional<TagKey> tag_key(std::span<const std::uint8_t> alt_irk);

// SipHash-2-4 with the 64-bit output; none only when the crypto library
// cannot run it.
std::optional<std::uint64_t> siphash_2_4(TagKey key, std::span<const std::uint8_t> message);

// The tag of `message`: the low 48 bits of its SipHash-2-4, most significant
// byte first; none only when the crypto library cannot run it.
std::optional<std::array<std::uint8_t, advert_tag_size>> advert_tag(TagKey key, std::string_view message);

}  // namespace tethrix
