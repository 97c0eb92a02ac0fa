/*
 * Pins how names, texts, ids and JSON are made fit to show to a user. Names and longer texts go
 * through cleaners that trim, replace or spell out characters and cut to a length; ids and JSON
 * get backslash escapes instead, because their content has to stay recognisable. A shared list of
 * difficult names is run through both the name cleaner and the JSON path, so a name added there is
 * tested in both.
 */
#include "base/display_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "tests/support/hostile_names.h"

namespace {

using base::clean_name;
using base::clean_text;
using base::escape_id;
using base::quoted_name;

// Counts units, not bytes: repeat("é", 61) gives 61 characters in 122 bytes, which is how the
// cases tell a character limit from a byte limit.
std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// The limit is 60 characters including the ellipsis. A spelled-out code such as ⟨U+200B⟩ counts as
// 8, so 52 letters and a code make exactly 60 and stay. With 53 letters the sum is 61, and since a
// code is kept whole or dropped, the result is the 53 letters and the ellipsis, shorter than the
// limit allows.
TEST(DisplayText, NamesAreCleanedAndCutByCharacters) {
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
      {"bidirectional overrides cannot reorder the name", "evil\u202Egnp.exe\u2066x\u2069",
       "evil⟨U+202E⟩gnp.exe⟨U+2066⟩x⟨U+2069⟩"},
      {"emoji joiners stay", "👩\u200D💻 Dev", "👩\u200D💻 Dev"},
      {"Unicode white space is trimmed", "\u00A0\u3000Notes\u2003", "Notes"},
      {"bytes that are not UTF-8 read as U+FFFD", "Bad\xff", "Bad\uFFFD"},
      {"the cut comes after trimming", "  " + repeat("b", 60) + "  ", repeat("b", 60)},
      {"a shown code counts its characters", repeat("c", 52) + "\u200B", repeat("c", 52) + "⟨U+200B⟩"},
      {"a shown code is never cut in two", repeat("c", 53) + "\u200B", repeat("c", 53) + "…"},
      {"a code past U+FFFF has five digits", "a\U000E0001", "a⟨U+E0001⟩"},
      {"tags without a flag before them are shown", "x\U000E0067", "x⟨U+E0067⟩"},
      {"a selector after a letter is shown", "Pay\uFE0FPal", "Pay⟨U+FE0F⟩Pal"},
      {"a non-joiner at the end of an Arabic word is shown", "عرب\u200C", "عرب⟨U+200C⟩"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_name(c.input), c.clean);
  }
}

TEST(DisplayText, HostileNamesAreShownAsTheyAre) {
  for (const test_support::HostileName& c : test_support::hostile_names()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(clean_name(c.name), c.shown);
    // Cleaning what is already clean changes nothing, so a sentence made of
    // cleaned names can pass the text cleaner again.
    EXPECT_EQ(clean_text(c.shown), c.shown);
  }
}

TEST(DisplayText, IdsInTextEscapeWhatCouldBreakOrReorderTheLine) {
  const struct {
    const char* name;
    std::string id;
    std::string text;
  } cases[] = {
      {"an override", "folder:Work\u202E …", "folder:Work\\u202E …"},
      {"line breaks", "folder:a\nb\u2028c\rd", "folder:a\\u000Ab\\u2028c\\u000Dd"},
      {"an isolate and an escape", "folder:\u2066x\x1b", "folder:\\u2066x\\u001B"},
      {"marks, joiners and other scripts stay", "folder:\u200F👩\u200D💻 ألعاب", "folder:\u200F👩\u200D💻 ألعاب"},
      {"bytes that are not UTF-8 stay", "com.example.\xff", "com.example.\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escape_id(c.id), c.text);
  }
}

TEST(DisplayText, JsonShowsWhatItsStringsHoldAndKeepsItsValue) {
  for (const test_support::HostileName& c : test_support::hostile_names()) {
    SCOPED_TRACE(c.what);
    // dump() leaves non-ASCII characters as they are but throws on invalid UTF-8, so the names in
    // the shared list must be valid UTF-8.
    const std::string json = nlohmann::json({{"name", c.name}}).dump();
    const std::string shown = base::json_with_visible_escapes(json);
    EXPECT_EQ(nlohmann::json::parse(shown), nlohmann::json::parse(json));
    EXPECT_EQ(base::clean_line(shown), shown) << "nothing in it is hidden or breaks the line";
  }
  // A character past U+FFFF needs a surrogate pair in JSON: U+E0067 less 0x10000 is 0xD0067, whose
  // upper ten bits give DB40 and lower ten bits DC67.
  EXPECT_EQ(base::json_with_visible_escapes("[\"a\u200Bb\U000E0067\"]"), "[\"a\\u200Bb\\uDB40\\uDC67\"]");
}

TEST(DisplayText, TextsKeepUpTo400Characters) {
  EXPECT_EQ(clean_text(repeat("x", 400)), repeat("x", 400));
  EXPECT_EQ(clean_text(repeat("x", 401)), repeat("x", 399) + "…");
}

TEST(DisplayText, QuotedNameIsTheCleanedNameInCurlyQuotes) {
  EXPECT_EQ(quoted_name(" Games\n"), "“Games”");
  EXPECT_EQ(quoted_name(""), "“”");
}

}  // namespace
