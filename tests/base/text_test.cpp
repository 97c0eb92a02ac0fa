#include "base/text.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/digest.h"

namespace {

std::optional<std::string> decoded(const std::optional<base::Bytes>& b) {
  if (!b) return std::nullopt;
  return std::string(base::as_text(*b));
}

TEST(Hex, LowerCaseAndStrictDecode) {
  const std::uint8_t bytes[] = {0x00, 0xab, 0xff, 0x10};
  EXPECT_EQ(base::hex_lower(bytes), "00abff10");
  EXPECT_EQ(decoded(base::hex_decode("00ABff10")), std::string("\x00\xab\xff\x10", 4));
  EXPECT_EQ(base::hex_decode("abc"), std::nullopt);
  EXPECT_EQ(base::hex_decode("zz"), std::nullopt);
}

TEST(Base64, RfcVectorsBothWays) {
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
    EXPECT_EQ(base::base64url_encode(base::as_bytes(c.plain)), c.url);
    EXPECT_EQ(decoded(base::base64url_decode(c.url)), c.plain);
  }
}

TEST(Base64, RefusesNonCanonical) {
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
  EXPECT_EQ(base::base64url_decode("Zh"), std::nullopt);
  EXPECT_EQ(base::base64url_decode("+/8"), std::nullopt);
  EXPECT_EQ(decoded(base::base64_decode_spaced("Zm9v\n\tYmFy\n")), "foobar");
}

TEST(Utf8, Validity) {
  const struct {
    const char* name;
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::is_valid_utf8(c.text), c.valid);
  }
}

TEST(Fnv1a64, KnownValues) {
  EXPECT_EQ(base::fnv1a_64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(base::fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(base::fnv1a_64("foobar"), 0x85944171f73967e8ull);
}

TEST(Digest, Sha256Hex) {
  EXPECT_EQ(base::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(base::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(base::hex_lower(base::sha1(base::as_bytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
