/*
 * Cleans text by decoding it from UTF-8 to code points, trimming white space at both ends and
 * encoding the rest again. clean_to also swaps control and bidirectional characters for spaces and
 * can shorten the result, while quoted_name puts curly quotes around a name that clean_name has
 * cleaned.
 */
#include "app/mcp/agent_text.h"

#include <cstdint>
#include <vector>

#include "app/views.h"
#include "base/text.h"

namespace app::mcp {
namespace {

// The characters of `text`; an ill-formed part reads as U+FFFD.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const base::DecodedChar c = base::next_code_point(text, i);
    out.push_back(c.code_point);
    i += c.length;
  }
  return out;
}

bool is_replaced(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Unicode White_Space.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// The limit counts code points, the ellipsis included, and 0 means no limit: with limit 5,
// "abcdefgh" gets end = 0 + 5 - 1 = 4 and becomes "abcd…".
std::string clean_to(std::string_view text, std::size_t limit) {
  std::vector<char32_t> chars = code_points(text);
  // Replacing comes before trimming, so control characters at either end turn into spaces and are
  // trimmed away.
  for (char32_t& c : chars)
    if (is_replaced(c)) c = U' ';
  std::size_t begin = 0;
  std::size_t end = chars.size();
  while (begin < end && is_space(chars[begin])) ++begin;
  while (end > begin && is_space(chars[end - 1])) --end;
  const bool cut = limit > 0 && end - begin > limit;
  if (cut) end = begin + limit - 1;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) base::append_utf8(out, chars[i]);
  if (cut) out += "…";
  return out;
}

std::string trim_white_space(std::string_view text) {
  const std::vector<char32_t> chars = code_points(text);
  std::size_t begin = 0;
  std::size_t end = chars.size();
  while (begin < end && is_space(chars[begin])) ++begin;
  while (end > begin && is_space(chars[end - 1])) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) base::append_utf8(out, chars[i]);
  return out;
}

std::string quoted_name(std::string_view text) { return "“" + clean_name(text) + "”"; }

}  // namespace app::mcp
