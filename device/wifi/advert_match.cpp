/*
 * Finds out which recorded phones are behind a set of adverts by recomputing the tag that a
 * pairing's key would give and comparing it with the tags an advert carries. The per-advert test
 * feeds a loop over pairings and adverts that gathers addresses per phone, and the stop test for a
 * browse looks for the wanted phones in that loop's result.
 */
#include "device/wifi/advert_match.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "base/text.h"

namespace device::wifi {

using dnssd::Advert;
using dnssd::Endpoint;
using dnssd::FoundPhone;
namespace {

static_assert(alt_irk_size == tethrix::tag_key_size, "the tag is keyed by the pairing's identity key");

bool is_tag_key(std::string_view key) { return key == "authtag" || key.starts_with("authtag#"); }

void add_unique(std::vector<Endpoint>& into, const std::vector<Endpoint>& from) {
  for (const Endpoint& address : from)
    if (std::find(into.begin(), into.end(), address) == into.end()) into.push_back(address);
}

}  // namespace

bool advert_matches_record(const Advert& advert, tethrix::TagKey key) {
  const auto identifier = advert.txt.find("identifier");
  const std::string_view message = identifier != advert.txt.end() ? identifier->second : advert.name;
  // Computed at the first tag of the right size and then reused, since key and message stay the
  // same for the whole advert.
  std::optional<std::array<std::uint8_t, tethrix::advert_tag_size>> expected;
  for (const auto& [name, value] : advert.txt) {
    if (!is_tag_key(name)) continue;
    const std::optional<base::Bytes> tag = base::base64_decode(value);
    // The size test also keeps the comparison below from reading past the end of a shorter tag.
    if (!tag || tag->size() != tethrix::advert_tag_size) continue;
    if (!expected) expected = tethrix::advert_tag(key, message);
    if (!expected) return false;
    if (std::equal(expected->begin(), expected->end(), tag->begin())) return true;
  }
  return false;
}

std::vector<FoundPhone> match_adverts_to_records(const std::vector<Advert>& adverts,
                                                 std::span<const WifiPairing> pairings) {
  std::vector<FoundPhone> found;
  for (const WifiPairing& pairing : pairings) {
    std::optional<tethrix::TagKey> key = tethrix::tag_key(pairing.alt_irk.bytes());
    if (!key) continue;
    std::vector<Endpoint> addresses;
    for (const Advert& advert : adverts)
      if (advert_matches_record(advert, *key)) add_unique(addresses, advert.addresses);
    // Runs before the empty test, so that a pairing without a match gets its key wiped too.
    OPENSSL_cleanse(&*key, sizeof(tethrix::TagKey));
    if (addresses.empty()) continue;
    dnssd::sort_by_preference(addresses);
    found.push_back(FoundPhone{.udid = pairing.udid, .addresses = std::move(addresses)});
  }
  return found;
}

bool wanted_phone_found(const std::vector<Advert>& adverts, std::span<const WifiPairing> pairings,
                        std::span<const std::string> wanted) {
  const std::vector<FoundPhone> found = match_adverts_to_records(adverts, pairings);
  // An empty wanted list gives true.
  return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& udid) {
    return std::any_of(found.begin(), found.end(), [&](const FoundPhone& phone) { return phone.udid == udid; });
  });
}

}  // namespace device::wifi
