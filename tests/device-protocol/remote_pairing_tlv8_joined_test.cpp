// The Wi-Fi pairing messages' reading of TLV8, which joins neighbours; the
// one writer cutting long values; the one-line descriptions and lookups.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device-protocol/remote_pairing/tlv8.h"
#include "tests/support/matchers.h"

namespace tethrix {
namespace {

using test_support::FailsWith;
using testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;

// Checks the TLV8 list functions on plain byte vectors, with no connection involved. Bytes go
// through decode_tlv8_joined into items, items are cut by append_tlv8_split and written by
// encode_tlv8, and one test sends a cut list back through the joining reader to close the circle.
// The remaining tests cover the one-line description and the lookups by type.
Tlv8Item item(std::uint8_t type, Bytes value) { return Tlv8Item(type, std::move(value)); }

// Joining depends on items being next to each other, not on type alone: 5, 5 becomes one item,
// while 5, 6, 5 remains three. An empty item adds no bytes but does not break a run of its type.
TEST(Tlv8Joined, DecodesJoiningNeighboursOfOneType) {
  const struct {
    const char* name;
    Bytes bytes;
    std::vector<Tlv8Item> items;
  } cases[] = {
      {"empty", {}, {}},
      {"two neighbours of type 5 join, first value first", {5, 2, 1, 2, 5, 2, 3, 4}, {item(5, {1, 2, 3, 4})}},
      {"5, 6, 5 stay apart", {5, 1, 1, 6, 1, 2, 5, 1, 3}, {item(5, {1}), item(6, {2}), item(5, {3})}},
      {"any type, 255 included", {255, 0, 200, 1, 9}, {item(255, {}), item(200, {9})}},
      {"an empty item between two of its type joins them", {7, 1, 1, 7, 0, 7, 1, 2}, {item(7, {1, 2})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_tlv8_joined(c.bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, c.items);
  }
}

// Two cuts are told apart. {6, 1, 2, 3} holds a whole item and then a type with no length byte, so
// it ends in the middle of an item; {6, 5, 1} has its length but only one of the five bytes it
// promises.
TEST(Tlv8Joined, RefusesAListCutShort) {
  const struct {
    Bytes bytes;
    const char* text;
  } cases[] = {
      {{6}, "a pairing message ends in the middle of an item"},
      {{6, 1, 2, 3}, "a pairing message ends in the middle of an item"},
      {{6, 5, 1}, "a pairing message is shorter than its items say"},
      {{6, 1, 2, 5, 3, 1, 2}, "a pairing message is shorter than its items say"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(decode_tlv8_joined(c.bytes), FailsWith(c.text));
  }
}

TEST(Tlv8Joined, EncodesTwoItemsInPiecesOf255) {
  const Bytes b255(255, 0xAB), b256(256, 0xCD), b300(300, 0xEF);
  const struct {
    const char* name;
    Bytes second;
    std::vector<std::size_t> piece_lengths;  // of the second item
  } cases[] = {
      {"empty", {}, {0}},
      {"255 bytes: one piece", b255, {255}},
      {"256 bytes: 255 and 1", b256, {255, 1}},
      {"300 bytes: 255 and 45", b300, {255, 45}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A first item of another type and one byte gives a fixed three-byte start, {6, 1, 2}, so the
    // pieces of the second item begin at offset 3.
    const Bytes first{2};
    std::vector<Tlv8Item> written;
    append_tlv8_split(written, Tlv8Type::State, first, 255);
    append_tlv8_split(written, Tlv8Type::EncryptedData, c.second, 255);
    const Bytes out = encode_tlv8(written);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{6, 1, 2}));
    std::size_t p = 3;
    std::vector<std::size_t> lengths;
    // Walks the raw bytes rather than using the reader, so the cuts stay visible. For 300 bytes
    // the steps go from 3 to 260 and then to 307, adding two header bytes to each piece.
    while (p < out.size()) {
      EXPECT_EQ(out[p], 5);
      lengths.push_back(out[p + 1]);
      p += 2 + out[p + 1];
    }
    // Landing exactly on the end shows that the last length is true: no bytes are left over and
    // none are missing.
    EXPECT_EQ(p, out.size());
    EXPECT_EQ(lengths, c.piece_lengths);
    // What the writer cut, the reader joins.
    const auto back = decode_tlv8_joined(out);
    ASSERT_TRUE(back.has_value());
    EXPECT_THAT(*back, ElementsAre(item(6, {2}), item(5, c.second)));
  }
}

// Only one-byte values of types 6 and 7 are shown, after "="; everything else gives its length
// after ":". That keeps keys, salts and proofs out of the text. The type is written as two hex
// digits, so 10 becomes "0a".
TEST(Tlv8Joined, DescribesTypesAndLengthsOnly) {
  const struct {
    std::vector<Tlv8Item> items;
    const char* text;
  } cases[] = {
      {{}, "(empty)"},
      {{item(6, {2}), item(3, Bytes(32)), item(5, Bytes(120))}, "06=2 03:32 05:120"},
      {{item(10, Bytes(64))}, "0a:64"},
      {{item(6, {2, 0})}, "06:2"},
      {{item(7, {1}), item(7, {})}, "07=1 07:0"},
      {{item(255, Bytes(3))}, "ff:3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe_tlv8(c.items), c.text);
  }
}

// The first State item wins, and one that is not exactly one byte long counts as no state. An
// Error item counts as found even when it is empty, and a value of 7 inside another item is not
// taken for its type.
TEST(Tlv8Joined, StateAndErrorLookups) {
  EXPECT_EQ(tlv8_state(std::vector{item(6, {4}), item(6, {2})}), 4);
  EXPECT_EQ(tlv8_state(std::vector{item(6, {2, 2})}), std::nullopt);
  EXPECT_EQ(tlv8_state(std::vector{item(3, {2})}), std::nullopt);
  EXPECT_NE(find_tlv8(std::vector{item(6, {2}), item(7, {})}, Tlv8Type::Error), nullptr);
  EXPECT_EQ(find_tlv8(std::vector{item(6, {7})}, Tlv8Type::Error), nullptr);
}

}  // namespace
}  // namespace tethrix
