// The advert tag's SipHash-2-4 against the published vectors, and the tag
// cut from it.
#include "device-protocol/dnssd/tag.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <string>
#include <vector>

#include "base/text.h"

namespace tethrix {
namespace {

TagKey key_of(std::uint8_t first) {
  std::array<std::uint8_t, 16> irk{};
  std::iota(irk.begin(), irk.end(), first);
  return *tag_key(irk);
}

TEST(SipHashTest, MatchesThePublishedVectors) {
  // Key 00 01 .. 0f, message 00 01 .. (n-1); outputs as the reference
  // implementation writes them, least significant byte first.
  const struct {
    std::size_t length;
    const char* output;
  } cases[] = {
      {0, "310e0edd47db6f72"},  {1, "fd67dc93c539f874"},  {2, "5a4fa9d909806c0d"},  {7, "37d1018bf50002ab"},
      {8, "6224939a79f5f593"},  {15, "e545be4961ca29a1"}, {63, "724506eb4c328a95"},
  };
  const TagKey key = key_of(0);
  EXPECT_EQ(key.k0, 0x0706050403020100u);
  EXPECT_EQ(key.k1, 0x0f0e0d0c0b0a0908u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<std::uint8_t> message(c.length);
    std::iota(message.begin(), message.end(), std::uint8_t{0});
    const std::optional<std::uint64_t> hash = siphash_2_4(key, message);
    ASSERT_TRUE(hash.has_value());
    std::vector<std::uint8_t> written;
    for (int i = 0; i < 8; ++i) written.push_back(static_cast<std::uint8_t>(*hash >> (8 * i)));
    EXPECT_EQ(base::hex_lower(written), c.output);
  }
}

TEST(SipHashTest, OnlyASixteenByteIrkGivesAKey) {
  EXPECT_FALSE(tag_key(std::vector<std::uint8_t>(15)).has_value());
  EXPECT_FALSE(tag_key(std::vector<std::uint8_t>(17)).has_value());
}

TEST(AdvertTagTest, IsTheLow48BitsOfTheHashMostSignificantFirst) {
  const TagKey key = key_of(0x40);
  for (const std::string message : {"", "ours-id", "Kitchen iPad"}) {
    SCOPED_TRACE(message);
    const std::uint64_t hash = *siphash_2_4(key, base::as_bytes(message));
    const auto tag = advert_tag(key, message);
    ASSERT_TRUE(tag.has_value());
    const std::array<std::uint8_t, advert_tag_size> expected = {
        static_cast<std::uint8_t>(hash >> 40), static_cast<std::uint8_t>(hash >> 32),
        static_cast<std::uint8_t>(hash >> 24), static_cast<std::uint8_t>(hash >> 16),
        static_cast<std::uint8_t>(hash >> 8),  static_cast<std::uint8_t>(hash)};
    EXPECT_EQ(*tag, expected);
  }
}

}  // namespace
}  // namespace tethrix
