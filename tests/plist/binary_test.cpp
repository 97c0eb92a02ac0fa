#include "plist/codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "base/text.h"
#include "tests/plist/plist_printer.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_folder.h"

namespace {

using plist::Array;
using plist::Data;
using plist::Date;
using plist::Dictionary;
using plist::Int128;
using plist::Integer;
using plist::Uid;
using plist::Value;
using test_support::FailsWith;
using test_support::HasValue;
using ::testing::HasSubstr;

using Bytes = std::vector<std::uint8_t>;

Bytes obj(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

void put_be(Bytes& out, std::uint64_t v, unsigned width) {
  for (unsigned i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A binary property list laid out from raw objects: the signature, the
// objects in order, a one-byte offset table and the trailer. References in
// the objects are one byte.
struct Layout {
  std::vector<Bytes> objects;
  std::uint64_t top = 0;
  unsigned offset_size = 1;
  unsigned ref_size = 1;
  std::optional<std::uint64_t> count;         // default: the number of objects
  std::optional<std::uint64_t> table_offset;  // default: where the table starts
};

Bytes build(const Layout& l) {
  Bytes out = obj({'b', 'p', 'l', 'i', 's', 't', '0', '0'});
  std::vector<std::uint64_t> offsets;
  for (const auto& o : l.objects) {
    offsets.push_back(out.size());
    out.insert(out.end(), o.begin(), o.end());
  }
  const std::uint64_t table = out.size();
  for (auto off : offsets) put_be(out, off, std::max(1u, std::min(l.offset_size, 8u)));
  out.insert(out.end(), 6, 0);
  out.push_back(static_cast<std::uint8_t>(l.offset_size));
  out.push_back(static_cast<std::uint8_t>(l.ref_size));
  put_be(out, l.count.value_or(l.objects.size()), 8);
  put_be(out, l.top, 8);
  put_be(out, l.table_offset.value_or(table), 8);
  return out;
}

Bytes chain_of_arrays(std::size_t depth) {
  Layout l;
  // Object i is an array holding object i + 1; the last one is empty. Two
  // bytes per reference keeps the count below 65536 addressable.
  l.ref_size = 2;
  l.offset_size = 2;
  for (std::size_t i = 0; i + 1 < depth; ++i) {
    Bytes a = obj({0xA1});
    put_be(a, i + 1, 2);
    l.objects.push_back(a);
  }
  l.objects.push_back(obj({0xA0}));
  return build(l);
}

TEST(BinaryReader, RefusesBadFiles) {
  const auto four_gib = [](int marker) {
    // A length of 2^32 in an 8-byte integer after the marker.
    return obj({marker, 0x13, 0, 0, 0, 1, 0, 0, 0, 0});
  };
  // Forty arrays, each holding the next one twice: 2^40 values once expanded.
  Layout diamond;
  for (int i = 0; i < 40; ++i) diamond.objects.push_back(obj({0xA2, i + 1, i + 1}));
  diamond.objects.push_back(obj({0x09}));

  const struct {
    const char* name;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"signature only", obj({'b', 'p', 'l', 'i', 's', 't', '0', '0'}), "too short"},
      {"offset size 0", build({.objects = {obj({0x09})}, .offset_size = 0}), "the offset size 0 is not 1 to 8"},
      {"offset size 9", build({.objects = {obj({0x09})}, .offset_size = 9}), "the offset size 9 is not 1 to 8"},
      {"reference size 0", build({.objects = {obj({0x09})}, .ref_size = 0}), "the reference size 0 is not 1 to 8"},
      {"reference size 9", build({.objects = {obj({0x09})}, .ref_size = 9}), "the reference size 9 is not 1 to 8"},
      {"no objects", build({.objects = {obj({0x09})}, .count = 0}), "the object count 0 does not fit"},
      {"4 GiB objects", build({.objects = {obj({0x09})}, .count = std::uint64_t{1} << 32}),
       "the object count 4294967296 does not fit the offset table"},
      {"count overflowing the table", build({.objects = {obj({0x09})}, .offset_size = 8, .count = UINT64_MAX}),
       "does not fit the offset table"},
      {"top beyond the objects", build({.objects = {obj({0x09})}, .top = 1}), "the top object 1 is not among the 1 objects"},
      {"table offset past the trailer", build({.objects = {obj({0x09})}, .table_offset = 1000}),
       "the offset table's offset 1000 lies outside the file"},
      {"table offset at the signature", build({.objects = {obj({0x09})}, .table_offset = 8}), "lies outside the file"},
      {"object offset inside the signature",
       [] {
         auto b = build({.objects = {obj({0x09})}});
         b[9] = 3;  // the offset table's only entry
         return b;
       }(),
       "object 0 has the offset 3, outside the object area"},
      {"reference beyond the objects", build({.objects = {obj({0xA1, 0x05})}}), "object 0 refers to object 5, beyond the 1 objects"},
      {"array holding itself", build({.objects = {obj({0xA1, 0x00})}}), "object 0 contains itself"},
      {"loop of two", build({.objects = {obj({0xA1, 0x01}), obj({0xA1, 0x00})}}), "object 0 contains itself"},
      {"dictionary holding itself", build({.objects = {obj({0xD1, 0x01, 0x00}), obj({0x51, 'k'})}}),
       "object 0 contains itself"},
      {"integer key", build({.objects = {obj({0xD1, 0x01, 0x01}), obj({0x10, 0x01})}}),
       "the key object 1 of dictionary 0 is not a string"},
      {"4 GiB array", build({.objects = {four_gib(0xAF)}}), "object 0 claims 4294967296 elements, more than the file holds"},
      {"4 GiB dictionary", build({.objects = {four_gib(0xDF)}}), "claims 4294967296 elements"},
      {"4 GiB data", build({.objects = {four_gib(0x4F)}}), "claims 4294967296 elements"},
      {"4 GiB string", build({.objects = {four_gib(0x5F)}}), "claims 4294967296 elements"},
      {"4 GiB UTF-16 string", build({.objects = {four_gib(0x6F)}}), "claims 4294967296 elements"},
      {"string past the object area", build({.objects = {obj({0x55, 'a', 'b'})}}), "object 0 claims 5 elements"},
      {"integer past the object area", build({.objects = {obj({0x13, 1, 2})}}), "object 0 runs past the end of the object area"},
      {"length that is no integer", build({.objects = {obj({0x4F, 0x20, 1})}}), "object 0 has a malformed length"},
      {"16-byte length", build({.objects = {obj({0x4F, 0x14, 1})}}), "malformed length"},
      {"null", build({.objects = {obj({0x00})}}), "object 0 is a null, which has no property-list value"},
      {"fill", build({.objects = {obj({0x0F})}}), "object 0 has the unknown marker 0x0f"},
      {"set", build({.objects = {obj({0xC1, 0x00})}}), "object 0 is a set"},
      {"32-byte integer", build({.objects = {obj({0x15, 0})}}), "unknown marker 0x15"},
      {"2-byte real", build({.objects = {obj({0x21, 0, 0})}}), "unknown marker 0x21"},
      {"4-byte date", build({.objects = {obj({0x32, 0, 0, 0, 0})}}), "unknown marker 0x32"},
      {"9-byte uid", build({.objects = {obj({0x88, 0, 0, 0, 0, 0, 0, 0, 0, 1})}}), "unknown marker 0x88"},
      {"marker 0x70", build({.objects = {obj({0x70})}}), "unknown marker 0x70"},
      {"non-ASCII byte in an ASCII string", build({.objects = {obj({0x52, 'a', 0xE9})}}),
       "the ASCII string object 0 holds the byte 0xe9"},
      {"lone high surrogate at the end", build({.objects = {obj({0x61, 0xD8, 0x3C})}}), "object 0 holds a lone surrogate"},
      {"lone low surrogate", build({.objects = {obj({0x61, 0xDF, 0x89})}}), "lone surrogate"},
      {"high surrogate before a letter", build({.objects = {obj({0x62, 0xD8, 0x3C, 0x00, 0x41})}}), "lone surrogate"},
      {"nesting past the bound", chain_of_arrays(plist::max_depth + 1), "containers nested deeper than 512 levels"},
      {"shared containers expanding", build(diamond), "expand to more values than the file has bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(plist::parse_binary(c.bytes), FailsWith(HasSubstr(c.error)));
  }
  EXPECT_THAT(plist::parse_binary(base::as_bytes("xplist00")), FailsWith(HasSubstr("does not start with \"bplist00\"")));
}

TEST(BinaryReader, ReadsEachObjectKind) {
  const struct {
    const char* name;
    Bytes bytes;
    Value expected;
  } cases[] = {
      {"true", build({.objects = {obj({0x09})}}), true},
      {"false", build({.objects = {obj({0x08})}}), false},
      {"1-byte integer is unsigned", build({.objects = {obj({0x10, 0xFF})}}), 255},
      {"2-byte integer is unsigned", build({.objects = {obj({0x11, 0xFF, 0xFF})}}), 65535},
      {"4-byte integer is unsigned", build({.objects = {obj({0x12, 0xFF, 0xFF, 0xFF, 0xFF})}}), 4294967295u},
      {"8-byte integer is signed", build({.objects = {obj({0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE})}}), -2},
      {"16-byte unsigned 64-bit",
       build({.objects = {obj({0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}}),
       UINT64_MAX},
      {"16-byte negative",
       build({.objects = {obj({0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0})}}),
       Integer{-(static_cast<Int128>(1) << 64)}},
      {"4-byte real", build({.objects = {obj({0x22, 0x3F, 0xC0, 0, 0})}}), 1.5},
      {"8-byte real", build({.objects = {obj({0x23, 0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A})}}), 0.1},
      {"date keeps its fraction", build({.objects = {obj({0x33, 0xBF, 0xF8, 0, 0, 0, 0, 0, 0})}}), Date{-1.5}},
      {"data", build({.objects = {obj({0x42, 0x00, 0xAB})}}), Data{0x00, 0xAB}},
      {"long data", build({.objects = {[] {
         auto o = obj({0x4F, 0x10, 15});
         o.insert(o.end(), 15, 7);
         return o;
       }()}}),
       Data(15, 7)},
      {"UTF-16 with a surrogate pair", build({.objects = {obj({0x63, 0x00, 0xE9, 0xD8, 0x3C, 0xDF, 0x89})}}),
       "\u00e9\U0001F389"},
      {"uid of 1 byte", build({.objects = {obj({0x80, 0x07})}}), Uid{7}},
      {"uid of 8 bytes", build({.objects = {obj({0x87, 1, 0, 0, 0, 0, 0, 0, 0})}}), Uid{std::uint64_t{1} << 56}},
      {"shared string", build({.objects = {obj({0xA2, 0x01, 0x01}), obj({0x51, 'a'})}}), Array{"a", "a"}},
      // The first position and the last value.
      {"repeated key",
       build({.objects = {obj({0xD3, 1, 2, 1, 3, 4, 5}), obj({0x51, 'a'}), obj({0x51, 'b'}), obj({0x10, 1}),
                          obj({0x10, 2}), obj({0x10, 3})}}),
       Dictionary{{"a", 3}, {"b", 2}}},
      {"top object other than the first", build({.objects = {obj({0x08}), obj({0x09})}, .top = 1}), true},
      {"eight-byte offsets and references",
       build({.objects = {obj({0xA1, 0, 0, 0, 0, 0, 0, 0, 1}), obj({0x09})}, .offset_size = 8, .ref_size = 8}),
       Array{true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(plist::parse_binary(c.bytes), HasValue(c.expected));
  }
  EXPECT_THAT(plist::parse_binary(chain_of_arrays(plist::max_depth)), HasValue());
}

// Every prefix of a good file fails cleanly, and every byte changed in turn
// either fails cleanly or gives a value that survives a round trip.
TEST(BinaryReader, TruncationAndCorruptionSweeps) {
  const std::string file = test_support::read_file(test_support::fixture("plist/nested.bplist"));
  const Bytes good(file.begin(), file.end());
  ASSERT_EQ(std::string(file.substr(0, 8)), "bplist00");
  ASSERT_THAT(plist::parse_binary(good), HasValue());
  for (std::size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(plist::parse_binary(std::span(good).first(n)).has_value());
  }
  std::size_t failures = 0;
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      SCOPED_TRACE(testing::Message() << "byte " << i << " ^ " << int(flip));
      Bytes bad = good;
      bad[i] ^= flip;
      const auto parsed = plist::parse_binary(bad);
      if (!parsed) {
        ++failures;
        EXPECT_FALSE(parsed.error().message.empty());
        continue;
      }
      EXPECT_THAT(plist::parse_binary(plist::write_binary(*parsed)), HasValue(*parsed));
    }
  }
  EXPECT_GT(failures, 0u);
}

// The object count from the trailer.
std::uint64_t object_count(const Bytes& file) {
  std::uint64_t n = 0;
  for (std::size_t i = file.size() - 24; i < file.size() - 16; ++i) n = n << 8 | file[i];
  return n;
}

TEST(BinaryWriter, PicksApplesObjectForms) {
  const struct {
    const char* name;
    Value value;
    Bytes object;
  } cases[] = {
      {"ASCII string", "abc", obj({0x53, 'a', 'b', 'c'})},
      {"string of 15 bytes gets a length integer", std::string(15, 'a'),
       [] {
         auto o = obj({0x5F, 0x10, 15});
         o.insert(o.end(), 15, 'a');
         return o;
       }()},
      {"non-ASCII string as UTF-16", "\u00e9\U0001F389", obj({0x63, 0x00, 0xE9, 0xD8, 0x3C, 0xDF, 0x89})},
      {"255", 255, obj({0x10, 0xFF})},
      {"256", 256, obj({0x11, 0x01, 0x00})},
      {"65536", 65536, obj({0x12, 0x00, 0x01, 0x00, 0x00})},
      {"2^32", std::int64_t{1} << 32, obj({0x13, 0, 0, 0, 1, 0, 0, 0, 0})},
      {"-1 in eight bytes", -1, obj({0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"2^63 in sixteen bytes", std::uint64_t{1} << 63, obj({0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0})},
      {"-2^64 in sixteen bytes", Integer{-(static_cast<Int128>(1) << 64)},
       obj({0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"real in eight bytes", 1.5, obj({0x23, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0})},
      {"date", Date{-1.5}, obj({0x33, 0xBF, 0xF8, 0, 0, 0, 0, 0, 0})},
      {"uid of one byte", Uid{255}, obj({0x80, 0xFF})},
      {"uid of two bytes", Uid{256}, obj({0x81, 0x01, 0x00})},
      {"uid of four bytes", Uid{65536}, obj({0x83, 0, 1, 0, 0})},
      {"uid of eight bytes", Uid{std::uint64_t{1} << 32}, obj({0x87, 0, 0, 0, 1, 0, 0, 0, 0})},
      {"true", true, obj({0x09})},
      {"empty array", Array{}, obj({0xA0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = plist::write_binary(c.value);
    EXPECT_EQ(object_count(file), 1u);  // the one object right after the signature
    ASSERT_GE(file.size(), 8 + c.object.size());
    EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 8 + static_cast<std::ptrdiff_t>(c.object.size())), c.object);
  }
}

TEST(BinaryWriter, SharesEqualScalarsButNotContainers) {
  const struct {
    const char* name;
    Value value;
    std::uint64_t objects;
  } cases[] = {
      // dict, keys a..h, "x", 1, 1.5, and two empty arrays
      {"equal scalars once",
       Dictionary{{"a", "x"}, {"b", "x"}, {"c", 1}, {"d", 1}, {"e", 1.5}, {"f", 1.5}, {"g", Array{}}, {"h", Array{}}},
       14},
      {"a key and an equal value", Dictionary{{"x", "x"}}, 2},
      {"data, dates and uids", Array{Data{1}, Data{1}, Date{3}, Date{3}, Uid{4}, Uid{4}}, 4},
      {"integer, real and boolean stay apart", Array{1, 1.0, true, Uid{1}, Date{1}}, 6},
      {"zero and negative zero stay apart", Array{0.0, -0.0}, 3},
      {"booleans once each", Array{true, true, false, false}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = plist::write_binary(c.value);
    EXPECT_EQ(object_count(file), c.objects);
    EXPECT_THAT(plist::parse_binary(file), HasValue(c.value));
  }
}

TEST(BinaryWriter, RoundTrips) {
  const Int128 i128_max = static_cast<Int128>((static_cast<unsigned __int128>(1) << 127) - 1);
  Array fifteen;
  Dictionary many_keys;
  for (int i = 0; i < 300; ++i) {
    if (i < 15) fifteen.push_back(i);
    many_keys.set("key" + std::to_string(i), Array{i, std::string(i, 'z')});
  }
  const Value values[] = {
      Dictionary{{"z", 1}, {"a", 2}, {"m", Array{Dictionary{{"k", "v"}}}}},
      Integer{i128_max},
      Integer{-i128_max - 1},
      INT64_MIN,
      std::nan(""),
      HUGE_VAL,
      -0.0,
      Date{0.25},
      Date{std::nan("")},
      Uid{0},
      Uid{UINT64_MAX},
      std::string(1000, 'q'),
      "\u00e9\u65e5\U0001F389",
      std::string("nul\0inside", 10),
      Data(70000, 3),
      Value(fifteen),
      Value(many_keys),
      Array{Array{Array{}}, Dictionary{{"", Dictionary{}}}},
  };
  for (const auto& v : values) {
    SCOPED_TRACE(plist::write_xml(v).substr(0, 400));
    EXPECT_THAT(plist::parse_binary(plist::write_binary(v)), HasValue(v));
  }
}

TEST(ParsePlist, ChoosesTheFormBySignature) {
  const Value v = Dictionary{{"k", Array{1, "two"}}};
  EXPECT_THAT(plist::parse_plist(plist::write_binary(v)), HasValue(v));
  const std::string xml = plist::write_xml(v);
  EXPECT_THAT(plist::parse_plist(base::as_bytes(xml)), HasValue(v));
  // Anything else is read as XML and fails as XML.
  EXPECT_THAT(plist::parse_plist(base::as_bytes("bplist0")), FailsWith(HasSubstr("syntax error")));
  EXPECT_THAT(plist::parse_plist({}), FailsWith(HasSubstr("no element found")));
}

}  // namespace
