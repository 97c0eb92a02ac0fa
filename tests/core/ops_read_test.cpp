/*
 * Checks how a list of layout operations is read from JSON and written back. The same input goes
 * through two readers, parse_ops_from_slice for text and parse_ops_from_value for an already
 * parsed nlohmann value, and both have to agree on the ops or on the message. They differ in two
 * ways: text errors end in a line and column, and repeated members are noticed in text alone.
 * Results are compared as compact JSON, so a failing test prints the ops themselves, and written
 * forms are read again to show that nothing changed on the way.
 */
#include "core/ops.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_write.h"
#include "tests/support/matchers.h"

namespace {

using base::JsonStyle;
using test_support::HasValue;

// The compact form has a fixed member order and writes unset numbers out, so ops read from
// differently ordered input can be compared as plain strings.
std::string canonical(const std::vector<core::Op>& ops) { return core::serialize_ops(ops, JsonStyle::compact); }

// The error text, or the canonical form of what was read.
std::string outcome(const std::expected<std::vector<core::Op>, std::string>& ops) {
  // The prefix keeps a successful read from being mistaken for an error. An input that should be
  // refused but is accepted fails with "read: [...]", which shows what the reader made of it.
  return ops ? "read: " + canonical(*ops) : ops.error();
}

// One row serves both readers. The text reader has to return error followed by place, the value
// reader error alone. The wording is compared in full, including the list of expected names, which
// reads "expected `at`" for one name, "`item` or `to`" for two and "one of ..." from three on.
// Adding an operation or a member therefore changes the expected texts here.
TEST(OpsReading, RefusedInputs) {
  const struct {
    const char* name;
    // Has to be valid JSON even though the ops in it are wrong, because the loop below also hands
    // it to nlohmann::json::parse, which throws on a syntax error.
    std::string text;
    std::string error;
    // Begins with a space, as it is appended directly to error. Columns count from 1 and point at
    // the last character read. A bad op tag is placed where it stands: in [{"op":5}] the 5 is
    // column 8. Errors in other members, even deep inside a location, are placed at the closing
    // brace of the whole op: in [{"op":"add_page","page":1}] that brace is column 27. A root or an
    // op of the wrong type is placed at the end of that value.
    std::string place;
    bool text_only = false;  // a parsed value keeps only the last repeat
  } cases[] = {
      {.name = "a map is not a list", .text = R"({"op":"move"})", .error = "invalid type: map, expected a sequence", .place = " at line 1 column 13"},
      {.name = "null is not a list", .text = R"(null)", .error = "invalid type: null, expected a sequence", .place = " at line 1 column 4"},
      {.name = "a string is not a list", .text = R"("x")", .error = "invalid type: string \"x\", expected a sequence", .place = " at line 1 column 3"},
      {.name = "an op that is a number", .text = R"([5])", .error = "invalid type: integer `5`, expected internally tagged enum Op", .place = " at line 1 column 2"},
      {.name = "an op given as a list", .text = R"([["move","x"]])", .error = "invalid type: sequence, expected internally tagged enum Op", .place = " at line 1 column 13"},
      {.name = "no op member", .text = R"([{"item":"x"}])", .error = "missing field `op`", .place = " at line 1 column 13"},
      {.name = "op twice", .text = R"([{"op":"move","op":"move","item":"x","to":{"in":"dock"}}])", .error = "duplicate field `op`", .place = " at line 1 column 18", .text_only = true},
      {.name = "op that is not text", .text = R"([{"op":5}])", .error = "invalid type: integer `5`, expected variant identifier", .place = " at line 1 column 8"},
      {.name = "op names compare exactly", .text = R"([{"item":"x","op":"Move"}])", .error = "unknown variant `Move`, expected one of `move`, `create_folder`, `rename_folder`, `dissolve_folder`, `add_page`, `remove_page`, `move_page`, `send_to_library`, `bring_from_library`, `resize_widget`, `remove_widget`", .place = " at line 1 column 24"},
      {.name = "member the kind does not have", .text = R"([{"op":"move","item":"x","to":{"in":"dock"},"note":"y"}])", .error = "unknown field `note`, expected `item` or `to`", .place = " at line 1 column 55"},
      {.name = "page on a dock location", .text = R"([{"op":"move","item":"x","to":{"in":"dock","page":0}}])", .error = "unknown field `page`, expected `index`", .place = " at line 1 column 53"},
      {.name = "misspelt index", .text = R"([{"op":"move","item":"x","to":{"in":"dock","idx":0}}])", .error = "unknown field `idx`, expected `index`", .place = " at line 1 column 52"},
      {.name = "three members named", .text = R"([{"op":"create_folder","name":"W","items":["a"],"at":{"in":"dock"},"x":1}])", .error = "unknown field `x`, expected one of `name`, `items`, `at`", .place = " at line 1 column 73"},
      {.name = "one member named", .text = R"([{"op":"add_page","page":1}])", .error = "unknown field `page`, expected `at`", .place = " at line 1 column 27"},
      {.name = "missing member", .text = R"([{"op":"move","to":{"in":"dock"}}])", .error = "missing field `item`", .place = " at line 1 column 33"},
      {.name = "missing second member", .text = R"([{"op":"move_page","from":1}])", .error = "missing field `to`", .place = " at line 1 column 28"},
      {.name = "member twice", .text = R"([{"op":"move","item":"x","item":"y","to":{"in":"dock"}}])", .error = "duplicate field `item`", .place = " at line 1 column 55", .text_only = true},
      {.name = "location given as a list", .text = R"([{"op":"move","item":"x","to":[]}])", .error = "invalid type: sequence, expected internally tagged enum Location", .place = " at line 1 column 33"},
      {.name = "location without in", .text = R"([{"op":"move","item":"x","to":{"page":0}}])", .error = "missing field `in`", .place = " at line 1 column 41"},
      {.name = "unknown location", .text = R"([{"op":"move","item":"x","to":{"in":"shelf"}}])", .error = "unknown variant `shelf`, expected one of `dock`, `page`, `folder`", .place = " at line 1 column 45"},
      {.name = "location tag given as a number", .text = R"([{"op":"move","item":"x","to":{"in":0}}])", .error = "invalid type: integer `0`, expected variant identifier", .place = " at line 1 column 39"},
      {.name = "page location without page", .text = R"([{"op":"move","item":"x","to":{"in":"page"}}])", .error = "missing field `page`", .place = " at line 1 column 44"},
      {.name = "folder location without folder", .text = R"([{"op":"move","item":"x","to":{"in":"folder","page":1}}])", .error = "missing field `folder`", .place = " at line 1 column 55"},
      {.name = "text member that is a number", .text = R"([{"op":"move","item":5,"to":{"in":"dock"}}])", .error = "invalid type: integer `5`, expected a string", .place = " at line 1 column 42"},
      {.name = "size that is not text", .text = R"([{"op":"resize_widget","widget":"w","size":true}])", .error = "invalid type: boolean `true`, expected a string", .place = " at line 1 column 48"},
      {.name = "negative number", .text = R"([{"op":"remove_page","page":-1}])", .error = "invalid value: integer `-1`, expected usize", .place = " at line 1 column 31"},
      {.name = "fraction", .text = R"([{"op":"remove_page","page":1.5}])", .error = "invalid type: floating point `1.5`, expected usize", .place = " at line 1 column 32"},
      {.name = "whole real", .text = R"([{"op":"remove_page","page":2.0}])", .error = "invalid type: floating point `2.0`, expected usize", .place = " at line 1 column 32"},
      {.name = "number given as text", .text = R"([{"op":"remove_page","page":"1"}])", .error = "invalid type: string \"1\", expected usize", .place = " at line 1 column 32"},
      {.name = "required number given as null", .text = R"([{"op":"remove_page","page":null}])", .error = "invalid type: null, expected usize", .place = " at line 1 column 33"},
      {.name = "folder page given as null", .text = R"([{"op":"move","item":"x","to":{"in":"folder","folder":"f","page":null}}])", .error = "invalid type: null, expected usize", .place = " at line 1 column 71"},
      {.name = "negative index", .text = R"([{"op":"move","item":"x","to":{"in":"dock","index":-2}}])", .error = "invalid value: integer `-2`, expected usize", .place = " at line 1 column 55"},
      {.name = "items not a list", .text = R"([{"op":"create_folder","name":"W","items":"a","at":{"in":"dock"}}])", .error = "invalid type: string \"a\", expected a sequence", .place = " at line 1 column 65"},
      {.name = "items holding a number", .text = R"([{"op":"create_folder","name":"W","items":["a",1],"at":{"in":"dock"}}])", .error = "invalid type: integer `1`, expected a string", .place = " at line 1 column 69"},
      {.name = "the first failing op ends the reading", .text = R"([{"op":"add_page"},{"op":"dissolve_folder"},{"op":"nope"}])", .error = "missing field `folder`", .place = " at line 1 column 43"},
      {.name = "place over several lines", .text = "[\n  {\"op\": \"move\",\n   \"item\": \"x\"}\n]", .error = "missing field `to`", .place = " at line 3 column 15"},
      {.name = "place of the second op", .text = "[{\"op\":\"move\",\"item\":\"x\",\"to\":{\"in\":\"dock\"}} ,\n {\"op\":\"remove_page\",\"page\":\"x\"}]", .error = "invalid type: string \"x\", expected usize", .place = " at line 2 column 32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the whole string, so a changed column fails the case just as a changed message
    // does.
    EXPECT_EQ(outcome(core::parse_ops_from_slice(c.text)), c.error + c.place);
    // A parsed value no longer knows where its parts stood in the text, which is why its message
    // has to match without the place.
    const auto from_value = core::parse_ops_from_value(nlohmann::json::parse(c.text));
    // For {"op":"move","op":"move",...} the JSON library has already dropped the first repeat, so
    // the value reader gets a well-formed op and has to accept it. The streamed error() is
    // evaluated only when the expectation fails, so it is not called on a result that holds ops.
    if (c.text_only)
      EXPECT_TRUE(from_value.has_value()) << from_value.error();
    else
      EXPECT_EQ(outcome(from_value), c.error);
  }
}

// Broken JSON gets a test of its own because the table above also parses its texts into values,
// and that parse would throw on these.
TEST(OpsReading, SyntaxErrorsAreTheReadersOwn) {
  // In order: no text, a list left open, a list left open after a complete op, extra text after a
  // complete list, and a comma with no member after it. The third and fourth show that ops which
  // were already complete are not returned when the rest is broken.
  for (std::string_view text : {"", "[", "[{\"op\":\"add_page\"}", "[] x", "[{\"op\":\"add_page\",}]"}) {
    SCOPED_TRACE(text);
    // Only this fragment is compared, so the detail around it may differ from text to text.
    EXPECT_THAT(outcome(core::parse_ops_from_slice(text)), testing::HasSubstr("syntax error"));
  }
}

// Each text has to give equal ops through both readers, and its canonical form has to read back to
// those ops. The rows also show what reading does not judge: a size of "huge" or "Small", an empty
// folder name and spaces around an id all pass through unchanged, so checks of that kind have to
// happen after reading.
TEST(OpsReading, AcceptedInputsAndTheirCanonicalForm) {
  const struct {
    const char* name;
    std::string text;
    // Members stand in the writer's order, not the input's. Numbers left out of the text appear
    // here: {"op":"add_page"} becomes {"op":"add_page","at":null}, and a folder location without
    // page and index gets "page":0,"index":null. Null is accepted for at and index, but the
    // refused inputs show that a folder's page may be absent and yet not null. The page
    // 18446744073709551615 is the largest 64-bit unsigned number and must come through without
    // rounding.
    std::string canonical;
  } cases[] = {
      {.name = "empty list", .text = "[]", .canonical = "[]"},
      {.name = "members in any order, op last",
       .text = R"([{"to":{"index":2,"in":"dock"},"item":"com.apple.Maps","op":"move"}])",
       .canonical = R"([{"op":"move","item":"com.apple.Maps","to":{"in":"dock","index":2}}])"},
      {.name = "absent and null optional numbers",
       .text = R"([{"op":"add_page"},{"op":"add_page","at":null},{"op":"add_page","at":3}])",
       .canonical = R"([{"op":"add_page","at":null},{"op":"add_page","at":null},{"op":"add_page","at":3}])"},
      {.name = "folder location with its defaults",
       .text = R"([{"op":"move","item":"x","to":{"in":"folder","folder":"folder:Work"}}])",
       .canonical = R"([{"op":"move","item":"x","to":{"in":"folder","folder":"folder:Work","page":0,"index":null}}])"},
      {.name = "page location",
       .text = R"([{"op":"bring_from_library","app":"com.apple.Maps","to":{"index":null,"page":18446744073709551615,"in":"page"}}])",
       .canonical =
           R"([{"op":"bring_from_library","app":"com.apple.Maps","to":{"in":"page","page":18446744073709551615,"index":null}}])"},
      {.name = "sizes other than the four are kept as given",
       .text = R"([{"op":"resize_widget","widget":"w","size":"huge"},{"size":"Small","op":"resize_widget","widget":"w"}])",
       .canonical = R"([{"op":"resize_widget","widget":"w","size":"huge"},{"op":"resize_widget","widget":"w","size":"Small"}])"},
      {.name = "texts exactly as given",
       .text = R"([{"op":"rename_folder","folder":" folder:A ","name":""},{"op":"send_to_library","app":"a\"b\\c\n\u0001é😀"}])",
       .canonical = R"([{"op":"rename_folder","folder":" folder:A ","name":""},{"op":"send_to_library","app":"a\"b\\c\n\u0001é😀"}])"},
      {.name = "every kind",
       .text = R"([
         {"op":"move","item":"a","to":{"in":"dock"}},
         {"op":"create_folder","name":"Work","items":["a","b"],"at":{"in":"page","page":0,"index":1}},
         {"op":"rename_folder","folder":"folder:Work","name":"Play"},
         {"op":"dissolve_folder","folder":"folder:Work"},
         {"op":"add_page","at":1},
         {"op":"remove_page","page":2},
         {"op":"move_page","from":0,"to":1},
         {"op":"send_to_library","app":"c"},
         {"op":"bring_from_library","app":"d","to":{"in":"folder","folder":"folder:X","page":1,"index":0}},
         {"op":"resize_widget","widget":"w","size":"large"},
         {"op":"remove_widget","widget":"w"}
       ])",
       .canonical = R"([{"op":"move","item":"a","to":{"in":"dock","index":null}},)"
                    R"({"op":"create_folder","name":"Work","items":["a","b"],"at":{"in":"page","page":0,"index":1}},)"
                    R"({"op":"rename_folder","folder":"folder:Work","name":"Play"},)"
                    R"({"op":"dissolve_folder","folder":"folder:Work"},)"
                    R"({"op":"add_page","at":1},)"
                    R"({"op":"remove_page","page":2},)"
                    R"({"op":"move_page","from":0,"to":1},)"
                    R"({"op":"send_to_library","app":"c"},)"
                    R"({"op":"bring_from_library","app":"d","to":{"in":"folder","folder":"folder:X","page":1,"index":0}},)"
                    R"({"op":"resize_widget","widget":"w","size":"large"},)"
                    R"({"op":"remove_widget","widget":"w"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto from_text = core::parse_ops_from_slice(c.text);
    // Stops the test here on an error, since the lines below dereference the result.
    ASSERT_THAT(from_text, HasValue());
    EXPECT_EQ(canonical(*from_text), c.canonical);
    auto from_value = core::parse_ops_from_value(nlohmann::json::parse(c.text));
    ASSERT_THAT(from_value, HasValue());
    // Compares the ops themselves rather than their text, so a difference that the writer would
    // hide still shows.
    EXPECT_EQ(*from_value, *from_text);
    // The canonical form reads back as the same ops.
    auto again = core::parse_ops_from_slice(c.canonical);
    // A failure here means the writer produced something the reader refuses, such as a null where
    // a number is required.
    ASSERT_THAT(again, HasValue());
    EXPECT_EQ(*again, *from_text);
  }
}

// The counterpart of the "twice" rows above: the text reader refuses a repeated member, while here
// page 1 is overwritten by page 4 before the ops reader sees the object, so 4 is what has to come
// out.
TEST(OpsReading, ValuesKeepTheLastRepeat) {
  auto ops = core::parse_ops_from_value(nlohmann::json::parse(R"([{"op":"remove_page","page":1,"page":4}])"));
  ASSERT_THAT(ops, HasValue());
  EXPECT_EQ(canonical(*ops), R"([{"op":"remove_page","page":4}])");
}

// Pins the exact bytes of the written forms. The round trips elsewhere would still pass if the
// writer and the reader changed together, but these literals would not.
TEST(OpsWriting, Forms) {
  const core::Op move{core::Op::Move{"com.apple.Maps", core::Location{core::Location::Dock{}}}};
  // The Dock location is built without an index, and the missing index is written as null rather
  // than left out.
  EXPECT_EQ(move.serialize(JsonStyle::compact),
            R"({"op":"move","item":"com.apple.Maps","to":{"in":"dock","index":null}})");
  // Pretty style indents by two spaces, keeps the member order of the compact form and ends
  // without a newline.
  EXPECT_EQ(move.serialize(JsonStyle::pretty), "{\n"
                                               "  \"op\": \"move\",\n"
                                               "  \"item\": \"com.apple.Maps\",\n"
                                               "  \"to\": {\n"
                                               "    \"in\": \"dock\",\n"
                                               "    \"index\": null\n"
                                               "  }\n"
                                               "}");
  // JSON values order their members by key.
  const std::vector<core::Op> ops{move};
  // Going through a JSON value turns op, item, to into item, op, to. Inside the location "in"
  // still precedes "index", because a key sorts before a longer one that it begins.
  EXPECT_EQ(base::compact_json(core::ops_to_json(ops)),
            R"([{"item":"com.apple.Maps","op":"move","to":{"in":"dock","index":null}}])");
  // The arguments are the folder, the page and the index, in the order in which they are written
  // after the "in" tag.
  const core::Location folder{core::Location::Folder{"folder:Work", 0, 3}};
  EXPECT_EQ(folder.serialize(JsonStyle::compact),
            R"({"in":"folder","folder":"folder:Work","page":0,"index":3})");
}

// Covers the two written forms that the accepted inputs do not read back: indented text and JSON
// values.
TEST(OpsWriting, PrettyAndValueFormsReadBack) {
  // Both ops have their members out of the writer's order, and the first has op last, so the
  // reader has to cope with members that come before it knows the kind.
  auto ops = core::parse_ops_from_slice(
      R"([{"at":{"in":"page","page":1},"items":["a","b"],"name":"W","op":"create_folder"},{"op":"move_page","to":0,"from":2}])");
  ASSERT_THAT(ops, HasValue());
  auto from_pretty = core::parse_ops_from_slice(core::serialize_ops(*ops, JsonStyle::pretty));
  ASSERT_THAT(from_pretty, HasValue());
  EXPECT_EQ(*from_pretty, *ops);
  // The value form sorts members by key, which puts op after at, items and name for create_folder
  // and between from and to for move_page. Reading it back works only as long as the reader does
  // not expect op first.
  auto from_value = core::parse_ops_from_value(core::ops_to_json(*ops));
  ASSERT_THAT(from_value, HasValue());
  EXPECT_EQ(*from_value, *ops);
  // Follows from the equality above unless the comparison of ops overlooks a member that the
  // writer prints.
  EXPECT_EQ(canonical(*from_pretty), canonical(*ops));
}

}  // namespace
