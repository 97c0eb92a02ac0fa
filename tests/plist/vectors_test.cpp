// Our codecs against vectors that Python's plistlib wrote
// (tests/fixtures/plist/make_vectors.py).
#include "plist/codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>

#include "base/text.h"
#include "tests/plist/plist_dates.h"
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
using test_support::date_at;
using test_support::HasValue;

std::string fixture_text(const std::string& name) { return test_support::read_file(test_support::fixture("plist/" + name)); }

// Makes n bytes that count up from start and wrap from 255 to 0; start 250 with n 8 gives 250 to
// 255, then 0 and 1.
Data byte_range(std::size_t n, std::size_t start = 0) {
  Data d;
  for (std::size_t i = 0; i < n; ++i) d.push_back(static_cast<std::uint8_t>((start + i) % 256));
  return d;
}

// XML keeps dates to whole seconds; the binary form keeps the fraction.
enum class Form { binary, xml };

// The two forms differ only in the dates. The integers sit on both sides of the points where one,
// two, four and eight bytes stop being enough, such as 255 and 256 or 65535 and 65536. Keep the
// entries in the order of the fixtures, because dictionaries with another order are not equal.
Value scalars(Form form) {
  const bool xml = form == Form::xml;
  return Dictionary{
      {"text", "hello & <world>"},
      {"empty", ""},
      {"unicode", "caf\u00e9 \u2615 \u65e5\u672c \U0001F389"},
      {"zero", 0},
      {"small", 255},
      {"medium", 256},
      {"u16max", 65535},
      {"u32", 65536},
      {"u32max", 4294967295u},
      {"big", 4294967296LL},
      {"i64max", INT64_MAX},
      {"minus_one", -1},
      {"i64min", INT64_MIN},
      {"u63", std::uint64_t{1} << 63},
      {"u64max", UINT64_MAX},
      {"half", 0.5},
      {"neg", -2.25},
      {"pi", 3.141592653589793},
      {"yes", true},
      {"no", false},
      {"when", date_at("2025-03-01T08:05:09Z", xml ? 0 : 0.75)},
      // 1.5 seconds before 1970: floored toward the past in XML.
      {"before_epoch", xml ? date_at("1969-12-31T23:59:58Z") : date_at("1969-12-31T23:59:58Z", 0.5)},
      {"blob", byte_range(100)},
      {"nothing", Data{}},
      {"empty_dict", Dictionary{}},
      {"empty_array", Array{}},
  };
}

// Strings such as the bundle identifiers and the dictionary keys repeat on purpose, which
// exercises the sharing of equal objects in the binary form. Both icon lists end in an empty
// array.
Value nested() {
  return Dictionary{
      {"buttonBar", Array{Dictionary{{"bundleIdentifier", "com.apple.mobilephone"}}, "com.apple.camera"}},
      {"iconLists",
       Array{Array{Dictionary{{"displayName", "Utilities"},
                              {"iconLists", Array{Array{Dictionary{{"bundleIdentifier", "com.apple.calculator"}}}, Array{}}},
                              {"listType", "folder"}},
                   Dictionary{{"bundleIdentifier", "com.apple.weather"}, {"iconType", "app"}},
                   Dictionary{{"elementType", "widget"},
                              {"gridSize", "medium"},
                              {"bundleIdentifier", "com.apple.weather"},
                              {"blob", byte_range(60)}}},
             Array{}}},
  };
}

// Builds seven arrays inside one another, each holding 100 bytes of data and then the next level;
// the seventh holds only data. The same length thus appears at seven indentations, which tests the
// base64 wrapping in XML. The start moves by 7 per level, so level 7 holds bytes 49 to 148 and no
// two blobs are equal.
Value data_levels(int level = 1) {
  Array inner{byte_range(100, static_cast<std::size_t>(level) * 7)};
  if (level < 7) inner.push_back(data_levels(level + 1));
  return inner;
}

// XML has no element for a uid, so that form expects a CF$UID dictionary in its place. The numbers
// step through the sizes: 255 fits one byte, 256 needs two, 70000 more than two and 2^40 more than
// four.
Value uids(Form form) {
  const auto uid = [&](std::uint64_t n) -> Value {
    if (form == Form::xml) return Dictionary{{"CF$UID", n}};
    return Uid{n};
  };
  return Dictionary{
      {"$archiver", "NSKeyedArchiver"},
      {"$top", Dictionary{{"root", uid(1)}}},
      {"$objects", Array{"$null", uid(0), uid(255), uid(256), uid(70000), uid(std::uint64_t{1} << 40)}},
      {"$version", 100000},
  };
}

// Each string has 9 + 210 = 219 characters, so 300 of them take 65700 bytes and push the offsets
// past two bytes. The running number keeps the strings distinct; equal ones would be shared and
// the object count would fall below 301.
Value many() {
  Array items;
  for (int i = 0; i < 300; ++i) items.push_back(fmt::format("item-{:03}-{}", i, std::string(210, 'x')));
  return items;
}

// A fixture's name and the value it must decode to, which must also encode back to the same bytes.
struct Vector {
  const char* file;
  Value value;
};

std::vector<Vector> vectors() {
  return {
      {"scalars.bplist", scalars(Form::binary)}, {"scalars.xml", scalars(Form::xml)},
      {"nested.bplist", nested()},               {"nested.xml", nested()},
      {"data_levels.bplist", data_levels()},     {"data_levels.xml", data_levels()},
      {"uids.bplist", uids(Form::binary)},       {"uids.xml", uids(Form::xml)},
      {"many.bplist", many()},
  };
}

TEST(PlistlibVectors, Decode) {
  for (const auto& v : vectors()) {
    SCOPED_TRACE(v.file);
    const std::string bytes = fixture_text(v.file);
    // parse_plist gets both binary and XML files here with no hint, so it has to tell the form
    // from the bytes.
    EXPECT_THAT(plist::parse_plist(base::as_bytes(bytes)), HasValue(v.value));
  }
}

// Our writers lay out both forms exactly as plistlib does for these values:
// the same object numbering, sharing and sizes in binary, the same
// indentation and base64 wrapping in XML.
TEST(PlistlibVectors, EncodeByteForByte) {
  for (const auto& v : vectors()) {
    SCOPED_TRACE(v.file);
    const std::string expected = fixture_text(v.file);
    const std::string_view file = v.file;
    // The file name's ending picks the writer, so a new vector must end in .xml or it is compared
    // with the binary writer's output.
    if (file.ends_with(".xml")) {
      EXPECT_EQ(plist::write_xml(v.value), expected);
    } else {
      const auto bytes = plist::write_binary(v.value);
      EXPECT_EQ(std::string(base::as_text(bytes)), expected);
    }
  }
}

// The same file must come out of real uids here and of CF$UID dictionaries in the test above, so
// the XML writer does the replacement itself.
TEST(PlistlibVectors, UidsAreWrittenToXmlAsCfUidDictionaries) {
  EXPECT_EQ(plist::write_xml(uids(Form::binary)), fixture_text("uids.xml"));
}

// The trailer of the large vector: four-byte offsets past 65535 bytes of
// objects, two-byte references past 255 objects.
TEST(PlistlibVectors, SizesGrowWithTheFile) {
  const auto bytes = plist::write_binary(many());
  // Taking the last 32 bytes of a shorter span is undefined, so the test must stop here if the
  // output is too small.
  ASSERT_GT(bytes.size(), 32u);
  const auto trailer = std::span(bytes).last(32);
  EXPECT_EQ(trailer[6], 4);  // offset size
  EXPECT_EQ(trailer[7], 2);  // reference size
  // The count is big-endian and ends at byte 15. 301 is 256 + 45, so this byte holds 45.
  EXPECT_EQ(trailer[15], 301 - 256);  // object count 301, low byte
}

}  // namespace
