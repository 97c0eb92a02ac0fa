/*
 * Checks how network adverts are tied to known pairings by a short keyed tag, and how the
 * addresses of matching adverts are gathered. The helpers build both sides from one starting byte:
 * a 16-byte key for the pairing and a tag computed with that key for the advert. The tests feed
 * these to the matching of one advert, then to the grouping over several adverts, and last to the
 * question whether the wanted phones have been found. Sender and pairing agree only when both were
 * built from the same starting byte.
 */
#include "device/wifi/advert_match.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "base/text.h"

namespace device::wifi::dnssd {
namespace {

using tethrix::siphash_2_4;
using tethrix::tag_key;
using tethrix::TagKey;

Endpoint at(std::string_view ip, unsigned short port = 49152) {
  return Endpoint(boost::asio::ip::make_address(std::string(ip)), port);
}

// Fills the key with consecutive bytes, so 0x40 gives 0x40, 0x41 and so on up to 0x4F. Two keys
// with different starting bytes differ at every position.
std::array<std::uint8_t, 16> irk_of(std::uint8_t first) {
  std::array<std::uint8_t, 16> irk{};
  std::iota(irk.begin(), irk.end(), first);
  return irk;
}

TagKey key_of(std::uint8_t first) { return *tag_key(irk_of(first)); }

// The tag a phone with this key puts in its advert: the low 48 bits of the
// hash, most significant byte first, in base64. `size` other than 6 keeps
// the hash's leading bytes or pads with zeros.
std::string tag_for(TagKey key, std::string_view message, std::size_t size = 6) {
  // The shifts 40 down to 0 pick six bytes, and the cast drops the bits above each. A hash of
  // 0x1122334455667788 gives 33 44 55 66 77 88; the top two bytes, 11 and 22, are not used.
  const std::uint64_t hash = *siphash_2_4(key, base::as_bytes(message));
  std::vector<std::uint8_t> tag;
  for (int shift = 40; shift >= 0; shift -= 8) tag.push_back(static_cast<std::uint8_t>(hash >> shift));
  // With size 5 the last byte is lost, and with size 7 a zero byte follows the six. Both keep a
  // correct beginning, so a matcher that compared only a prefix would be caught.
  tag.resize(size);
  return base::base64_encode(tag);
}

TEST(AdvertMatchTest, TheTagIsCheckedOverTheIdentifierOrElseTheName) {
  const TagKey key = key_of(0x40);
  const TagKey other = key_of(0x41);
  const std::string good = tag_for(key, "phone-id");
  // Computed over the same text as the name of the advert built in the loop, so it can match only
  // when the name is what gets hashed.
  const std::string by_name = tag_for(key, "Anna's iPhone");
  // Each row changes one thing about an otherwise good advert. The hex row is 12 characters that
  // are also valid base64 symbols; they decode to 9 bytes instead of 6, so the length alone rules
  // them out.
  const struct {
    const char* name;
    TxtMap txt;
    TagKey key;
    bool matches;
  } cases[] = {
      {.name = "authtag over the identifier", .txt = {{"identifier", "phone-id"}, {"authtag", good}}, .key = key,
       .matches = true},
      {.name = "another phone's key", .txt = {{"identifier", "phone-id"}, {"authtag", good}}, .key = other,
       .matches = false},
      {.name = "a numbered tag after one that fails",
       .txt = {{"identifier", "phone-id"}, {"authtag", tag_for(other, "phone-id")}, {"authtag#2", good}},
       .key = key, .matches = true},
      {.name = "a key that only starts like a tag", .txt = {{"identifier", "phone-id"}, {"authtags", good}},
       .key = key, .matches = false},
      {.name = "no identifier: the instance name", .txt = {{"authtag", by_name}}, .key = key, .matches = true},
      {.name = "an identifier present: the name is not tried", .txt = {{"identifier", "x"}, {"authtag", by_name}},
       .key = key, .matches = false},
      {.name = "5 bytes", .txt = {{"identifier", "phone-id"}, {"authtag", tag_for(key, "phone-id", 5)}},
       .key = key, .matches = false},
      {.name = "7 bytes", .txt = {{"identifier", "phone-id"}, {"authtag", tag_for(key, "phone-id", 7)}},
       .key = key, .matches = false},
      {.name = "base64 with white space", .txt = {{"identifier", "phone-id"}, {"authtag", " " + good}}, .key = key,
       .matches = false},
      {.name = "the tag's bytes as hex", .txt = {{"identifier", "phone-id"}, {"authtag", base::hex_lower(*base::base64_decode(good))}},
       .key = key, .matches = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The name is the same for every row, so a row's result depends on its text entries and key
    // alone.
    const Advert advert{.name = "Anna's iPhone", .host = "h.local.", .addresses = {at("10.0.0.1")}, .txt = c.txt,
                        .port = 49152};
    EXPECT_EQ(advert_matches_record(advert, c.key), c.matches);
  }
}

TEST(AdvertMatchTest, NonCanonicalBase64NeverMatches) {
  // 6 bytes take 8 symbols with no padding; a last symbol whose two unused
  // bits are set decodes to the same bytes in a lenient decoder.
  const TagKey key = key_of(0x50);
  const std::string good = tag_for(key, "id");
  // Six bytes are 48 bits, or 8 symbols of 6 bits. With padding at the end, back() below would be
  // '=' and the lookup in the alphabet would fail.
  ASSERT_EQ(good.size(), 8u);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string loose = good;
  // The XOR swaps a symbol with its neighbour in the alphabet: index 0 becomes 1 and index 63
  // becomes 62. The result is always another valid symbol, never one outside the alphabet.
  loose.back() = alphabet[alphabet.find(good.back()) ^ 1];
  const Advert advert{.name = "n", .addresses = {at("10.0.0.1")}, .txt = {{"identifier", "id"}, {"authtag", loose}}};
  EXPECT_EQ(advert_matches_record(advert, key), false);
}

// The starting byte must equal the one given to key_of for the tag, as 0x10 does for U-phone
// below; otherwise the pairing matches no advert.
WifiPairing pairing_of(std::string udid, std::uint8_t irk_first) {
  WifiPairing pairing;
  pairing.udid = std::move(udid);
  pairing.alt_irk = tethrix::SecretBytes(std::span<const std::uint8_t>(irk_of(irk_first)));
  return pairing;
}

TEST(AdvertMatchTest, EachPairingGathersTheAddressesOfItsAdvertsInPreferenceOrder) {
  const TagKey phone = key_of(0x10);
  const Advert over_v6{.name = "A",
                       .addresses = {at("fe80::1"), at("169.254.2.2"), at("2001:db8::1")},
                       .txt = {{"identifier", "p1"}, {"authtag", tag_for(phone, "p1")}}};
  const Advert over_v4{.name = "B",
                       .addresses = {at("192.168.1.4"), at("2001:db8::1"), at("169.254.1.1")},
                       .txt = {{"identifier", "p1"}, {"authtag", tag_for(phone, "p1")}}};
  const Advert foreign{.name = "C",
                       .addresses = {at("192.168.1.9")},
                       .txt = {{"identifier", "p9"}, {"authtag", tag_for(key_of(0x90), "p9")}}};
  // U-absent comes first but has no advert, which shows that a pairing without a match gives no
  // entry at all instead of an empty one.
  const std::vector<WifiPairing> pairings{pairing_of("U-absent", 0x70), pairing_of("U-phone", 0x10)};

  const std::vector<FoundPhone> found = match_adverts_to_records({over_v6, foreign, over_v4}, pairings);
  const std::vector<FoundPhone> expected{
      {.udid = "U-phone",
       .addresses = {at("192.168.1.4"), at("2001:db8::1"), at("fe80::1"), at("169.254.2.2"), at("169.254.1.1")}}};
  EXPECT_EQ(found, expected);

  const std::vector<std::string> phone_only{"U-phone"};
  // Every wanted phone has to be found: U-phone alone is enough for the first list but not for
  // this one.
  const std::vector<std::string> both{"U-phone", "U-absent"};
  EXPECT_TRUE(wanted_phone_found({over_v4}, pairings, phone_only));
  EXPECT_FALSE(wanted_phone_found({over_v4}, pairings, both));
  EXPECT_FALSE(wanted_phone_found({foreign}, pairings, phone_only));
}

}  // namespace
}  // namespace device::wifi::dnssd
