/*
 * Checks the text helpers and digests of base against fixed answers: hex and base64 in both
 * directions, UTF-8 validation, decoding and encoding, a 64-bit hash, and SHA hashes. The larger
 * tests walk a local table and name the current row with SCOPED_TRACE, so a failure tells which
 * input caused it. The UTF-8 tests build on each other: the decoder is held to hand-written
 * characters, the lossy form and the validity check are held to the same rows, and the encoder is
 * checked by reading its output back with the decoder. No test depends on another having run.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/digest.h"

namespace {

// Makes an owned string of the decoded bytes so that they compare with plain text. A refused input
// stays nullopt and an empty result becomes an empty string, so the two can't be mistaken for each
// other.
std::optional<std::string> decoded(const std::optional<base::Bytes>& b) {
  if (!b) return std::nullopt;
  return std::string(base::as_text(*b));
}

TEST(Hex, LowerCaseAndStrictDecode) {
  const std::uint8_t bytes[] = {0x00, 0xab, 0xff, 0x10};
  EXPECT_EQ(base::hex_lower(bytes), "00abff10");
  // The length 4 is needed: the first byte is zero, and without the count the string would end
  // there and be empty. The input mixes cases, so both "AB" and "ff" must decode.
  EXPECT_EQ(decoded(base::hex_decode("00ABff10")), std::string("\x00\xab\xff\x10", 4));
  // Three digits leave half a byte over. The next input has an even length, so it can only be
  // refused for its letters.
  EXPECT_EQ(base::hex_decode("abc"), std::nullopt);
  EXPECT_EQ(base::hex_decode("zz"), std::nullopt);
}

TEST(Base64, RfcVectorsBothWays) {
  // The plain text is a C string, so a row can't hold a zero byte. The last row is there for the
  // two symbols in which the alphabets differ: FB FF splits into the six-bit groups 62, 63 and 60,
  // written "+/8" in one and "-_8" in the other.
  const struct {
    const char* plain;
    const char* encoded;
    const char* url;
  } cases[] = {
      {"", "", ""},           {"f", "Zg==", "Zg"},         {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"}, {"foob", "Zm9vYg==", "Zm9vYg"}, {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"}, {"\xfb\xff", "+/8=", "-_8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(base::base64_encode(base::as_bytes(c.plain)), c.encoded);
    EXPECT_EQ(decoded(base::base64_decode(c.encoded)), c.plain);
    // The URL form carries no padding: "f" gives "Zg" here and "Zg==" above.
    EXPECT_EQ(base::base64url_encode(base::as_bytes(c.plain)), c.url);
    EXPECT_EQ(decoded(base::base64url_decode(c.url)), c.plain);
  }
}

TEST(Base64, RefusesNonCanonical) {
  // Canonical means one text for each byte string. "Zg==" and "Zh==" both carry the eight bits of
  // "f" and differ only in the four bits left over, so accepting the second would give the same
  // bytes two spellings.
  const char* refused[] = {
      "Zh==",      // unused bits set
      "Zm9=",      // unused bits set
      "Zg",        // padding missing
      "Zg=",       // padding short
      "Zg===",     // too much padding
      "Z===",      // a lone symbol
      "Zg==Zg==",  // padding in the middle
      "Zm 9v",     // white space
      "Zm9v\n",    // trailing line break
      "-_8=",      // url alphabet
      "Zm9*",      // outside the alphabet
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base::base64_decode(text), std::nullopt);
  }
  // The URL decoder keeps the same rule for leftover bits, and refuses the other alphabet in turn.
  EXPECT_EQ(base::base64url_decode("Zh"), std::nullopt);
  EXPECT_EQ(base::base64url_decode("+/8"), std::nullopt);
  // The spaced variant drops the line breaks and the tab before decoding; the strict one refuses
  // "Zm9v\n" above.
  EXPECT_EQ(decoded(base::base64_decode_spaced("Zm9v\n\tYmFy\n")), "foobar");
}

TEST(Utf8, Validity) {
  // Gathering the payload bits is not enough to judge these rows: C0 AF would give U+002F, ED A0
  // 80 would give U+D800 and F4 90 80 80 would give U+110000. The check has to refuse them for
  // their length or range.
  const struct {
    const char* name;
    // A std::string rather than a C string, so that the row with a zero byte keeps its three
    // bytes.
    std::string text;
    bool valid;
  } cases[] = {
      {"ascii", "hello", true},
      {"two bytes", "caf\xc3\xa9", true},
      {"emoji", "\xf0\x9f\x98\x80", true},
      {"max", "\xf4\x8f\xbf\xbf", true},
      {"beyond max", "\xf4\x90\x80\x80", false},
      {"overlong slash", "\xc0\xaf", false},
      {"overlong three", "\xe0\x80\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"truncated", "\xe2\x82", false},
      {"stray continuation", "\x80", false},
      {"nul is valid", std::string("a\0b", 3), true},
      // ASCII runs are skipped eight bytes at a time: faults at and around
      // those steps, and characters across them.
      {"long ascii", std::string(67, 'x'), true},
      {"stray continuation after eight", "abcdefgh\x80", false},
      {"stray continuation as the eighth", "abcdefg\x80ijklmnop", false},
      {"stray continuation as the ninth", "abcdefgh\x80ijklmnop", false},
      {"two bytes across the step", "abcdefg\xc3\xa9ijklmnop", true},
      {"emoji after sixteen", "abcdefghijklmnop\xf0\x9f\x98\x80", true},
      {"truncated after a long run", "abcdefghijklmnopq\xe2\x82", false},
      {"overlong inside a long run", "abcdefgh\xc0\xafijklmnop", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::is_valid_utf8(c.text), c.valid);
  }
}

// Every character the decoder reads from each text, and the lossy form of
// the text, which must agree with it: one U+FFFD per maximal ill-formed
// subpart.
TEST(Utf8, DecoderReadsMaximalSubparts) {
  // The replacement character as a code point, for the decoded side, and below as its three UTF-8
  // bytes, for the lossy side.
  constexpr char32_t bad = U'\uFFFD';
  const std::string fffd = "\xEF\xBF\xBD";
  // The length is the number of bytes consumed, also for a bad character: E2 82 cut short is one
  // bad character of length 2, while C0 AF is two of length 1.
  struct Char {
    char32_t code_point;
    std::size_t length;
    bool well_formed;
  };
  const struct {
    const char* name;
    // Some literals in the rows are split in two because a hex escape takes in every hex digit
    // that follows: "\x9Fa" would be read as one escape.
    std::string bytes;
    std::vector<Char> chars;
    std::string lossy;
  } cases[] = {
      // valid, at each length's edges
      {"ascii and nul", std::string("a\0", 2), {{U'a', 1, true}, {0, 1, true}}, std::string("a\0", 2)},
      {"two bytes", "\xC2\x80\xDF\xBF", {{0x80, 2, true}, {0x7FF, 2, true}}, "\xC2\x80\xDF\xBF"},
      {"three bytes", "\xE0\xA0\x80\xEF\xBF\xBF", {{0x800, 3, true}, {0xFFFF, 3, true}}, "\xE0\xA0\x80\xEF\xBF\xBF"},
      {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", {{0xD7FF, 3, true}, {0xE000, 3, true}},
       "\xED\x9F\xBF\xEE\x80\x80"},
      {"four bytes", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", {{0x10000, 4, true}, {0x10FFFF, 4, true}},
       "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      // overlong: the lead or second byte is already wrong
      {"overlong two", "\xC0\xAF", {{bad, 1, false}, {bad, 1, false}}, fffd + fffd},
      {"overlong two, top", "\xC1\xBF", {{bad, 1, false}, {bad, 1, false}}, fffd + fffd},
      {"overlong three", "\xE0\x80\xAF", {{bad, 1, false}, {bad, 1, false}, {bad, 1, false}}, fffd + fffd + fffd},
      {"overlong four", "\xF0\x8F\xBF\xBF", {{bad, 1, false}, {bad, 1, false}, {bad, 1, false}, {bad, 1, false}},
       fffd + fffd + fffd + fffd},
      // surrogates
      {"high surrogate", "\xED\xA0\x80", {{bad, 1, false}, {bad, 1, false}, {bad, 1, false}}, fffd + fffd + fffd},
      {"low surrogate", "\xED\xBF\xBF", {{bad, 1, false}, {bad, 1, false}, {bad, 1, false}}, fffd + fffd + fffd},
      // truncated: the start of a character is one subpart
      {"cut after the lead", "x\xE2", {{U'x', 1, true}, {bad, 1, false}}, "x" + fffd},
      {"cut after two of three", "x\xE2\x82", {{U'x', 1, true}, {bad, 2, false}}, "x" + fffd},
      {"cut after three of four", "\xF0\x9F\x98", {{bad, 3, false}}, fffd},
      {"broken by ascii", "\xF0\x9F" "a", {{bad, 2, false}, {U'a', 1, true}}, fffd + "a"},
      {"broken by a lead", "\xE2\x82\xE2\x82\xAC", {{bad, 2, false}, {0x20AC, 3, true}}, fffd + "\xE2\x82\xAC"},
      // out of range, and bytes that never start a character
      {"past U+10FFFF", "\xF4\x90\x80\x80", {{bad, 1, false}, {bad, 1, false}, {bad, 1, false}, {bad, 1, false}},
       fffd + fffd + fffd + fffd},
      {"lead F5", "\xF5\x80", {{bad, 1, false}, {bad, 1, false}}, fffd + fffd},
      {"FF", "a\xFF" "b", {{U'a', 1, true}, {bad, 1, false}, {U'b', 1, true}}, "a" + fffd + "b"},
      {"stray continuation", "\x80", {{bad, 1, false}}, fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Char> chars;
    // The header has no step; the position moves by the length the decoder reports.
    for (std::size_t i = 0; i < c.bytes.size();) {
      const base::DecodedChar d = base::next_code_point(c.bytes, i);
      // A length of zero would keep the loop at the same position for ever, so the test stops here
      // instead.
      ASSERT_GE(d.length, 1u);
      chars.push_back({d.code_point, d.length, d.well_formed});
      i += d.length;
    }
    // Stops the test on a different count, since the loop below indexes both vectors with the same
    // k.
    ASSERT_EQ(chars.size(), c.chars.size());
    for (std::size_t k = 0; k < chars.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(static_cast<std::uint32_t>(chars[k].code_point), static_cast<std::uint32_t>(c.chars[k].code_point));
      EXPECT_EQ(chars[k].length, c.chars[k].length);
      EXPECT_EQ(chars[k].well_formed, c.chars[k].well_formed);
    }
    EXPECT_EQ(base::lossy_utf8(c.bytes), c.lossy);
    // A text is valid exactly when its lossy form changes nothing, so no separate flag is needed
    // in the table.
    EXPECT_EQ(base::is_valid_utf8(c.bytes), c.lossy == c.bytes);
  }
}

// The values sit on both sides of each change in length (7F and 80, 7FF and 800, FFFF and 10000)
// and of the surrogate gap, which the encoder is not asked to write.
TEST(Utf8, EncoderRoundTrips) {
  for (const char32_t c : {U'\0', U'A', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                           char32_t{0xD7FF}, char32_t{0xE000}, char32_t{0xFFFF}, char32_t{0x10000},
                           char32_t{0x10FFFF}}) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c));
    std::string text;
    base::append_utf8(text, c);
    const base::DecodedChar d = base::next_code_point(text, 0);
    EXPECT_TRUE(d.well_formed);
    // One character must use up the whole text, so surplus bytes from the encoder would show.
    EXPECT_EQ(d.length, text.size());
    EXPECT_EQ(static_cast<std::uint32_t>(d.code_point), static_cast<std::uint32_t>(c));
  }
}

TEST(Fnv1a64, KnownValues) {
  // With no bytes to mix in, the result is the hash's starting value.
  EXPECT_EQ(base::fnv1a_64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(base::fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(base::fnv1a_64("foobar"), 0x85944171f73967e8ull);
}

TEST(Digest, Sha256Hex) {
  EXPECT_EQ(base::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(base::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The SHA-1 function returns raw bytes, so they go through hex_lower; sha256_hex gives text
  // directly.
  EXPECT_EQ(base::hex_lower(base::sha1(base::as_bytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
