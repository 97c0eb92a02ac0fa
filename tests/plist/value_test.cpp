/*
 * Checks the in-memory value type on its own, with no reading or writing of files. The tests pin
 * down the order of dictionary keys through changes, the sharing of container storage between
 * copies, what counts as equal, and which integers fit the 64-bit accessors.
 */
#include "plist/value.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using plist::Array;
using plist::Dictionary;
using plist::Value;

// Joins the keys in iteration order, so one comparison checks both membership and order.
// Single-letter keys keep the result unambiguous.
std::string keys(const Dictionary& d) {
  std::string out;
  for (const auto& [k, v] : d) out += k;
  return out;
}

TEST(Dictionary, KeyOrderRules) {
  Dictionary d{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
  d.set("b", 20);  // present: keeps its place
  EXPECT_EQ(keys(d), "abcd");
  EXPECT_EQ(*d.find("b"), Value(20));
  d.set("e", 5);  // new: at the end
  EXPECT_EQ(keys(d), "abcde");
  EXPECT_TRUE(d.remove("b"));  // the last key moves into the slot
  EXPECT_EQ(keys(d), "aecd");
  EXPECT_TRUE(d.remove("d"));  // removing the last key just drops it
  EXPECT_EQ(keys(d), "aec");
  EXPECT_FALSE(d.remove("zz"));
}

TEST(Value, CopiesShareUntilChanged) {
  Value a = Array{Value("x"), Value(Dictionary{{"k", true}})};
  Value b = a;
  EXPECT_EQ(a.as_array(), b.as_array());  // shared storage
  // Asking for mutable access has to give b its own array first; otherwise the push would also
  // show in a, whose size must stay 2.
  b.as_array_mut()->push_back(Value(1.5));
  EXPECT_NE(a, b);
  EXPECT_EQ(a.as_array()->size(), 2u);
  EXPECT_EQ(b.as_array()->size(), 3u);
}

// Entry order counts, and so does the type: integer 1, real 1.0 and uid 1 all differ. NaN equals
// NaN here, unlike plain doubles, so a value holding one still equals its copy.
TEST(Value, EqualityIsByValueAndType) {
  EXPECT_EQ(Value(Dictionary{{"a", 1}}), Value(Dictionary{{"a", 1}}));
  EXPECT_NE(Value(Dictionary{{"a", 1}, {"b", 2}}), Value(Dictionary{{"b", 2}, {"a", 1}}));
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value(plist::Uid{1}), Value(1));
  EXPECT_EQ(Value(std::nan("")), Value(std::nan("")));
  EXPECT_EQ(Value(plist::Date{std::nan("")}), Value(plist::Date{std::nan("")}));
  EXPECT_NE(Value(plist::Date{1}), Value(plist::Date{std::nan("")}));
}

TEST(Value, IntegerRanges) {
  EXPECT_EQ(Value(UINT64_MAX).as_u64(), UINT64_MAX);
  EXPECT_EQ(Value(UINT64_MAX).as_i64(), std::nullopt);
  EXPECT_EQ(Value(-1).as_u64(), std::nullopt);
  EXPECT_EQ(Value(INT64_MIN).as_i64(), INT64_MIN);
  // 2^100 fits no 64-bit type, so as_u64 gives nothing while as_integer still returns it.
  const Value big(plist::Integer{plist::Int128(1) << 100});
  EXPECT_EQ(big.as_u64(), std::nullopt);
  EXPECT_TRUE(big.as_integer().has_value());
}

}  // namespace
