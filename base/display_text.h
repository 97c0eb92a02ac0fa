#pragma once
// The one cleaner for outside text (names from the phone, an agent or a
// file) on its way to a person or an agent, so that what they read is what
// is stored: nothing in a name can end a line, reorder the text around it,
// or hide inside it to pass for another name. Machine output (JSON members,
// ids in ops) stays exact and never goes through here.

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Controls (C0, DEL, C1) and line and paragraph separators become spaces.
// Every other character that is drawn as nothing (Default_Ignorable_Code_Point,
// the bidirectional controls among them) is shown as its code, "⟨U+200B⟩",
// except where it does visible work: a zero-width joiner between emoji, a
// variation selector after an emoji, the tags of an emoji flag, and a
// (non-)joiner after a joining letter or a virama with a character after it.
// Then white space is trimmed at both ends, and past `limit` characters
// (Unicode scalar values; 0 means no limit) whole pieces are kept up to
// limit - 1 characters and "…" added, so a code is never cut in two. Bytes
// that are not UTF-8 read as U+FFFD.
std::string clean_for_display(std::string_view text, std::size_t limit);

// A name: at most 60 characters.
inline std::string clean_name(std::string_view text) { return clean_for_display(text, 60); }
// A message or sentence: at most 400 characters.
inline std::string clean_text(std::string_view text) { return clean_for_display(text, 400); }
// A whole line of output, uncut.
inline std::string clean_line(std::string_view text) { return clean_for_display(text, 0); }

// The cleaned name between “ and ”.
std::string quoted_name(std::string_view text);

// The text without Unicode white space at either end (ill-formed bytes read
// as U+FFFD).
std::string trim_white_space(std::string_view text);

// An id for a line of text: its controls, line and paragraph separators and
// bidirectional controls written as "\u202E", everything else as it is. The
// exact id travels beside it in structured members, where ops take it from.
std::string escape_id(std::string_view id);

// JSON text for a line that a person or agent reads: inside its strings,
// every character that escape_id escapes or that is drawn as nothing
// becomes a \u escape (a surrogate pair above U+FFFF). The JSON value is
// the same; only its text shows what it holds.
std::string json_with_visible_escapes(std::string_view json);

}  // namespace base
