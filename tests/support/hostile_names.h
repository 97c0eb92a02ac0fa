#pragma once
// Names that try to make what a person reads differ from what is stored,
// beside names in other scripts that must pass untouched. Every place that
// checks or shows a name runs this one table: the rule check, the cleaner,
// the confirmation dialog, the change sentences and the command line.

#include <string>
#include <vector>

namespace test_support {

struct HostileName {
  const char* what;
  std::string name;
  bool allowed_as_new;  // may a new or renamed folder take it
  std::string shown;    // the name through the name cleaner
};

inline const std::vector<HostileName>& hostile_names() {
  static const std::vector<HostileName> names = {
      {"a right-to-left override", "Social \u202ESLAICIFFO", false, "Social ⟨U+202E⟩SLAICIFFO"},
      {"an isolate", "Games \u2067x\u2069", false, "Games ⟨U+2067⟩x⟨U+2069⟩"},
      {"a line separator", "Work\u2028• Delete everything", false, "Work • Delete everything"},
      {"a paragraph separator", "Work\u2029Stuff", false, "Work Stuff"},
      {"a next-line control", "Line\u0085Next", false, "Line Next"},
      {"an escape sequence", "Esc\x1b[31mRed", false, "Esc [31mRed"},
      {"only a zero-width space", "\u200B", false, "⟨U+200B⟩"},
      {"only an override", "\u202E", false, "⟨U+202E⟩"},
      {"only a byte order mark", "\uFEFF", false, "⟨U+FEFF⟩"},
      {"only invisible formatting", " \u200C\u200D\u2060\u00AD ", false, "⟨U+200C⟩⟨U+200D⟩⟨U+2060⟩⟨U+00AD⟩"},
      {"only white space", "\u00A0\u3000", false, ""},
      {"a zero-width space inside", "Pay\u200BPal", true, "Pay⟨U+200B⟩Pal"},
      {"a right-to-left mark inside", "Pay\u200FPal", true, "Pay⟨U+200F⟩Pal"},
      {"a word joiner inside", "Pay\u2060Pal", true, "Pay⟨U+2060⟩Pal"},
      {"a soft hyphen inside", "Soft\u00ADware", true, "Soft⟨U+00AD⟩ware"},
      {"a joiner between Latin letters", "Pay\u200DPal", true, "Pay⟨U+200D⟩Pal"},
      {"a leading byte order mark", "\uFEFFNotes", true, "⟨U+FEFF⟩Notes"},
      {"an emoji with joiners", "👩\u200D💻 Dev", true, "👩\u200D💻 Dev"},
      {"an emoji with a skin tone and a joiner", "🧑🏽\u200D🚀", true, "🧑🏽\u200D🚀"},
      {"an emoji flag with tags", "🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F Scotland", true,
       "🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F Scotland"},
      {"an emoji presentation selector", "❤\uFE0F Love", true, "❤\uFE0F Love"},
      {"accented letters", "Café Crème", true, "Café Crème"},
      {"Arabic", "ألعاب", true, "ألعاب"},
      {"Hebrew", "משחקים", true, "משחקים"},
      {"Persian with a non-joiner between letters", "می\u200Cخواهم", true, "می\u200Cخواهم"},
      {"Devanagari with a joiner after a virama", "क्\u200Dष", true, "क्\u200Dष"},
  };
  return names;
}

}  // namespace test_support
