// The texts of XML leaf elements as values, shared by both XML readers.
#include "plist/xml_leaf.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/time.h"

namespace plist::internal {

std::string quoted(std::string_view text) {
  constexpr std::size_t shown = 40;
  if (text.size() <= shown) return fmt::format("\"{}\"", text);
  return fmt::format("\"{}...\"", text.substr(0, shown));
}

// Takes an optional sign, then decimal digits or 0x and hex digits, with no whitespace. out is
// written on success alone.
std::optional<std::string> parse_integer(std::string_view text, Int128& out) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  unsigned base = 10;
  // More than two characters means at least one follows the prefix; a bare 0x stays decimal and
  // fails at the x. The sign is already gone, so -0x10 reads as -16.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  if (digits.empty()) return fmt::format("<integer> {} is not an integer", quoted(text));
  // The magnitude of the most negative 128-bit integer, 2^127.
  using U128 = unsigned __int128;
  const U128 limit = negative ? (U128(1) << 127) : (U128(1) << 127) - 1;
  U128 value = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return fmt::format("<integer> {} is not an integer", quoted(text));
    // Tests value * base + d against limit without computing it, as the product could wrap. The
    // positive limit ends in 5727: for a last digit 7 the bound ends in 572 and the value fits;
    // for 8 it ends in 571 and the number is refused.
    if (value > (limit - d) / base) return fmt::format("<integer> {} is out of range", quoted(text));
    value = value * base + d;
  }
  // Negating while unsigned turns 2^127 into itself, which casts to the lowest Int128. Negating
  // after the cast would overflow.
  out = negative ? static_cast<Int128>(-value) : static_cast<Int128>(value);
  return std::nullopt;
}

std::optional<std::string> parse_real(std::string_view text, double& out) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  // The spellings of the non-finite values that property-list writers use.
  if (lower == "nan" || lower == "+nan" || lower == "-nan") {
    out = std::nan("");
    return std::nullopt;
  }
  if (lower == "inf" || lower == "+inf" || lower == "infinity" || lower == "+infinity") {
    out = HUGE_VAL;
    return std::nullopt;
  }
  if (lower == "-inf" || lower == "-infinity") {
    out = -HUGE_VAL;
    return std::nullopt;
  }
  // from_chars takes no plus sign of its own.
  std::string_view body = text;
  if (!body.empty() && body[0] == '+') {
    body.remove_prefix(1);
    // from_chars accepts a minus sign, so without this check +-5 would read as -5.
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) return fmt::format("<real> {} is not a number", quoted(text));
  }
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), out, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) return fmt::format("<real> {} is out of range", quoted(text));
  // The end check refuses trailing characters: 0x10 stops at the x. The finite check refuses
  // spellings that from_chars knows but the lists above lack, such as nan(1).
  if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(out))
    return fmt::format("<real> {} is not a number", quoted(text));
  return std::nullopt;
}

// YYYY-MM-DDTHH:MM:SSZ, with an optional fraction of a second before the Z.
std::optional<std::string> parse_date(std::string_view text, Date& out) {
  const auto bad = [&] { return fmt::format("<date> {} is not a date of the form YYYY-MM-DDTHH:MM:SSZ", quoted(text)); };
  std::string whole(text);
  double fraction = 0;
  // The date and time fill 19 characters, the point sits at index 19 and Z comes last, so a size
  // above 21 means at least one digit. A 23-character text has 23 - 21 = 2 digits.
  if (text.size() > 21 && text[19] == '.' && text.back() == 'Z') {
    const std::string_view digits = text.substr(20, text.size() - 21);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return bad();
    const std::string decimal = "0." + std::string(digits);
    std::from_chars(decimal.data(), decimal.data() + decimal.size(), fraction);
    whole = std::string(text.substr(0, 19)) + "Z";
  }
  const auto seconds = base::parse_utc(whole);
  if (!seconds) return bad();
  // The fraction moves forward in time before 2001 too: 2000-12-31T23:59:59.5Z is -1 + 0.5 = -0.5.
  out.seconds = static_cast<double>(seconds->time_since_epoch().count() - base::apple_epoch_unix) + fraction;
  return std::nullopt;
}

}  // namespace plist::internal
