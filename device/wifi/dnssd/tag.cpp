/*
 * Matches adverts seen on the network to recorded pairings by recomputing the tag each pairing's
 * key would give. match_adverts_to_records turns a pairing's alt_irk into a SipHash key, tests
 * every advert against it and merges the addresses of those that match. The hash itself comes from
 * OpenSSL, and a failure there counts as no match. The only state kept between calls is the
 * fetched algorithm.
 */
#include "device/wifi/dnssd/tag.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "base/text.h"

namespace device::wifi::dnssd {
namespace {

constexpr std::size_t tag_size = 6;

struct MacFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// Fetched once: a fetch walks the provider tables.
EVP_MAC* siphash_mac() {
  // Initialising a static local is thread-safe and happens once. A failed fetch is kept as null
  // too, so every later hash then fails as well.
  static const std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
  return mac.get();
}

std::uint64_t read_le64(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  // Runs from byte 7 down to byte 0, so the bytes 01 02 followed by six zeros give 0x0201. The
  // span must hold at least 8 bytes.
  for (std::size_t i = 8; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

void write_le64(std::uint64_t value, std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The "#" is part of the test: "authtag#1" passes, "authtags" does not.
bool is_tag_key(std::string_view key) { return key == "authtag" || key.starts_with("authtag#"); }

// Keeps the order in which addresses first appear. The search is linear, which suits short lists.
void add_unique(std::vector<Endpoint>& into, const std::vector<Endpoint>& from) {
  for (const Endpoint& address : from)
    if (std::find(into.begin(), into.end(), address) == into.end()) into.push_back(address);
}

}  // namespace

std::optional<TagKey> tag_key(std::span<const std::uint8_t> alt_irk) {
  // The slices below need this check, as taking them from a shorter span would be undefined.
  if (alt_irk.size() != alt_irk_size) return std::nullopt;
  return TagKey{.k0 = read_le64(alt_irk.first(8)), .k1 = read_le64(alt_irk.subspan(8, 8))};
}

std::optional<std::uint64_t> siphash_2_4(TagKey key, std::span<const std::uint8_t> message) {
  EVP_MAC* mac = siphash_mac();
  if (mac == nullptr) return std::nullopt;
  const std::unique_ptr<EVP_MAC_CTX, MacFree> ctx(EVP_MAC_CTX_new(mac));
  if (!ctx) return std::nullopt;
  std::array<std::uint8_t, 16> key_bytes{};
  // OpenSSL takes the key as 16 bytes, so the halves go back to the byte order tag_key read them
  // in.
  write_le64(key.k0, std::span(key_bytes).first(8));
  write_le64(key.k1, std::span(key_bytes).subspan(8, 8));
  // The 64-bit output with 2 compression and 4 finalisation rounds.
  unsigned int size = 8, c_rounds = 2, d_rounds = 4;
  // The parameters hold pointers to the three locals above, which must outlive EVP_MAC_init.
  const std::array<OSSL_PARAM, 4> params{
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  std::array<std::uint8_t, 8> out{};
  std::size_t written = 0;
  const bool ok = EVP_MAC_init(ctx.get(), key_bytes.data(), key_bytes.size(), params.data()) == 1 &&
                  EVP_MAC_update(ctx.get(), message.data(), message.size()) == 1 &&
                  EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) == 1 && written == out.size();
  // Comes before the test of ok, so that the key bytes are wiped on failure too.
  OPENSSL_cleanse(key_bytes.data(), key_bytes.size());
  if (!ok) return std::nullopt;
  // The output is the 64-bit value written little-endian.
  return read_le64(out);
}

bool advert_matches_record(const Advert& advert, TagKey key) {
  const auto identifier = advert.txt.find("identifier");
  const std::string_view message = identifier != advert.txt.end() ? identifier->second : advert.name;
  // Computed at the first well-formed tag and reused for the others, since the message and key
  // stay the same. An advert without such a tag costs no hash.
  std::optional<std::uint64_t> hash;
  for (const auto& [name, value] : advert.txt) {
    if (!is_tag_key(name)) continue;
    const std::optional<base::Bytes> tag = base::base64_decode(value);
    // A malformed tag is skipped rather than ending the search, as another value may still match.
    if (!tag || tag->size() != tag_size) continue;
    if (!hash) hash = siphash_2_4(key, base::as_bytes(message));
    if (!hash) return false;
    std::array<std::uint8_t, tag_size> expected{};
    // The shift falls from 40 to 0, so a hash of 0x1122334455667788 gives 33 44 55 66 77 88. The
    // top 16 bits are not compared.
    for (std::size_t i = 0; i < tag_size; ++i)
      expected[i] = static_cast<std::uint8_t>(*hash >> (8 * (tag_size - 1 - i)));
    if (std::equal(expected.begin(), expected.end(), tag->begin())) return true;
  }
  return false;
}

std::vector<FoundPhone> match_adverts_to_records(const std::vector<Advert>& adverts,
                                                 std::span<const WifiPairing> pairings) {
  std::vector<FoundPhone> found;
  for (const WifiPairing& pairing : pairings) {
    std::optional<TagKey> key = tag_key(pairing.alt_irk.bytes());
    // A pairing whose alt_irk has the wrong length is left out without an error.
    if (!key) continue;
    std::vector<Endpoint> addresses;
    for (const Advert& advert : adverts)
      if (advert_matches_record(advert, *key)) add_unique(addresses, advert.addresses);
    // Done ahead of the empty check, whose continue would otherwise skip the wipe.
    OPENSSL_cleanse(&*key, sizeof(TagKey));
    if (addresses.empty()) continue;
    sort_by_preference(addresses);
    found.push_back(FoundPhone{.udid = pairing.udid, .addresses = std::move(addresses)});
  }
  return found;
}

bool wanted_phone_found(const std::vector<Advert>& adverts, std::span<const WifiPairing> pairings,
                        std::span<const std::string> wanted) {
  const std::vector<FoundPhone> found = match_adverts_to_records(adverts, pairings);
  // With nothing wanted this is true at once, even when no advert has matched.
  return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& udid) {
    return std::any_of(found.begin(), found.end(), [&](const FoundPhone& phone) { return phone.udid == udid; });
  });
}

}  // namespace device::wifi::dnssd
