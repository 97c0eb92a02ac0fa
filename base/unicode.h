#pragma once
// The few Unicode character properties that name checks and name cleaning
// need, from a table generated out of ICU's copy of the Unicode Character
// Database (scripts/unicode-tables).

#include <cstdint>
#include <string_view>

namespace base {

enum CharFlag : std::uint16_t {
  white_space = 1 << 0,            // White_Space
  default_ignorable = 1 << 1,      // Default_Ignorable_Code_Point: drawn as nothing
  line_separator = 1 << 2,         // general categories Zl and Zp
  extended_pictographic = 1 << 3,  // Extended_Pictographic
  emoji = 1 << 4,                  // Emoji
  emoji_modifier = 1 << 5,         // Emoji_Modifier (the skin tones)
  joins_forward = 1 << 6,          // Joining_Type D, L or C
  virama = 1 << 7,                 // canonical combining class 9
};

// The CharFlag bits of `c`.
std::uint16_t char_flags(char32_t c);

inline bool has_flag(char32_t c, CharFlag flag) { return (char_flags(c) & flag) != 0; }

// C0 and C1 controls and DEL (general category Cc).
inline bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The bidirectional embeddings, overrides and isolates, which reorder the
// text after them. The marks U+200E, U+200F and U+061C are not among them:
// they cannot reverse a run of text.
inline bool is_bidi_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

// A control or a character of Zl or Zp: anything that can end a line.
inline bool is_line_break(char32_t c) { return is_control(c) || has_flag(c, line_separator); }

// Whether some character of the UTF-8 text is drawn: one that is neither
// white space, nor default-ignorable, nor a control. Ill-formed bytes read
// as U+FFFD, which is drawn.
bool has_visible_character(std::string_view text);

}  // namespace base
