/*
 * Checks the functions that turn plan files and op lists into values and back, and those that save
 * and load files whole. Text goes through a parser that yields either a value or an error, and for
 * plan files the value is written out again and compared with the original bytes. The error cases
 * pin both the wording and the place, so their expected lines and columns depend on the exact
 * layout of the test text. The file functions are tried on real files in a temporary folder.
 */
#include "app/cli/plan_file.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include "app/cli/output_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/matchers.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::FailsWith;
using test_support::HasValue;
using ::testing::HasSubstr;

// Parentheses matter: they ask for 64 copies of 'a', while braces would make a string of two
// characters.
const std::string fp(64, 'a');

// A plan file with `extra` spliced in after the udid member.
std::string plan_text(const std::string& extra, const std::string& ops = "[]", const std::string& version = "1") {
  return "{\n  \"plinkora_plan\": " + version + ",\n  \"udid\": \"U1\",\n" + extra + "  \"fingerprint\": \"" + fp +
         "\",\n  \"created_at\": \"2026-11-13T10:00:00Z\",\n  \"ops\": " + ops + "\n}\n";
}

TEST(PlanFile, WrittenBytesReadBackTheSame) {
  const std::string text = test_support::read_file(test_support::fixture("app/plan_file.json"));
  auto plan = app::parse_plan_file(text);
  ASSERT_THAT(plan, HasValue());
  EXPECT_EQ(plan->udid, "00008030-DEMO0000DEMO0000");
  EXPECT_TRUE(plan->demo);
  EXPECT_FALSE(plan->from_agent());
  ASSERT_EQ(plan->ops.size(), 2u);
  EXPECT_EQ(plan->ops[0].name(), "move");
  EXPECT_EQ(plan->changes.size(), 2u);
  // Compares bytes, not values, so a change in member order, spacing or the final newline fails
  // here as well.
  EXPECT_EQ(app::plan_file_text(*plan), text);
}

TEST(PlanFile, OptionalMembersAndAgentPlans) {
  auto bare = app::parse_plan_file(plan_text(""));
  ASSERT_THAT(bare, HasValue());
  EXPECT_FALSE(bare->demo);
  EXPECT_TRUE(bare->changes.empty());
  EXPECT_FALSE(bare->from_agent());

  // A member the parser does not know is skipped, and version 7 is read like version 1. The parser
  // just reports the number, so whoever uses the plan has to decide whether to accept that
  // version.
  auto other_version = app::parse_plan_file(plan_text("  \"unknown_member\": {\"x\": [1]},\n", "[]", "7"));
  ASSERT_THAT(other_version, HasValue());
  EXPECT_EQ(other_version->plinkora_plan, 7u);

  // A digest member is what marks a plan as coming from an agent; the same text without one,
  // above, does not count.
  auto agent = app::parse_plan_file(plan_text("  \"digest\": \"abc\",\n"));
  ASSERT_THAT(agent, HasValue());
  EXPECT_TRUE(agent->from_agent());
  // The digest is never written back.
  EXPECT_THAT(app::plan_file_text(*agent), ::testing::Not(HasSubstr("digest")));
}

TEST(PlanFile, FormatErrorsNameTheProblemAndItsPlace) {
  // Columns count from 1 and point at the last character of the offending value. In `  "changes":
  // "Moved Maps.",` the string fills columns 14 to 26, hence column 26; in the list form the 5
  // stands at column 30. The version 4294967296 is 2^32, one more than a u32 can hold.
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"not JSON", "{\n  \"udid\": ,\n}", "line 2"},
      {"not an object", "[]", "invalid type: sequence, expected struct PlanFile"},
      {"missing created_at", "{\"plinkora_plan\": 1, \"udid\": \"U\", \"fingerprint\": \"f\", \"ops\": []}",
       "missing field `created_at` at line 1 column"},
      {"repeated member", plan_text("  \"udid\": \"U2\",\n"), "duplicate field `udid` at line 4 column"},
      {"negative version", plan_text("", "[]", "-1"), "invalid value: integer `-1`, expected u32"},
      {"version too big", plan_text("", "[]", "4294967296"), "expected u32"},
      {"version as text", plan_text("", "[]", "\"1\""), "invalid type: string \"1\", expected u32"},
      {"demo not a bool", plan_text("  \"demo\": 1,\n"), "invalid type: integer `1`, expected a boolean"},
      {"ops null", plan_text("", "null"), "invalid type: null"},
      {"changes not a list", plan_text("  \"changes\": \"Moved Maps.\",\n"),
       "invalid type: string \"Moved Maps.\", expected a sequence at line 4 column 26"},
      {"changes holding a non-string", plan_text("  \"changes\": [\"Moved Maps.\", 5],\n"),
       "invalid type: integer `5`, expected a string at line 4 column 30"},
      {"bad op placed in the file", plan_text("", "[\n    {\"op\": \"fly\"}\n  ]"),
       "unknown variant `fly`, expected one of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(app::parse_plan_file(c.text), FailsWith(HasSubstr(c.error)));
  }
  // The op's problem is placed in the file's own lines: the op is on line 7.
  EXPECT_THAT(app::parse_plan_file(plan_text("", "[\n    {\"op\": \"fly\"}\n  ]")),
              FailsWith(HasSubstr("at line 7 column 16")));
}

}  // namespace

namespace {

// Two kinds of failure are told apart: not_json for text that does not parse, and not_ops for
// valid JSON that holds no usable list. An object without `ops` is treated as if its list were
// null, so both give the same reason.
TEST(OpsFile, ListsObjectsAndWhatIsNotAList) {
  using Kind = app::OpsFileError::Kind;
  const struct {
    const char* name;
    std::string text;
    std::size_t ops;  // when it reads
    // No value means the text must read, and then `ops` is checked; otherwise the kind and the
    // reason are.
    std::optional<Kind> kind;
    std::string error;
  } cases[] = {
      {"empty list", "[]", 0, std::nullopt, ""},
      {"a list", R"([{"op":"add_page"}])", 1, std::nullopt, ""},
      {"an object with ops", "{\"note\": 1, \"ops\": [{\"op\": \"add_page\"}]}", 1, std::nullopt, ""},
      {"an object without ops", "{\"changes\": []}", 0, Kind::not_ops, "invalid type: null"},
      {"null", "null", 0, Kind::not_ops, "invalid type: null"},
      {"not JSON", "[{\"op\": ", 0, Kind::not_json, "line 1"},
      {"a bad op in an object, placed in the file", "{\n\"ops\": [\n{\"op\": \"move\"}\n]}", 0, Kind::not_ops,
       "missing field `item` at line 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ops = app::parse_ops_file(c.text);
    if (!c.kind) {
      ASSERT_THAT(ops, HasValue());
      EXPECT_EQ(ops->size(), c.ops);
      continue;
    }
    // Stops the test before error() is called, which is not allowed on a result that holds a
    // value.
    ASSERT_FALSE(ops.has_value());
    EXPECT_EQ(ops.error().kind, *c.kind);
    EXPECT_THAT(ops.error().reason, HasSubstr(c.error));
  }
}

TEST(PrivateFile, WrittenWholeWithPrivateModeInPlaceOfTheOld) {
  test_support::TempFolder folder;
  const auto path = folder / "read.json";
  {
    // The old text is 28 bytes and the new one 4, so writing over it without truncating would
    // leave a visible tail. The mode is also set wider than the one expected afterwards.
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("old contents that are longer", f);
    std::fclose(f);
    std::filesystem::permissions(path, std::filesystem::perms(0644));
  }
  ASSERT_THAT(app::write_private_file(path, "new\n"), HasValue());
  EXPECT_EQ(test_support::read_file(path), "new\n");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all, std::filesystem::perms(0600));
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
  EXPECT_THAT(app::read_whole_file(path), HasValue(std::string("new\n")));

  // The parent folder is not created on the caller's behalf; its absence comes back as an error
  // carrying the system's message.
  EXPECT_THAT(app::write_private_file(folder / "missing" / "x.json", "x"), FailsWith(HasSubstr("No such file")));
  EXPECT_THAT(app::read_whole_file(folder / "absent.json"), FailsWith(HasSubstr("No such file")));
}

}  // namespace
