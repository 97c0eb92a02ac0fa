/*
 * Checks how names and longer texts are cleaned, cut to a length and put in quotes, by comparing
 * whole results with expected strings. Lengths count characters, and the ellipsis that marks a cut
 * is part of the limit.
 */
#include "app/mcp/agent_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using app::mcp::clean_name;
using app::mcp::clean_text;
using app::mcp::quoted_name;

std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(AgentText, NamesAreCleanedAndCutByCharacters) {
  // A name of 61 characters becomes 59 plus the ellipsis, 60 in all. The literal with \x7f is
  // split because a hex escape would otherwise take the following B as another digit.
  const struct {
    const char* name;
    std::string input;
    std::string clean;
  } cases[] = {
      {"60 characters stay whole", repeat("a", 60), repeat("a", 60)},
      {"61 are cut to 59 and an ellipsis", repeat("a", 61), repeat("a", 59) + "…"},
      {"counted as characters, not bytes", repeat("é", 61), repeat("é", 59) + "…"},
      {"tab and line feed become spaces, then trimmed", "\tWork\nStuff\n", "Work Stuff"},
      {"C1 controls and DEL become spaces", "A\x7f" "B\xc2\x85" "C", "A B C"},
      {"bidirectional overrides cannot reorder the name", "evil\u202Egnp.exe\u2066x\u2069", "evil gnp.exe x"},
      {"emoji joiners stay", "👩\u200D💻 Dev", "👩\u200D💻 Dev"},
      {"Unicode white space is trimmed", "\u00A0\u3000Notes\u2003", "Notes"},
      {"bytes that are not UTF-8 read as U+FFFD", "Bad\xff", "Bad\uFFFD"},
      {"the cut comes after trimming", "  " + repeat("b", 60) + "  ", repeat("b", 60)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_name(c.input), c.clean);
  }
}

TEST(AgentText, TextsKeepUpTo400Characters) {
  EXPECT_EQ(clean_text(repeat("x", 400)), repeat("x", 400));
  // One character over the limit costs two: 399 are kept and the ellipsis is the 400th.
  EXPECT_EQ(clean_text(repeat("x", 401)), repeat("x", 399) + "…");
}

TEST(AgentText, QuotedNameIsTheCleanedNameInCurlyQuotes) {
  EXPECT_EQ(quoted_name(" Games\n"), "“Games”");
  EXPECT_EQ(quoted_name(""), "“”");
}

}  // namespace
