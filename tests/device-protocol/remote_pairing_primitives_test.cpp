// The pairing primitives against the RFC test vectors: X25519 (RFC 7748),
// Ed25519 (RFC 8032) and the ChaCha20 stream under the AEAD (RFC 8439).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "device-protocol/remote_pairing/crypto.h"

namespace tethrix {
namespace {

// Unwraps the result unchecked, so it is only for literals that are valid hex. Empty text gives an
// empty vector, which the first Ed25519 case uses as its message.
std::vector<std::uint8_t> hex(std::string_view text) { return *base::hex_decode(text); }
// Copies a span into a vector, because spans have no equality operator and vectors compare by
// content.
std::vector<std::uint8_t> to_vector(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

TEST(PairingPrimitives, X25519MatchesRfc7748) {
  // Section 6.1: both sides of one exchange.
  const auto alice = x25519_key_pair(SecretBytes(hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb")));
  const auto bob = x25519_key_pair(SecretBytes(hex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6")));
  ASSERT_TRUE(alice.has_value() && bob.has_value());
  // Only the secrets were given, so a match here shows that the public keys are derived correctly.
  EXPECT_EQ(to_vector(alice->public_key), hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ(to_vector(bob->public_key), hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  const auto shared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // Each side combines its own secret with the public key of the other, and both must reach the
  // same value.
  const auto ab = x25519_shared_secret(alice->secret.bytes(), bob->public_key);
  const auto ba = x25519_shared_secret(bob->secret.bytes(), alice->public_key);
  ASSERT_TRUE(ab.has_value() && ba.has_value());
  EXPECT_EQ(to_vector(ab->bytes()), shared);
  EXPECT_EQ(to_vector(ba->bytes()), shared);
  // Section 5.2, the first vector: a scalar and a u-coordinate of its own.
  const auto one = x25519_shared_secret(hex("a54f4c828768a77796d343651b334a1868cc800ff7302462a754596d7106aaec"),
                                        hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
  ASSERT_TRUE(one.has_value());
  // The scalar starts with the byte a5, whose low three bits are not clear. X25519 clears them
  // before use, so the result matches only if that clamping takes place.
  EXPECT_EQ(to_vector(one->bytes()), hex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"));
}

TEST(PairingPrimitives, X25519RefusesPeersOfLowOrderAndWrongSize) {
  const auto secret = hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  // Coordinates are little-endian, so a 1 in the first byte is the number one.
  std::vector<std::uint8_t> one(32, 0);
  one[0] = 1;
  // The coordinates 0 and 1 are points of low order: every secret would give an all-zero shared
  // value with them, so the exchange must fail and not return it. The third peer is one byte short
  // of the required 32.
  for (const auto& peer : {std::vector<std::uint8_t>(32, 0), one, std::vector<std::uint8_t>(31, 9)}) {
    SCOPED_TRACE(base::hex_lower(peer));
    EXPECT_FALSE(x25519_shared_secret(secret, peer).has_value());
  }
}

TEST(PairingPrimitives, Ed25519MatchesRfc8032) {
  // The messages are an empty one and the single byte 72.
  const struct {
    const char* seed;
    const char* public_key;
    const char* message;
    const char* signature;
  } cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
       "655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
       "b00d291612bb0c00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.public_key);
    const auto pair = Ed25519KeyPair::from_seed(hex(c.seed));
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(to_vector(pair->public_key()), hex(c.public_key));
    const auto signature = pair->sign(hex(c.message));
    ASSERT_TRUE(signature.has_value());
    // Ed25519 signing uses no randomness, so the signature can be compared byte for byte.
    EXPECT_EQ(to_vector(*signature), hex(c.signature));
    // Verification gets the published key and signature, not the ones just computed, so it does
    // not depend on the signing half being right.
    EXPECT_TRUE(verify_ed25519(hex(c.public_key), hex(c.message), hex(c.signature)));
    auto altered = hex(c.signature);
    // One flipped bit in the first half of the signature has to be enough for refusal.
    altered[5] ^= 0x20;
    EXPECT_FALSE(verify_ed25519(hex(c.public_key), hex(c.message), altered));
  }
}

TEST(PairingPrimitives, ChachaStreamMatchesRfc8439AndTheTagGuardsIt) {
  // Section 2.8.2. Its associated data changes only the tag, which these
  // seals never use, so the ciphertext is the RFC's.
  const auto key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  ChachaNonce nonce{};
  const auto nonce_bytes = hex("070000004041424344454647");
  // The nonce is a fixed 12-byte array, and the hex text above supplies exactly 12 bytes.
  std::copy(nonce_bytes.begin(), nonce_bytes.end(), nonce.begin());
  const std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
      "it.";
  const auto sealed = seal_chacha(key, nonce, base::as_bytes(text));
  ASSERT_TRUE(sealed.has_value());
  ASSERT_EQ(sealed->size(), text.size() + chacha_tag_size);
  // Sealing puts the tag after the ciphertext, so the last chacha_tag_size bytes are cut off
  // before comparing.
  EXPECT_EQ(std::vector<std::uint8_t>(sealed->begin(), sealed->end() - chacha_tag_size),
            hex("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e0"
                "60b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576"
                "d26586cec64b6116"));
  const auto opened = open_chacha(key, nonce, *sealed);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(base::as_text(*opened), text);
  auto tampered = *sealed;
  // The last byte belongs to the tag, so the ciphertext is unchanged here and the tag check alone
  // must refuse it.
  tampered.back() ^= 1;
  EXPECT_FALSE(open_chacha(key, nonce, tampered).has_value());
  // The right key and intact bytes still fail under a different nonce, so both sides must agree on
  // the counter.
  EXPECT_FALSE(open_chacha(key, counter_nonce(1), *sealed).has_value());
  // Fifteen bytes cannot even hold the 16-byte tag. The length has to be checked before the tag is
  // split off, or the text size would fall below zero.
  EXPECT_FALSE(open_chacha(key, nonce, std::vector<std::uint8_t>(15)).has_value());
}

TEST(PairingPrimitives, TheCounterNonceIsLittleEndianThenZeros) {
  // Each byte of the counter has a different value, so a wrong byte order shows at once. The eight
  // counter bytes come first, lowest first, and four zeros fill the nonce to 12.
  const ChachaNonce nonce = counter_nonce(0x0102030405060708);
  EXPECT_EQ(std::vector<std::uint8_t>(nonce.begin(), nonce.end()),
            (std::vector<std::uint8_t>{8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace tethrix
