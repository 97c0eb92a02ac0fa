/*
 * Rewrites UTF-8 text so that characters which would end a line, reorder it or go unseen become
 * spaces, codes or escapes. The display cleaner decodes the whole text first, because whether an
 * invisible character may stay depends on its neighbours; it then builds one counted piece per
 * character, trims, and cuts only between pieces. The two escapers need no neighbours, so they
 * work in a single pass and copy untouched bytes as they are, ill-formed ones included.
 */
#include "base/display_text.h"

#include <fmt/format.h>

#include <vector>

#include "base/text.h"
#include "base/unicode.h"

namespace base {
namespace {

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar c = next_code_point(text, i);
    out.push_back(c.code_point);
    i += c.length;
  }
  return out;
}

constexpr char32_t zero_width_non_joiner = 0x200C;
constexpr char32_t zero_width_joiner = 0x200D;
constexpr char32_t emoji_presentation = 0xFE0F;
constexpr char32_t text_presentation = 0xFE0E;
constexpr char32_t black_flag = 0x1F3F4;
bool is_tag(char32_t c) { return c >= 0xE0020 && c <= 0xE007F; }

// White space and ignorable characters do not count as drawn, so a joiner after a letter cannot
// earn its place by standing before a space or another joiner.
bool is_drawn(char32_t c) {
  return !is_control(c) && (char_flags(c) & (white_space | default_ignorable)) == 0;
}

// Whether the invisible character at `i` changes what is drawn, so that the
// name cannot be mistaken for the same name without it.
bool does_visible_work(const std::vector<char32_t>& chars, std::size_t i) {
  const char32_t c = chars[i];
  const char32_t before = i > 0 ? chars[i - 1] : 0;
  const char32_t after = i + 1 < chars.size() ? chars[i + 1] : 0;
  const std::uint16_t before_flags = i > 0 ? char_flags(before) : 0;
  if (c == text_presentation || c == emoji_presentation) return (before_flags & emoji) != 0;
  // The run is followed back to its first tag, which must stand right after the black flag. In
  // U+1F3F4 U+E0067 U+E0062 both tags lead back to the flag and stay; after a letter both would be
  // shown as codes.
  if (is_tag(c)) {
    std::size_t start = i;
    while (start > 0 && is_tag(chars[start - 1])) --start;
    return start > 0 && chars[start - 1] == black_flag;
  }
  // A skin tone or U+FE0F may stand between an emoji and its joiner, so either counts as the
  // emoji's end: U+2764 U+FE0F U+200D U+1F525 keeps its joiner.
  const bool after_emoji =
      (before_flags & (extended_pictographic | emoji_modifier)) != 0 || before == emoji_presentation;
  if (c == zero_width_joiner && after_emoji &&
      has_flag(after, extended_pictographic))
    return true;
  if (c == zero_width_joiner || c == zero_width_non_joiner)
    return (before_flags & (joins_forward | virama)) != 0 && after != 0 && is_drawn(after);
  return false;
}

struct Piece {
  std::string text;
  std::size_t characters = 0;
};

}  // namespace

std::string clean_for_display(std::string_view text, std::size_t limit) {
  const std::vector<char32_t> chars = code_points(text);
  std::vector<Piece> pieces;
  pieces.reserve(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    Piece piece;
    if (is_line_break(c)) {
      piece = {" ", 1};
    } else if (has_flag(c, default_ignorable) && !does_visible_work(chars, i)) {
      piece.text = fmt::format("⟨U+{:04X}⟩", static_cast<std::uint32_t>(c));
      // ⟨U+200B⟩ takes 3 + 6 + 3 = 12 bytes but is 8 characters, so the two surplus bytes of each
      // bracket come off.
      piece.characters = piece.text.size() - 4;  // the two brackets are three bytes each
    } else {
      append_utf8(piece.text, c);
      piece.characters = 1;
    }
    pieces.push_back(std::move(piece));
  }
  const auto is_space = [](const Piece& p) {
    // A code is longer than one character and so is not trimmed: an invisible character at the end
    // of a name stays in sight.
    if (p.characters != 1) return false;
    return has_flag(next_code_point(p.text, 0).code_point, white_space);
  };
  std::size_t begin = 0;
  std::size_t end = pieces.size();
  while (begin < end && is_space(pieces[begin])) ++begin;
  while (end > begin && is_space(pieces[end - 1])) --end;
  std::size_t total = 0;
  for (std::size_t i = begin; i < end; ++i) total += pieces[i].characters;
  std::string out;
  if (limit == 0 || total <= limit) {
    for (std::size_t i = begin; i < end; ++i) out += pieces[i].text;
    return out;
  }
  // `limit` is at least 1 here, so limit - 1 cannot wrap. With a limit of 10, five letters and
  // ⟨U+200B⟩ make 13 characters: the letters fit into 9, the code does not, and the result is the
  // letters and "…".
  std::size_t kept = 0;
  for (std::size_t i = begin; i < end && kept + pieces[i].characters <= limit - 1; ++i) {
    out += pieces[i].text;
    kept += pieces[i].characters;
  }
  return out + "…";
}

std::string quoted_name(std::string_view text) { return "“" + clean_name(text) + "”"; }

std::string trim_white_space(std::string_view text) {
  const std::vector<char32_t> chars = code_points(text);
  std::size_t begin = 0;
  std::size_t end = chars.size();
  while (begin < end && has_flag(chars[begin], white_space)) ++begin;
  while (end > begin && has_flag(chars[end - 1], white_space)) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) append_utf8(out, chars[i]);
  return out;
}

std::string escape_id(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (std::size_t i = 0; i < id.size();) {
    const DecodedChar decoded = next_code_point(id, i);
    const char32_t c = decoded.code_point;
    // Ill-formed bytes take the other branch and are copied raw, so they are not replaced by
    // U+FFFD.
    if (decoded.well_formed && (is_line_break(c) || is_bidi_control(c)))
      out += fmt::format("\\u{:04X}", static_cast<std::uint32_t>(c));
    else
      out.append(id.substr(i, decoded.length));
    i += decoded.length;
  }
  return out;
}

std::string json_with_visible_escapes(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size();) {
    const DecodedChar decoded = next_code_point(json, i);
    const char32_t c = decoded.code_point;
    if (!decoded.well_formed || !(is_line_break(c) || is_bidi_control(c) || has_flag(c, default_ignorable))) {
      out.append(json.substr(i, decoded.length));
    } else if (c > 0xFFFF) {
      const char32_t v = c - 0x10000;
      out += fmt::format("\\u{:04X}\\u{:04X}", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
    } else {
      out += fmt::format("\\u{:04X}", static_cast<std::uint32_t>(c));
    }
    i += decoded.length;
  }
  return out;
}

}  // namespace base
