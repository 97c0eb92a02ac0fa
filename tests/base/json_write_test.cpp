/*
 * Fixes the exact bytes of the JSON writer, from single numbers and strings up to whole documents
 * in compact and pretty form. Expected outputs are compared as text and not parsed back, so a
 * change in spacing, member order or number style fails here even if the value stays equal.
 */
#include "base/json_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace {

// The rows mark where the form changes: 0.00001 is still plain and 0.000001 becomes 1e-6, while
// 9999999999999998.0 is plain and 1e16 is not. Whole numbers in plain form keep ".0", so they read
// back as floating point, and negative zero keeps its sign.
TEST(FormatReal, ShortestRoundTripInPlainOrExponentForm) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {2.0, "2.0"},
      {0.25, "0.25"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e16, "1e16"},
      {9999999999999998.0, "9999999999999998.0"},
      {123456789.125, "123456789.125"},
      {-3.5, "-3.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {1.25e20, "1.25e20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base::format_real(c.value), c.text);
  }
}

TEST(FormatReal, NonFiniteIsNull) {
  EXPECT_EQ(base::format_real(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(base::format_real(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(base::format_real(std::nan("")), "null");
}

// The control character row passes its length of 3 because a string built from the bare literal
// would end at the NUL.
TEST(JsonString, Escapes) {
  const struct {
    const char* name;
    std::string input;
    std::string output;
  } cases[] = {
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other controls", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"delete stays", "\x7f", "\"\x7f\""},
      {"non-ascii stays", "caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"slash stays", "a/b", R"("a/b")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    base::append_json_string(out, c.input);
    EXPECT_EQ(out, c.output);
  }
}

// Byte order puts Z (0x5A) before a (0x61), and é last because it starts with 0xC3.
TEST(WriteJson, CompactOrdersMembersByKeyBytes) {
  nlohmann::json v = nlohmann::json::object();
  v["b"] = 1;
  v["a"] = 2;
  v["Z"] = 2.0;
  v["\xc3\xa9"] = nullptr;
  EXPECT_EQ(base::compact_json(v), "{\"Z\":2.0,\"a\":2,\"b\":1,\"\xc3\xa9\":null}");
}

TEST(WriteJson, OrderedKeepsInsertionOrder) {
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  v["op"] = "move";
  v["item"] = "com.apple.Maps";
  v["to"] = {{"in", "dock"}, {"index", nullptr}};
  EXPECT_EQ(base::compact_json(v), R"({"op":"move","item":"com.apple.Maps","to":{"in":"dock","index":null}})");
}

// Empty containers stay on one line, and the largest unsigned 64-bit number must come out digit
// for digit, which a detour through double would not give.
TEST(WriteJson, Pretty) {
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  v["a"] = nlohmann::ordered_json::array({1, -2, true});
  v["e"] = nlohmann::ordered_json::object();
  v["l"] = nlohmann::ordered_json::array();
  v["u"] = std::uint64_t{18446744073709551615ull};
  EXPECT_EQ(base::pretty_json(v),
            "{\n  \"a\": [\n    1,\n    -2,\n    true\n  ],\n  \"e\": {},\n  \"l\": [],\n"
            "  \"u\": 18446744073709551615\n}");
}

}  // namespace
