#pragma once
// Telling which recorded phone an advert belongs to. A phone set up for
// Wi-Fi names itself only by a tag: SipHash-2-4 of its identifier, keyed by
// the identity key (alt_irk) that only its pairing holds.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/wifi/dnssd/advert.h"
#include "device/wifi/record.h"

namespace device::wifi::dnssd {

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

// Whether one of the advert's "authtag" or "authtag#..." TXT values, read as
// canonical base64 of exactly 6 bytes, is the low 48 bits (most significant
// byte first) of SipHash-2-4 over its "identifier" value, or its instance
// name without one.
bool advert_matches_record(const Advert& advert, TagKey key);

// Per pairing, in their order: the addresses of every advert that matches
// it, without repeats, by address_preference; pairings with none are left
// out.
std::vector<FoundPhone> match_adverts_to_records(const std::vector<Advert>& adverts,
                                                 std::span<const WifiPairing> pairings);

// Whether every wanted udid is among the matches: a browse's stop test.
bool wanted_phone_found(const std::vector<Advert>& adverts, std::span<const WifiPairing> pairings,
                        std::span<const std::string> wanted);

}  // namespace device::wifi::dnssd
