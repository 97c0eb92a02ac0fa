#pragma once
// Telling which recorded phone an advert belongs to. A phone set up for
// Wi-Fi names itself only by a tag (the protocol library's advert_tag), keyed
// by the identity key that only its pairing holds.

#include <span>
#include <string>
#include <vector>

#include "device-protocol/dnssd/tag.h"
#include "device/wifi/dnssd/advert.h"
#include "device/wifi/record.h"

namespace device::wifi {

// Whether one of the advert's "authtag" or "authtag#..." TXT values, read as
// canonical base64 of exactly 6 bytes, is the low 48 bits (most significant
// byte first) of SipHash-2-4 over its "identifier" value, or its instance
// name without one.
bool advert_matches_record(const dnssd::Advert& advert, tethrix::TagKey key);

// Per pairing, in their order: the addresses of every advert that matches
// it, without repeats, by address_preference; pairings with none are left
// out.
std::vector<dnssd::FoundPhone> match_adverts_to_records(const std::vector<dnssd::Advert>& adverts,
                                                 std::span<const WifiPairing> pairings);

// Whether every wanted udid is among the matches: a browse's stop test.
bool wanted_phone_found(const std::vector<dnssd::Advert>& adverts, std::span<const WifiPairing> pairings,
                        std::span<const std::string> wanted);

}  // namespace device::wifi
