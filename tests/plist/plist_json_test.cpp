/*
 * Checks the JSON text that property-list values turn into and the short digest taken from that
 * text. Table values go through plist_to_json and then base::compact_json, so one string
 * comparison covers both the conversion and the number and string formatting. The digest test
 * compares against digits computed outside this code, so a change in key order or number format
 * also shows up there.
 */
#include "plist/plist_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "base/json_write.h"
#include "tests/plist/plist_dates.h"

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

// Kinds that JSON lacks become strings with a prefix, while integers outside INT64_MIN to
// UINT64_MAX and reals that are not finite become null. The flooring case needs a time before
// 1970: its Unix time is -2 + 0.5 = -1.5 seconds, which floors to 23:59:58, where cutting toward
// zero would give 23:59:59.
TEST(PlistToJson, WritesEachKindAsItsCompactText) {
  const struct {
    const char* name;
    Value value;
    std::string json;
  } cases[] = {
      {"data in lower-case hex", Data{0x00, 0xAB}, R"("data:00ab")"},
      {"empty data", Data{}, R"("data:")"},
      {"uid", Uid{7}, R"("uid:7")"},
      {"largest uid", Uid{UINT64_MAX}, R"("uid:18446744073709551615")"},
      {"date without its fraction", date_at("2025-03-01T08:05:09Z", 0.75), R"("date:2025-03-01T08:05:09Z")"},
      {"date floored toward the past", date_at("1969-12-31T23:59:58Z", 0.5), R"("date:1969-12-31T23:59:58Z")"},
      {"first second of year 0", date_at("0000-01-01T00:00:00Z"), R"("date:0000-01-01T00:00:00Z")"},
      {"last second of year 9999", date_at("9999-12-31T23:59:59Z", 0.9), R"("date:9999-12-31T23:59:59Z")"},
      {"date past year 9999", Date{1e12}, R"("date:1000000000000.0")"},
      {"date before year 0", Date{-1e12}, R"("date:-1000000000000.0")"},
      {"nan date", Date{std::nan("")}, R"("date:nan")"},
      {"infinite date", Date{HUGE_VAL}, R"("date:inf")"},
      {"members by key bytes", Dictionary{{"b", 1}, {"a", 2}}, R"({"a":2,"b":1})"},
      {"non-ASCII keys after ASCII ones", Dictionary{{"\u00e9", 1}, {"z", 2}, {"A", 3}}, "{\"A\":3,\"z\":2,\"\u00e9\":1}"},
      {"escapes", "line\n\"q\"\\", R"("line\n\"q\"\\")"},
      {"non-ASCII as itself", "\u00e9\U0001F389", "\"\u00e9\U0001F389\""},
      {"real 2", 2.0, "2.0"},
      {"integer 2", 2, "2"},
      {"nan real", std::nan(""), "null"},
      {"infinite real", -HUGE_VAL, "null"},
      {"largest unsigned 64-bit", UINT64_MAX, "18446744073709551615"},
      {"smallest signed 64-bit", INT64_MIN, "-9223372036854775808"},
      {"2^64", Integer{static_cast<Int128>(1) << 64}, "null"},
      {"below the signed range", Integer{static_cast<Int128>(INT64_MIN) - 1}, "null"},
      {"booleans and containers", Array{true, false, Array{}, Dictionary{}}, "[true,false,[],{}]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::compact_json(plist::plist_to_json(c.value)), c.json);
  }
}

// The digest is the first 12 hex digits. Keys are sorted before hashing, so inserting b before a
// still hashes the text that starts with a.
TEST(EntryDigest, IsTheStartOfTheSha256OfTheCompactText) {
  // Digits from Python's hashlib over the texts in the comments.
  // {"a":2,"b":1}
  EXPECT_EQ(plist::entry_digest(Dictionary{{"b", 1}, {"a", 2}}), "d3626ac30a87");
  // {"iconType":"custom","list":["data:00ab","uid:7",2.0,null]}
  EXPECT_EQ(plist::entry_digest(Dictionary{{"list", Array{Data{0x00, 0xAB}, Uid{7}, 2.0, std::nan("")}},
                                           {"iconType", "custom"}}),
            "9709ac0116b3");
  // Key order does not change the digest; a real for an integer does.
  EXPECT_EQ(plist::entry_digest(Dictionary{{"a", 2}, {"b", 1}}), "d3626ac30a87");
  // 2.0 keeps its decimal point in the text, so the hashed bytes differ from those for 2.
  EXPECT_NE(plist::entry_digest(Dictionary{{"a", 2.0}, {"b", 1}}), "d3626ac30a87");
}

}  // namespace
