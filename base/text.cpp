/*
 * Converts bytes to and from hex and base64 text, walks UTF-8 one character at a time, and hashes
 * bytes. Both base64 variants share one encoder and one decoder, told apart by the alphabet or
 * reverse table passed in. The validity check and the lossy conversion both advance by the length
 * next_code_point reports, so they agree on where a character ends. The hex and base64 decoders
 * return nullopt on bad input, while empty input gives an empty result.
 */
#include "base/text.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace base {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view std_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverts an alphabet at compile time. Slots start at -1 because 0 is a real value, that of 'A';
// the index goes through unsigned char since a plain char may be negative.
constexpr std::array<std::int8_t, 256> reverse_of(std::string_view alphabet) {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto std_reverse = reverse_of(std_alphabet);
constexpr auto url_reverse = reverse_of(url_alphabet);

// Packs three bytes into 24 bits and cuts them into four 6-bit symbols. One or two bytes left over
// give two or three symbols whose unused low bits are zero, as decode_symbols demands: the single
// byte 0x4D gives 'T' (19) and 'Q' (16), then "==" if padded.
std::string encode(std::span<const std::uint8_t> in, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  const std::size_t rest = in.size() - i;
  if (rest == 1) {
    std::uint32_t n = in[i] << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// Decodes unpadded symbols; `text` holds no '='. Refuses a lone trailing
// symbol and non-zero leftover bits, which is what makes the form canonical.
std::optional<Bytes> decode_symbols(std::string_view text, const std::array<std::int8_t, 256>& rev) {
  // A symbol carries 6 bits, so one symbol beyond the full groups of four cannot make a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = rev[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Older bits fall off the top of acc harmlessly, since at most the low 12 are still needed.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  // "TWE" holds 18 bits: two bytes and two zero bits. "TWF" leaves 01 instead and is refused, as
  // it would otherwise decode to the same two bytes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += hex_digits[b >> 4];
    out += hex_digits[b & 15];
  }
  return out;
}

std::string hex_lower(std::string_view bytes) { return hex_lower(as_bytes(bytes)); }

std::optional<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, std_alphabet, true); }

// The length is checked with the padding still on. At most two '=' come off, and one left anywhere
// else is refused because the reverse table maps it to -1.
std::optional<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  return decode_symbols(text.substr(0, text.size() - padding), std_reverse);
}

// White space must go first: base64_decode counts the length and looks for '=' at the very end, so
// a trailing newline would upset both.
std::optional<Bytes> base64_decode_spaced(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') compact += c;
  return base64_decode(compact);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, url_alphabet, false); }

std::optional<Bytes> base64url_decode(std::string_view text) { return decode_symbols(text, url_reverse); }

DecodedChar next_code_point(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  // The second byte's range narrows for some leads; that is what refuses
  // overlong forms, surrogates and code points past U+10FFFF.
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, cp = lead & 0x1F;
  else if (lead == 0xE0) length = 3, cp = lead & 0x0F, low = 0xA0;
  else if (lead == 0xED) length = 3, cp = lead & 0x0F, high = 0x9F;
  else if (lead >= 0xE1 && lead <= 0xEF) length = 3, cp = lead & 0x0F;
  else if (lead == 0xF0) length = 4, cp = lead & 0x07, low = 0x90;
  else if (lead >= 0xF1 && lead <= 0xF3) length = 4, cp = lead & 0x07;
  else if (lead == 0xF4) length = 4, cp = lead & 0x07, high = 0x8F;
  else return {U'\uFFFD', 1, false};
  // Counts the bytes accepted so far, which on failure is the length of the ill-formed part. The
  // offending byte is left for the next call: E2 82 41 takes two bytes, then 'A' is read normally.
  std::size_t good = 1;
  for (; good < length && at + good < text.size(); ++good) {
    const unsigned char c = byte(good);
    const bool in_range = good == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    if (!in_range) return {U'\uFFFD', good, false};
    // For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (c & 0x3F);
  }
  if (good < length) return {U'\uFFFD', good, false};
  return {cp, length, true};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Eight ASCII bytes at a time: nearly all text is ASCII, and every
    // string of a read's output is checked.
    if (i + 8 <= text.size()) {
      // memcpy reads the word at any alignment, and the mask tests the top bit of all eight bytes,
      // so byte order does not matter.
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const DecodedChar c = next_code_point(text, i);
    if (!c.well_formed) return false;
    i += c.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const DecodedChar c = next_code_point(bytes, i);
    if (c.well_formed) out.append(bytes.substr(i, c.length));
    else out += "\xEF\xBF\xBD";
    i += c.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Bytes are taken as unsigned char so that values from 0x80 up are not sign-extended into the high
// bits of h; the product wraps modulo 2^64.
std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace base
