/*
 * Covers reading JSON into a node tree that remembers where each value ended, and the typed
 * readers on top of it. A text is parsed first, a reader then takes the node and gives a value or
 * an error, and the error becomes a message with line and column only when it is formatted
 * together with the text. Most tables therefore compare one string, which holds either the value
 * or the complete message. Nodes can also be built from an existing JSON value, and then there is
 * no position to report.
 */
#include "base/json_read.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/matchers.h"

namespace {

using test_support::FailsWith;
using test_support::HasValue;
using ::testing::HasSubstr;

// Folds the three outcomes into one string for the tables: a parse failure gets the prefix
// "syntax: ", success is "ok", and a reader's error is formatted. The text given to the formatter
// must be the one that was parsed, because the error's position is turned into line and column by
// means of it.
std::string read_error(std::string_view text, const std::function<base::JsonResult<void>(const base::JsonNode&)>& read) {
  auto doc = base::parse_json_document(text);
  if (!doc) return "syntax: " + doc.error().message;
  auto r = read(*doc);
  if (r) return "ok";
  return base::format_json_error(r.error(), text);
}

// Numbers are described from their parsed value, not their spelling, so 1e2 reads as 100.0.
// Strings are quoted and escaped again.
TEST(JsonDescribe, FoundValues) {
  const struct {
    const char* text;
    const char* described;
  } cases[] = {
      {"{}", "map"},
      {"[1]", "sequence"},
      {"null", "null"},
      {"true", "boolean `true`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"1.5", "floating point `1.5`"},
      {"1e2", "floating point `100.0`"},
      {R"("a\"b")", R"(string "a\"b")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = base::parse_json_document(c.text);
    ASSERT_THAT(doc, HasValue());
    EXPECT_EQ(base::describe_json(*doc), c.described);
  }
}

// The tree holds all three members in the order written, including both with the key "b", while
// find() answers with the last one, so b is 3 and not 1.
TEST(JsonRead, KeepsRepeatsAndOrder) {
  auto doc = base::parse_json_document(R"({"b":1,"a":2,"b":3})");
  ASSERT_THAT(doc, HasValue());
  ASSERT_EQ(doc->members.size(), 3u);
  EXPECT_EQ(doc->members[0].key, "b");
  EXPECT_EQ(doc->members[2].value.unsigned_integer, 3u);
  EXPECT_EQ(doc->find("b")->unsigned_integer, 3u);
  // Converting to a value keeps the last repeat, like any JSON parser.
  EXPECT_EQ(base::json_value_from_node(*doc), nlohmann::json::parse(R"({"a":2,"b":3})"));
}

TEST(JsonRead, Positions) {
  const std::string_view text = "{\n  \"n\": \"x\",\n  \"k\": 12\n}";
  auto doc = base::parse_json_document(text);
  ASSERT_THAT(doc, HasValue());
  // The string value ends at its closing quote (line 2, column 10); the
  // number at its last digit, not at the character the lexer looked ahead to.
  EXPECT_EQ(base::format_json_error(base::invalid_type(doc->members[0].value, "usize"), text),
            "invalid type: string \"x\", expected usize at line 2 column 10");
  EXPECT_EQ(base::format_json_error(base::invalid_type(doc->members[1].value, "a string"), text),
            "invalid type: integer `12`, expected a string at line 3 column 9");
  EXPECT_EQ(base::format_json_error(base::missing_field("op", doc->end), text), "missing field `op` at line 4 column 1");
  // Nothing follows this number, not even a bracket, and its end must still be its last digit,
  // column 2.
  auto top = base::parse_json_document("12");
  ASSERT_THAT(top, HasValue());
  EXPECT_EQ(base::format_json_error(base::invalid_type(*top, "a sequence"), "12"),
            "invalid type: integer `12`, expected a sequence at line 1 column 2");
}

// The 100000 open brackets are both too deep and never closed. Expecting the depth message shows
// that the limit is applied while reading, before the end of the input is reached. Exactly 512
// levels are still accepted.
TEST(JsonRead, SyntaxErrorsAndDepth) {
  EXPECT_THAT(base::parse_json_document("[1,"), FailsWith(HasSubstr("syntax error")));
  EXPECT_THAT(base::parse_json_document("{} x"), FailsWith(HasSubstr("line 1, column 4")));
  EXPECT_THAT(base::parse_json_document(""), FailsWith(HasSubstr("unexpected end of input")));
  EXPECT_THAT(base::parse_json_document(std::string(100000, '[')), FailsWith(HasSubstr("nesting deeper than 512")));
  EXPECT_THAT(base::parse_json_document(std::string(512, '[') + std::string(512, ']')), HasValue());
}

// A negative integer has the right type but a bad value, while 1.0 has the wrong type even though
// it is whole. The largest 64-bit value is read exactly; one more no longer fits an integer, is
// parsed as floating point and so is reported as a wrong type. Columns point at the last
// character, such as 20 for the number with 20 digits.
TEST(JsonRead, Numbers) {
  const struct {
    const char* text;
    const char* result;
  } cases[] = {
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-1", "invalid value: integer `-1`, expected usize at line 1 column 2"},
      {"1.0", "invalid type: floating point `1.0`, expected usize at line 1 column 3"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected usize at line 1 column 20"},
      {"\"1\"", "invalid type: string \"1\", expected usize at line 1 column 3"},
      {"null", "invalid type: null, expected usize at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = base::parse_json_document(c.text);
    ASSERT_THAT(doc, HasValue());
    auto n = base::read_json_u64(*doc);
    EXPECT_EQ(n ? std::to_string(*n) : base::format_json_error(n.error(), c.text), c.result);
  }
}

// The elements are joined with a bar so that empty ones stay visible: "a", "" and "b c" become
// a||b c. An error in an element that is itself a list is placed at that inner list's closing
// bracket, column 10 in the example.
TEST(JsonRead, Strings) {
  const struct {
    const char* text;
    const char* result;
  } cases[] = {
      {"[]", ""},
      {R"(["a","","b c"])", "a||b c"},
      {R"({"a":1})", "invalid type: map, expected a sequence at line 1 column 7"},
      {R"("a")", "invalid type: string \"a\", expected a sequence at line 1 column 3"},
      {"null", "invalid type: null, expected a sequence at line 1 column 4"},
      // An element's error is placed at the element, not at the list.
      {R"(["a",5])", "invalid type: integer `5`, expected a string at line 1 column 6"},
      {R"(["a",["b"]])", "invalid type: sequence, expected a string at line 1 column 10"},
      {"[\n  \"a\",\n  null\n]", "invalid type: null, expected a string at line 3 column 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = base::parse_json_document(c.text);
    ASSERT_THAT(doc, HasValue());
    auto strings = base::read_json_strings(*doc);
    std::string joined;
    if (strings) {
      for (std::size_t i = 0; i < strings->size(); ++i) joined += (i ? "|" : "") + (*strings)[i];
    } else {
      joined = base::format_json_error(strings.error(), c.text);
    }
    EXPECT_EQ(joined, c.result);
  }
}

TEST(JsonReadFields, DocumentOrderThenMissing) {
  // The false marks "index" as optional. The position in this array is also the number that the
  // callback receives as field.
  static constexpr base::JsonField fields[] = {{"item"}, {"to"}, {"index", false}};
  auto reader = [](base::UnknownFields unknown) {
    // Captured by value, since the parameter is gone by the time the returned reader is called.
    return [unknown](const base::JsonNode& node) {
      return base::read_json_fields(node, "struct Move", fields, unknown,
                                    [](std::size_t field, const base::JsonNode& v) -> base::JsonResult<void> {
                                      // Only "item" has its type checked, so the cases can give
                                      // "to" a number or an object without causing an error of
                                      // their own.
                                      if (field == 0) {
                                        auto s = base::read_json_string(v);
                                        if (!s) return std::unexpected(s.error());
                                      }
                                      return {};
                                    });
    };
  };
  // Errors about a key point at the key's closing quote: the unknown "idx" ends at column 17 and
  // the second "item" at column 18. Members are read before absent fields are looked for, so
  // {"item":5} complains about the 5 and not about the missing "to".
  const struct {
    const char* name;
    const char* text;
    base::UnknownFields unknown;
    const char* result;
  } cases[] = {
      {"all there", R"({"to":1,"item":"x"})", base::UnknownFields::refuse, "ok"},
      {"optional absent", R"({"item":"x","to":{}})", base::UnknownFields::refuse, "ok"},
      {"unknown refused", R"({"item":"x","idx":1,"to":2})", base::UnknownFields::refuse,
       "unknown field `idx`, expected one of `item`, `to`, `index` at line 1 column 17"},
      {"unknown skipped", R"({"item":"x","idx":1,"to":2})", base::UnknownFields::skip, "ok"},
      {"duplicate", R"({"item":"x","item":"y","to":2})", base::UnknownFields::refuse,
       "duplicate field `item` at line 1 column 18"},
      {"missing reported after members", R"({"item":5})", base::UnknownFields::refuse,
       "invalid type: integer `5`, expected a string at line 1 column 9"},
      {"missing", R"({"item":"x"})", base::UnknownFields::refuse, "missing field `to` at line 1 column 12"},
      {"not an object", R"(["item"])", base::UnknownFields::refuse,
       "invalid type: sequence, expected struct Move at line 1 column 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_error(c.text, reader(c.unknown)), c.result);
  }
}

// The wording depends on the count: one name stands alone, two are joined by "or", and three
// become a list after "one of".
TEST(JsonReadFields, ExpectedNames) {
  static constexpr std::string_view one[] = {"app"};
  static constexpr std::string_view two[] = {"item", "to"};
  static constexpr std::string_view three[] = {"name", "items", "at"};
  EXPECT_EQ(base::expected_names(one), "`app`");
  EXPECT_EQ(base::expected_names(two), "`item` or `to`");
  EXPECT_EQ(base::expected_names(three), "one of `name`, `items`, `at`");
  EXPECT_EQ(base::unknown_variant("jump", two).message, "unknown variant `jump`, expected `item` or `to`");
}

TEST(JsonNodeFromValue, MatchesTextReading) {
  const auto value = nlohmann::json::parse(R"({"a":[1,-2,2.5,"s",null,true]})");
  auto from_value = base::json_node_from_value(value);
  ASSERT_THAT(from_value, HasValue());
  // A value that did not come from a text has no offsets, so the message at the end of this test
  // carries no line and column.
  EXPECT_EQ(from_value->end, base::JsonNode::no_offset);
  EXPECT_EQ(base::json_value_from_node(*from_value), value);
  const auto& a = from_value->find("a")->elements;
  // The sign decides the type: 1 is stored as unsigned and -2 as signed, as when the same numbers
  // are read from text.
  EXPECT_EQ(a[0].type, base::JsonNode::Type::unsigned_integer);
  EXPECT_EQ(a[1].type, base::JsonNode::Type::integer);
  EXPECT_EQ(base::format_json_error(base::invalid_type(a[3], "usize")), "invalid type: string \"s\", expected usize");
}

}  // namespace
