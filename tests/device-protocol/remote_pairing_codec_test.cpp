#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/text.h"
#include "device-protocol/remote_pairing/opack.h"
#include "device-protocol/remote_pairing/tlv8.h"
#include "tests/support/matchers.h"

namespace tethrix {
namespace {

using test_support::FailsWith;
using test_support::HasValue;

std::vector<std::uint8_t> hex(std::string_view text) { return *base::hex_decode(text); }

const RemotePairingError* pairing_error(const DeviceLibraryError& e) { return e.payload<RemotePairingError>(); }

TEST(Tlv8, DecodesTheEdgeCases) {
  using Kind = RemotePairingError::Kind;
  const struct {
    const char* name;
    std::string input;
    std::vector<Tlv8Item> items;
    std::optional<Kind> error;
    std::uint8_t number = 0;
  } cases[] = {
      {.name = "one item", .input = "060101", .items = {{6, {1}}}},
      {.name = "a lone trailing byte is ignored", .input = "060101ff", .items = {{6, {1}}}},
      {.name = "length past the end", .input = "060201", .error = Kind::MalformedTlv},
      {.name = "length checked before type", .input = "1e05", .error = Kind::MalformedTlv},
      {.name = "type 30", .input = "1e00", .error = Kind::UnknownTlv, .number = 30},
      {.name = "type 29 is known", .input = "1d00", .items = {{29, {}}}},
      {.name = "separator 255", .input = "ff00", .items = {{255, {}}}},
      {.name = "empty buffer", .input = "", .items = {}},
      {.name = "a bad item loses the good ones", .input = "0601011f00", .error = Kind::UnknownTlv, .number = 31},
      {.name = "items of one type stay apart", .input = "03010103010206020304",
       .items = {{3, {1}}, {3, {2}}, {6, {3, 4}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_tlv8(hex(c.input));
    if (c.error) {
      ASSERT_FALSE(decoded);
      ASSERT_NE(pairing_error(decoded.error()), nullptr);
      EXPECT_EQ(pairing_error(decoded.error())->kind, *c.error);
      EXPECT_EQ(pairing_error(decoded.error())->number, c.number);
    } else {
      ASSERT_THAT(decoded, HasValue());
      EXPECT_EQ(*decoded, c.items);
    }
  }
}

TEST(Tlv8, LongValuesSplitIntoItemsThatJoinBack) {
  std::vector<std::uint8_t> b(384);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i);
  std::vector<Tlv8Item> items;
  append_tlv8_split(items, Tlv8Type::PublicKey, b, 254);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].value.size(), 254u);
  EXPECT_EQ(items[1].value.size(), 130u);
  const auto decoded = decode_tlv8(encode_tlv8(items));
  ASSERT_THAT(decoded, HasValue());
  EXPECT_EQ(decoded->size(), 2u);
  EXPECT_EQ(join_tlv8(*decoded, Tlv8Type::PublicKey), b);
  const auto fe = encode_tlv8(items);
  EXPECT_EQ(fe[0], 0x03);
  EXPECT_EQ(fe[1], 0xFE);
  EXPECT_EQ(fe[256], 0x03);
  EXPECT_EQ(fe[257], 0x82);

  const struct {
    std::size_t length;
    std::vector<std::size_t> sizes;
  } splits[] = {{300, {254, 46}}, {254, {254}}, {509, {254, 254, 1}}, {0, {0}}};
  for (const auto& c : splits) {
    SCOPED_TRACE(c.length);
    std::vector<Tlv8Item> split;
    append_tlv8_split(split, Tlv8Type::EncryptedData, std::vector<std::uint8_t>(c.length, 5), 254);
    std::vector<std::size_t> sizes;
    for (const auto& item : split) sizes.push_back(item.value.size());
    EXPECT_EQ(sizes, c.sizes);
  }
}

plist::Dictionary counted_dict(std::size_t n) {
  plist::Dictionary dict;
  for (std::size_t i = 0; i < n; ++i) dict.set("k" + std::to_string(i + 10), plist::Value(true));
  return dict;
}

TEST(Opack, EncoderChoosesTheShortestForms) {
  const std::string text32(32, 'x');
  const std::string text33(33, 'x');
  const struct {
    const char* name;
    plist::Value value;
    std::string prefix;  // hex of the first bytes
    std::size_t size;
  } cases[] = {
      {.name = "true", .value = plist::Value(true), .prefix = "01", .size = 1},
      {.name = "false", .value = plist::Value(false), .prefix = "02", .size = 1},
      {.name = "0", .value = plist::Value(0), .prefix = "08", .size = 1},
      {.name = "39", .value = plist::Value(39), .prefix = "2f", .size = 1},
      {.name = "40", .value = plist::Value(40), .prefix = "3028", .size = 2},
      {.name = "255", .value = plist::Value(255), .prefix = "30ff", .size = 2},
      {.name = "256 skips the two-byte form", .value = plist::Value(256), .prefix = "3200010000", .size = 5},
      {.name = "2^32", .value = plist::Value(4294967296ULL), .prefix = "330000000001000000", .size = 9},
      {.name = "u64 max", .value = plist::Value(std::numeric_limits<std::uint64_t>::max()),
       .prefix = "33ffffffffffffffff", .size = 9},
      {.name = "1.5 as single", .value = plist::Value(1.5), .prefix = "353fc00000", .size = 5},
      {.name = "0.1 as double", .value = plist::Value(0.1), .prefix = "363fb999999999999a", .size = 9},
      {.name = "NaN as double", .value = plist::Value(std::nan("")), .prefix = "36", .size = 9},
      {.name = "text of 32", .value = plist::Value(text32), .prefix = "6078", .size = 33},
      {.name = "text of 33", .value = plist::Value(text33), .prefix = "612178", .size = 35},
      {.name = "text of 256", .value = plist::Value(std::string(256, 'y')), .prefix = "62000179", .size = 259},
      {.name = "empty data", .value = plist::Value(plist::Data{}), .prefix = "70", .size = 1},
      {.name = "data of 33", .value = plist::Value(plist::Data(33, 7)), .prefix = "912107", .size = 35},
      {.name = "empty array", .value = plist::Value(plist::Array{}), .prefix = "d0", .size = 1},
      {.name = "empty dictionary", .value = plist::Value(plist::Dictionary{}), .prefix = "e0", .size = 1},
      {.name = "14 entries counted", .value = plist::Value(counted_dict(14)), .prefix = "ee43", .size = 1 + 14 * 5},
      {.name = "15 entries open", .value = plist::Value(counted_dict(15)), .prefix = "ef43", .size = 2 + 15 * 5},
      {.name = "15 elements open", .value = plist::Value(plist::Array(15, plist::Value(1))), .prefix = "df09",
       .size = 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto encoded = opack_encode(c.value);
    ASSERT_THAT(encoded, HasValue());
    EXPECT_EQ(encoded->size(), c.size);
    EXPECT_EQ(base::hex_lower(*encoded).substr(0, c.prefix.size()), c.prefix);
    if (c.prefix == "ef43" || c.prefix == "df09") {
      EXPECT_EQ(encoded->back(), 0x03);
    }
  }
}

TEST(Opack, EncoderRefusesWhatItCannotWrite) {
  const struct {
    const char* name;
    plist::Value value;
  } cases[] = {
      {.name = "-1", .value = plist::Value(-1)},
      {.name = "above 64 bits", .value = plist::Value(plist::Integer{plist::Int128{1} << 64})},
      {.name = "date", .value = plist::Value(plist::Date{1})},
      {.name = "uid", .value = plist::Value(plist::Uid{1})},
      {.name = "inside a dictionary", .value = plist::Value(plist::Dictionary{{"a", plist::Value(-5)}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(opack_encode(c.value), FailsWith(testing::HasSubstr("OPACK has no form")));
  }
}

TEST(Opack, DecodesBackReferencesIntoTheSharedTable) {
  auto decoded = opack_decode(hex("e14161a0"));
  ASSERT_THAT(decoded, HasValue());
  EXPECT_EQ(*decoded, plist::Value(plist::Dictionary{{"a", plist::Value("a")}}));

  // The table is shared by all levels, holds each value once, and leaves
  // small integers out: [300, "x", [300, "x"], 5, ref 0, ref 1].
  decoded = opack_decode(hex("d6312c014178d2312c014178" "0d" "a0a1"));
  ASSERT_THAT(decoded, HasValue());
  const plist::Array expected{plist::Value(300), plist::Value("x"),
                              plist::Value(plist::Array{plist::Value(300), plist::Value("x")}), plist::Value(5),
                              plist::Value(300), plist::Value("x")};
  EXPECT_EQ(*decoded, plist::Value(expected));
  // Object 2 does not exist: 300 and "x" were not added twice, 5 not at all.
  EXPECT_THAT(opack_decode(hex("d3312c01" "4178" "a2")),
              FailsWith("OPACK back-reference 2 out of range, only 2 objects seen"));
  // A key may come through a back-reference; a repeated key keeps its place.
  decoded = opack_decode(hex("e3416108416209a00a"));
  ASSERT_THAT(decoded, HasValue());
  const plist::Dictionary* dict = decoded->as_dict();
  ASSERT_EQ(dict->size(), 2u);
  EXPECT_EQ(dict->begin()->first, "a");
  EXPECT_EQ(dict->begin()->second, plist::Value(2));
}

TEST(Opack, DecoderErrorsHaveTheirTexts) {
  const struct {
    const char* name;
    std::string input;
    std::string error;
  } cases[] = {
      {.name = "empty", .input = "", .error = "unexpected EOF while reading OPACK tag"},
      {.name = "open array without end", .input = "df01", .error = "unexpected EOF while reading OPACK tag"},
      {.name = "terminator", .input = "03", .error = "unexpected OPACK terminator"},
      {.name = "unsupported 34", .input = "34", .error = "unsupported OPACK tag: 0x34"},
      {.name = "unsupported ff", .input = "ff", .error = "unsupported OPACK tag: 0xff"},
      {.name = "key not text", .input = "e10801", .error = "dictionary key is not a string"},
      {.name = "trailing", .input = "0808", .error = "unexpected trailing bytes after OPACK payload: 1"},
      {.name = "back-reference into nothing", .input = "a0",
       .error = "OPACK back-reference 0 out of range, only 0 objects seen"},
      {.name = "missing one-byte integer", .input = "30", .error = "unexpected EOF while reading OPACK tag"},
      {.name = "short two-byte integer", .input = "3101", .error = "unexpected EOF while reading 2 bytes"},
      {.name = "short float", .input = "35000000", .error = "unexpected EOF while reading 4 bytes"},
      {.name = "short double", .input = "36", .error = "unexpected EOF while reading 8 bytes"},
      {.name = "short text", .input = "4361", .error = "unexpected EOF while reading 3 bytes"},
      {.name = "huge text length", .input = "64ffffffffffffff7f",
       .error = "unexpected EOF while reading 9223372036854775807 bytes"},
      {.name = "short data", .input = "910a00", .error = "unexpected EOF while reading 10 bytes"},
      {.name = "long reference index", .input = "c2ffff", .error = "OPACK back-reference 65535 out of range, only 0 objects seen"},
      {.name = "bad UTF-8", .input = "41ff", .error = "invalid UTF-8 string in OPACK payload: invalid byte sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(opack_decode(hex(c.input)), FailsWith(c.error));
  }
}

TEST(Opack, DecodesOpenContainersAndWidenedFloats) {
  auto decoded = opack_decode(hex("df010203"));
  ASSERT_THAT(decoded, HasValue());
  EXPECT_EQ(*decoded, plist::Value(plist::Array{plist::Value(true), plist::Value(false)}));
  decoded = opack_decode(hex("ef416101416202" "03"));
  ASSERT_THAT(decoded, HasValue());
  EXPECT_EQ(decoded->as_dict()->size(), 2u);
  decoded = opack_decode(hex("353fc00000"));
  ASSERT_THAT(decoded, HasValue());
  EXPECT_EQ(*decoded, plist::Value(1.5));
  decoded = opack_decode(hex("3102010000"));
  EXPECT_THAT(decoded, FailsWith("unexpected trailing bytes after OPACK payload: 2"));
  decoded = opack_decode(hex("310201"));
  ASSERT_THAT(decoded, HasValue());
  EXPECT_EQ(*decoded, plist::Value(258));
}

TEST(Opack, BoundsNestingAndExpansion) {
  // 65 nested one-element arrays.
  std::string deep;
  for (int i = 0; i < 65; ++i) deep += "d1";
  deep += "08";
  EXPECT_THAT(opack_decode(hex(deep)), FailsWith("OPACK payload nests too deeply"));
  std::string fine;
  for (int i = 0; i < 64; ++i) fine += "d1";
  fine += "08";
  EXPECT_THAT(opack_decode(hex(fine)), HasValue());

  // One 60,000-byte text and 300 one-byte references to it would copy 18 MB.
  std::vector<std::uint8_t> payload = {0xDF, 0x62, 0x60, 0xEA};
  payload.insert(payload.end(), 60000, 'z');
  payload.insert(payload.end(), 300, 0xA0);
  payload.push_back(0x03);
  EXPECT_THAT(opack_decode(payload), FailsWith("OPACK payload decodes to too much data"));
}

TEST(Opack, RoundTripsEveryEncodableValue) {
  plist::Dictionary nested{{"z", plist::Value(1)}, {"a", plist::Value(plist::Array{})}};
  plist::Array many;
  for (int i = 0; i < 20; ++i) many.push_back(plist::Value(i * 1000));
  const plist::Value values[] = {
      plist::Value(true),
      plist::Value(0),
      plist::Value(39),
      plist::Value(40),
      plist::Value(65535),
      plist::Value(65536),
      plist::Value(std::numeric_limits<std::uint64_t>::max()),
      plist::Value(-0.0),
      plist::Value(1e300),
      plist::Value(std::numeric_limits<double>::infinity()),
      plist::Value(3.25f),
      plist::Value(""),
      plist::Value(std::string(70000, 'q')),
      plist::Value("caf\u00e9"),
      plist::Value(plist::Data(300, 1)),
      plist::Value(many),
      plist::Value(counted_dict(20)),
      plist::Value(plist::Dictionary{{"nested", plist::Value(nested)}, {"again", plist::Value(nested)}}),
      plist::Value(plist::Array{plist::Value("x"), plist::Value("x"), plist::Value(500), plist::Value(500)}),
  };
  for (const plist::Value& value : values) {
    SCOPED_TRACE(plist::type_name(value));
    const auto encoded = opack_encode(value);
    ASSERT_THAT(encoded, HasValue());
    const auto decoded = opack_decode(*encoded);
    ASSERT_THAT(decoded, HasValue());
    EXPECT_EQ(*decoded, value);
  }
}

}  // namespace
}  // namespace tethrix
