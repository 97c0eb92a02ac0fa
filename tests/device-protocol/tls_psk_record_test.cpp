// Record protection checked against a sealer built here from the primitives,
// so sealing and opening cannot agree on a shared mistake.

#include "device-protocol/tls_psk/record.h"
#include "device-protocol/tls_psk/record_cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <set>

#include "tests/device-protocol/tls_psk_fixture.h"

namespace {

using tethrix::TunnelKeys;
using tethrix::TunnelSuite;
using Bytes = std::vector<std::uint8_t>;

// The two suites differ in MAC length (48 and 20 bytes) and in key length (32 and 16 bytes), so
// block boundaries fall at different content sizes in each.
constexpr TunnelSuite both_suites[] = {TunnelSuite::psk_aes256_cbc_sha384, TunnelSuite::psk_aes128_cbc_sha};

// Keys whose server half equals the client half, so what is sealed opens.
TunnelKeys mirrored_keys(TunnelSuite suite) {
  // pattern gives different bytes at different offsets of the block, so before the copying below
  // the client and server halves differ.
  const auto sizes = tethrix::suite_sizes(suite);
  Bytes block = tunnel_test::pattern(sizes.key_block, 3);
  TunnelKeys keys = tethrix::cut_key_block(suite, block);
  // Sealing uses the client half and opening the server half. Without these two copies, nothing
  // sealed in these tests could be opened with the same keys.
  keys.server_mac = keys.client_mac;
  keys.server_key = keys.client_key;
  return keys;
}

// This is the digest of the record MAC only. The PRF of the AES-128 suite uses SHA256, so the PRF
// test names its digests itself.
const char* mac_name(TunnelSuite suite) { return suite == TunnelSuite::psk_aes256_cbc_sha384 ? "SHA384" : "SHA1"; }

// The buffer starts at the largest digest size and is cut to the length written, 48 bytes for
// SHA384 or 20 for SHA1.
Bytes hmac(const char* digest, std::span<const std::uint8_t> key, const Bytes& data) {
  Bytes out(EVP_MAX_MD_SIZE);
  std::size_t n = 0;
  EVP_Q_mac(nullptr, "HMAC", nullptr, digest, nullptr, key.data(), key.size(), data.data(), data.size(), out.data(),
            out.size(), &n);
  out.resize(n);
  return out;
}

// A fragment the phone would send: content, MAC of `mac_content` (content
// when empty), the given padding bytes, encrypted under a zero IV.
Bytes seal_by_hand(const TunnelKeys& keys, std::uint64_t sequence, std::uint8_t type, const Bytes& content,
                   const Bytes& padding) {
  // The MAC covers 13 bytes that are not all in the fragment, followed by the content: the 8-byte
  // sequence number, the type, version 3.3 and the content length. That length counts the content
  // alone, without IV, MAC or padding.
  Bytes header;
  for (int shift = 56; shift >= 0; shift -= 8) header.push_back(static_cast<std::uint8_t>(sequence >> shift));
  header.insert(header.end(), {type, 3, 3, static_cast<std::uint8_t>(content.size() >> 8),
                               static_cast<std::uint8_t>(content.size())});
  header.insert(header.end(), content.begin(), content.end());
  // The order is content, MAC, padding, then encryption of it all. The padding comes after the MAC
  // is computed, so the MAC does not cover it and the opener has to check it separately.
  Bytes plain = content;
  const Bytes mac = hmac(mac_name(keys.suite), keys.server_mac.bytes(), header);
  plain.insert(plain.end(), mac.begin(), mac.end());
  plain.insert(plain.end(), padding.begin(), padding.end());
  // These 16 zero bytes serve twice: they are the IV given to the cipher and the start of the
  // fragment, where the opener reads the IV.
  Bytes fragment(16, 0);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, keys.suite == TunnelSuite::psk_aes256_cbc_sha384 ? EVP_aes_256_cbc() : EVP_aes_128_cbc(),
                     nullptr, keys.server_key.bytes().data(), fragment.data());
  // The caller supplies the padding, so OpenSSL must not add its own. Content, MAC and padding
  // must then add up to whole 16-byte blocks, because a partial last block would stay inside the
  // context and be missing from the output.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(plain.size());
  int n = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n));
  fragment.insert(fragment.end(), out.begin(), out.end());
  return fragment;
}

// Success becomes the word "opened", so a table can hold the expected result of good and bad
// records in one string column.
std::string error_of(const tethrix::Result<Bytes>& r) { return r ? "opened" : tunnel_test::failure_text(r.error()); }

// With the 48-byte MAC, the sizes 0, 16, 1000 and 16384 are tried next to ones that leave a
// partial block, and 0 shows that a record without content still carries a MAC and padding.
TEST(TunnelRecord, SealedRecordsOpenForEverySizeAndCarryAFreshIv) {
  for (TunnelSuite suite : both_suites) {
    const TunnelKeys keys = mirrored_keys(suite);
    const std::size_t mac = tethrix::suite_sizes(suite).mac_length;
    for (std::size_t size : {0u, 1u, 15u, 16u, 47u, 1000u, 16384u}) {
      SCOPED_TRACE(testing::Message() << "suite " << static_cast<int>(suite) << ", " << size << " bytes");
      const Bytes content = tunnel_test::pattern(size);
      auto sealed = tethrix::encrypt_tunnel_record(keys, 7, 23, content);
      ASSERT_TRUE(sealed);
      // IV, then content + MAC padded with 1 to 16 bytes to whole blocks.
      EXPECT_EQ(sealed->size(), 16 + (size + mac) / 16 * 16 + 16);
      auto opened = tethrix::decrypt_tunnel_record(keys, 7, 23, *sealed);
      ASSERT_TRUE(opened) << error_of(opened);
      EXPECT_EQ(*opened, content);
      // Keys, sequence number, type and content are all the same as before, so a different first
      // block can only come from a newly chosen IV.
      auto again = tethrix::encrypt_tunnel_record(keys, 7, 23, content);
      EXPECT_NE(Bytes(sealed->begin(), sealed->begin() + 16), Bytes(again->begin(), again->begin() + 16));
    }
  }
}

TEST(TunnelRecord, AnyFlippedByteOrWrongSequenceOrTypeFailsWithTheOneText) {
  for (TunnelSuite suite : both_suites) {
    SCOPED_TRACE(static_cast<int>(suite));
    const TunnelKeys keys = mirrored_keys(suite);
    const Bytes sealed = *tethrix::encrypt_tunnel_record(keys, 3, 23, tunnel_test::pattern(100));
    // The loop covers every part of the fragment: IV, content, MAC and padding. For 100 bytes that
    // is 144 bytes in the SHA1 suite and 176 in the SHA384 one. A changed IV byte alters the first
    // block of content, so the MAC catches it too.
    for (std::size_t i = 0; i < sealed.size(); ++i) {
      Bytes bad = sealed;
      bad[i] ^= 0x80;
      EXPECT_EQ(error_of(tethrix::decrypt_tunnel_record(keys, 3, 23, bad)),
                "a tunnel record failed its integrity check")
          << "byte " << i;
    }
    // The sequence number and the type are not inside the fragment. They take part only through
    // the MAC input, so a wrong value leaves the decryption intact and shows up as a MAC mismatch.
    EXPECT_EQ(error_of(tethrix::decrypt_tunnel_record(keys, 4, 23, sealed)),
              "a tunnel record failed its integrity check");
    EXPECT_EQ(error_of(tethrix::decrypt_tunnel_record(keys, 3, 22, sealed)),
              "a tunnel record failed its integrity check");
  }
}

TEST(TunnelRecord, PaddingIsCheckedWhateverItsLength) {
  const TunnelKeys keys = mirrored_keys(TunnelSuite::psk_aes128_cbc_sha);
  const Bytes content = tunnel_test::pattern(12);  // 12 + 20 = 32: whole blocks before padding
  // Content and MAC are 32 bytes here, so each padding given must itself be a multiple of 16 long.
  auto run = [&](const Bytes& padding) {
    return error_of(tethrix::decrypt_tunnel_record(keys, 1, 23, seal_by_hand(keys, 1, 23, content, padding)));
  };
  // The last byte holds the number of padding bytes before it, and each of those must have the
  // same value: 16 bytes of 15, or at most 256 bytes of 255. A count of 200 claims 201 bytes where
  // only 48 were decrypted.
  const struct {
    const char* name;
    Bytes padding;
    std::string outcome;
  } cases[] = {
      {.name = "sixteen bytes of 15", .padding = Bytes(16, 15), .outcome = "opened"},
      {.name = "the longest padding, 256 bytes of 255", .padding = Bytes(256, 255), .outcome = "opened"},
      {.name = "one padding byte differs", .padding = {15, 15, 15, 15, 15, 15, 15, 14, 15, 15, 15, 15, 15, 15, 15, 15},
       .outcome = "a tunnel record failed its integrity check"},
      {.name = "the count says more than the record holds", .padding = Bytes(16, 200),
       .outcome = "a tunnel record failed its integrity check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.padding), c.outcome);
  }
  // Getting exactly the 12 content bytes back shows that all 256 padding bytes and the MAC were
  // removed, which the word "opened" alone does not show.
  EXPECT_EQ(*tethrix::decrypt_tunnel_record(keys, 1, 23, seal_by_hand(keys, 1, 23, content, Bytes(256, 255))),
            content);
}

// The encrypted part must be whole blocks and longer than the MAC, since at least one padding byte
// follows it. The shortest valid fragment is therefore 16 + 32 = 48 bytes with the 20-byte MAC and
// 16 + 64 = 80 with the 48-byte one. The 48-byte case passes this check and fails only on its
// contents.
TEST(TunnelRecord, FragmentLengthsAreCheckedBeforeDecrypting) {
  const struct {
    const char* name;
    TunnelSuite suite;
    std::size_t size;
    std::string outcome;
  } cases[] = {
      {.name = "empty", .suite = TunnelSuite::psk_aes128_cbc_sha, .size = 0,
       .outcome = "a tunnel record has an invalid length"},
      {.name = "IV only", .suite = TunnelSuite::psk_aes128_cbc_sha, .size = 16,
       .outcome = "a tunnel record has an invalid length"},
      {.name = "not whole blocks", .suite = TunnelSuite::psk_aes128_cbc_sha, .size = 33,
       .outcome = "a tunnel record has an invalid length"},
      {.name = "one block, not longer than the 48-byte MAC", .suite = TunnelSuite::psk_aes256_cbc_sha384, .size = 64,
       .outcome = "a tunnel record has an invalid length"},
      {.name = "two blocks of random bytes", .suite = TunnelSuite::psk_aes128_cbc_sha, .size = 48,
       .outcome = "a tunnel record failed its integrity check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(tethrix::decrypt_tunnel_record(mirrored_keys(c.suite), 0, 23, tunnel_test::pattern(c.size))),
              c.outcome);
  }
}

// A length of 48 passes the length check, so the padding count is what has to be handled. It
// claims 256 bytes of padding in 32 decrypted ones, of which 20 belong to the MAC.
TEST(TunnelRecord, A48ByteFragmentEndingIn255FailsWithoutReadingPastIt) {
  const TunnelKeys keys = mirrored_keys(TunnelSuite::psk_aes128_cbc_sha);
  // 32 decrypted bytes whose last is 255: by hand, with no MAC inside.
  Bytes plain(32, 0xEE);
  plain.back() = 255;
  Bytes fragment(16, 0);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, keys.server_key.bytes().data(), fragment.data());
  // The 32 bytes are exactly two blocks, so with padding off the single update call writes all of
  // them.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(32);
  int n = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), 32);
  EVP_CIPHER_CTX_free(ctx);
  fragment.insert(fragment.end(), out.begin(), out.end());
  ASSERT_EQ(fragment.size(), 48u);
  EXPECT_EQ(error_of(tethrix::decrypt_tunnel_record(keys, 0, 23, fragment)),
            "a tunnel record failed its integrity check");
}

// The session's sealer and opener, contexts kept across records.

Bytes flipped(Bytes bytes, std::size_t at) {
  // The record is taken by value, so the caller's good one stays intact and can be opened again
  // after the bad copy.
  bytes[at] ^= 0x01;
  return bytes;
}

// This is a view of the record's IV and not a copy. The record must hold at least 16 bytes and
// must outlive the span.
std::span<const std::uint8_t, 16> first_block(const Bytes& record) {
  return std::span<const std::uint8_t, 16>(record.data(), 16);
}

// The stitched sealer chooses its own IV, so equal output is possible only if the separate one is
// given the same IV, taken from the start of the record just sealed.
TEST(TunnelRecordCipher, TheStitchedPathSealsTheSameBytesAsTheSeparateOne) {
  const TunnelKeys keys = mirrored_keys(TunnelSuite::psk_aes128_cbc_sha);
  auto stitched = tethrix::RecordSealer::create(keys);
  auto separate = tethrix::RecordSealer::create(keys, tethrix::RecordPath::separate);
  ASSERT_TRUE(stitched && separate);
  EXPECT_FALSE(separate->stitched());
  // Whether the combined cipher exists depends on the CPU, so its absence skips the comparison.
  // The check above, that the separate path is never stitched, has already run by then.
  if (!stitched->stitched()) GTEST_SKIP() << "this CPU has no stitched AES-128-CBC-HMAC-SHA1";
  auto opener = tethrix::RecordOpener::create(keys);
  ASSERT_TRUE(opener);
  EXPECT_TRUE(opener->stitched());
  // In a row on one sealer, so the IV it chains from record to record
  // varies, with sizes around the block and MAC boundaries.
  std::uint64_t sequence = 1;
  // With the 20-byte MAC, 12 and 44 bytes fill whole blocks (32 and 64), so 11, 12 and 13 step
  // across a boundary. The final 5 follows the largest size, to catch state left over from a long
  // record.
  for (std::size_t size : {0u, 1u, 11u, 12u, 13u, 15u, 16u, 17u, 44u, 1000u, 16383u, 16384u, 5u}) {
    for (std::uint8_t type : {std::uint8_t{23}, std::uint8_t{22}}) {
      SCOPED_TRACE(testing::Message() << size << " bytes, type " << int{type} << ", sequence " << sequence);
      const Bytes content = tunnel_test::pattern(size, static_cast<std::uint8_t>(sequence));
      Bytes record{0xAB};  // what the fragment is appended to stays
      ASSERT_TRUE(stitched->seal_into(sequence, type, content, record));
      ASSERT_EQ(record[0], 0xAB);
      // Only the fragment follows the marker byte, with no record header. Removing the marker puts
      // the IV at index 0, where first_block and both openers expect it.
      record.erase(record.begin());
      Bytes expected;
      ASSERT_TRUE(separate->seal_into_with_iv(sequence, type, content, first_block(record), expected));
      EXPECT_EQ(record, expected);
      auto opened = tethrix::decrypt_tunnel_record(keys, sequence, type, record);
      ASSERT_TRUE(opened) << error_of(opened);
      EXPECT_EQ(*opened, content);
      Bytes plain;
      ASSERT_TRUE(opener->open(sequence, type, record, plain));
      EXPECT_EQ(plain, content);
      ++sequence;
    }
  }
}

// Each direction is crossed with the one-record functions: what the sealer writes is opened by
// decrypt_tunnel_record, and what encrypt_tunnel_record writes is opened by the opener. A mistake
// shared by sealer and opener would therefore still show.
TEST(TunnelRecordCipher, SealerAndOpenerAgreeWithTheOneRecordFunctions) {
  for (TunnelSuite suite : both_suites) {
    for (tethrix::RecordPath path : {tethrix::RecordPath::fastest, tethrix::RecordPath::separate}) {
      SCOPED_TRACE(testing::Message() << "suite " << static_cast<int>(suite) << ", path " << static_cast<int>(path));
      const TunnelKeys keys = mirrored_keys(suite);
      auto sealer = tethrix::RecordSealer::create(keys, path);
      auto opener = tethrix::RecordOpener::create(keys, path);
      ASSERT_TRUE(sealer && opener);
      Bytes plain = tunnel_test::pattern(99);  // replaced, whatever it held
      // One sealer and one opener serve all five records, so contexts kept from the record before
      // are part of what is tested.
      for (std::uint64_t sequence = 1; sequence < 6; ++sequence) {
        // The sizes are 3001, 6002, 9003, 12004 and 15005. The remainder changes none of them and
        // would only matter for higher numbers, where it keeps the size at 16,384 or less.
        const Bytes content = tunnel_test::pattern(sequence * 3001 % 16385, static_cast<std::uint8_t>(sequence));
        Bytes ours;
        ASSERT_TRUE(sealer->seal_into(sequence, 23, content, ours));
        EXPECT_EQ(*tethrix::decrypt_tunnel_record(keys, sequence, 23, ours), content);
        const Bytes theirs = *tethrix::encrypt_tunnel_record(keys, sequence, 23, content);
        ASSERT_TRUE(opener->open(sequence, 23, theirs, plain));
        EXPECT_EQ(plain, content);
      }
    }
  }
}

// seal_by_hand uses the server half of the keys and the sealer the client half. The two records
// can be equal only because mirrored_keys makes the halves the same.
TEST(TunnelRecordCipher, TheSeparatePathMatchesARecordSealedByHand) {
  const TunnelKeys keys = mirrored_keys(TunnelSuite::psk_aes128_cbc_sha);
  auto sealer = tethrix::RecordSealer::create(keys, tethrix::RecordPath::separate);
  ASSERT_TRUE(sealer);
  const Bytes content = tunnel_test::pattern(30);  // 30 + 20 = 50: 14 bytes of padding
  Bytes record;
  const std::array<std::uint8_t, 16> zero_iv{};
  ASSERT_TRUE(sealer->seal_into_with_iv(9, 23, content, zero_iv, record));
  // The padding is 14 bytes of value 13 because the count leaves out the last byte itself: 50 + 14
  // = 64.
  EXPECT_EQ(record, seal_by_hand(keys, 9, 23, content, Bytes(14, 13)));
}

// A failure must behave alike on both paths: the same text as the one-record function, an emptied
// output buffer, and an opener that can still open the next good record.
TEST(TunnelRecordCipher, TheOpenerFailsAsTheOneRecordFunctionAndStaysUsable) {
  for (TunnelSuite suite : both_suites) {
    for (tethrix::RecordPath path : {tethrix::RecordPath::fastest, tethrix::RecordPath::separate}) {
      SCOPED_TRACE(testing::Message() << "suite " << static_cast<int>(suite) << ", path " << static_cast<int>(path));
      const TunnelKeys keys = mirrored_keys(suite);
      auto opener = tethrix::RecordOpener::create(keys, path);
      ASSERT_TRUE(opener);
      const Bytes content = tunnel_test::pattern(100);
      const Bytes good = *tethrix::encrypt_tunnel_record(keys, 3, 23, content);
      const std::size_t mac = tethrix::suite_sizes(suite).mac_length;
      // Content and MAC fill whole blocks, then a padding block with one
      // byte off, or counting past the record.
      const Bytes whole = tunnel_test::pattern(16 * 10 - mac);
      // The content is 140 or 112 bytes depending on the suite, always 160 with the MAC, so a
      // 16-byte padding block follows on a block boundary. Changing index 3 leaves the count in
      // the last byte valid, so only a check of each padding byte finds it.
      Bytes bad_padding(16, 15);
      bad_padding[3] = 14;
      // The case without room for the MAC keeps 16 encrypted bytes against a 20-byte MAC, or 48
      // against a 48-byte one, where the padding byte no longer fits. Byte 40 of the flipped
      // record lies in its second encrypted block.
      const struct {
        const char* name;
        Bytes fragment;
        std::uint64_t sequence;
      } cases[] = {
          {.name = "a flipped byte", .fragment = flipped(good, 40), .sequence = 3},
          {.name = "a flipped last byte", .fragment = flipped(good, good.size() - 1), .sequence = 3},
          {.name = "the wrong sequence", .fragment = good, .sequence = 4},
          {.name = "not whole blocks", .fragment = Bytes(good.begin(), good.end() - 1), .sequence = 3},
          {.name = "IV only", .fragment = Bytes(16, 0), .sequence = 3},
          {.name = "no room for the MAC", .fragment = Bytes(good.begin(), good.begin() + 16 + 16 * (mac / 16)),
           .sequence = 3},
          {.name = "random blocks", .fragment = tunnel_test::pattern(good.size()), .sequence = 3},
          {.name = "a padding byte off", .fragment = seal_by_hand(keys, 3, 23, whole, bad_padding), .sequence = 3},
          {.name = "padding past the record", .fragment = seal_by_hand(keys, 3, 23, whole, Bytes(16, 250)),
           .sequence = 3},
      };
      for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer starts with 7 bytes in it, so finding it empty later shows that open cleared
        // it on failure.
        Bytes plain = tunnel_test::pattern(7);
        auto opened = opener->open(c.sequence, 23, c.fragment, plain);
        // The expected text comes from the one-record function on the same input, so the table
        // need not say which cases fail on length and which on integrity.
        const auto expected = tethrix::decrypt_tunnel_record(keys, c.sequence, 23, c.fragment);
        ASSERT_FALSE(expected);
        ASSERT_FALSE(opened);
        EXPECT_EQ(tunnel_test::failure_text(opened.error()), error_of(expected));
        EXPECT_TRUE(plain.empty());
        Bytes after;
        // The good record is opened at number 3 after every case. This works because the caller
        // passes the sequence number each time, and it would fail if a bad record left a cipher or
        // MAC context half used.
        ASSERT_TRUE(opener->open(3, 23, good, after));
        EXPECT_EQ(after, content);
      }
      // The longest padding opens.
      Bytes plain;
      ASSERT_TRUE(opener->open(3, 23, seal_by_hand(keys, 3, 23, whole, Bytes(256, 255)), plain));
      EXPECT_EQ(plain, whole);
    }
  }
}

// A multi-block pass picks its own IVs, so its records are checked by
// opening each with the one-record function.
TEST(TunnelRecordCipher, AMultiBlockPassSealsWholeRecordsThatOpenOneByOne) {
  const TunnelKeys keys = mirrored_keys(TunnelSuite::psk_aes128_cbc_sha);
  auto sealer = tethrix::RecordSealer::create(keys);
  ASSERT_TRUE(sealer);
  // A multi-block pass needs CPU support, so a machine without it skips the test.
  if (!sealer->multi_block()) GTEST_SKIP() << "this CPU has no multi-block AES-128-CBC-HMAC-SHA1";
  constexpr std::size_t r = tethrix::batch_record_plaintext;
  // A pass takes eight records when the content fills them, else four, and leaves the rest: 8r - 1
  // bytes give 4 records and 9r + 5 give 8. Starting at 0xFC the numbers run to 0x103, and from
  // 0xFFFFFFFE four records end at 0x100000001, so a counter kept in one byte or in 32 bits would
  // fail.
  const struct {
    const char* name;
    std::size_t size;
    std::uint64_t sequence;
    std::uint8_t type;
    std::size_t records;
  } cases[] = {
      {.name = "exactly four records", .size = 4 * r, .sequence = 1, .type = 23, .records = 4},
      {.name = "one byte short of eight", .size = 8 * r - 1, .sequence = 1, .type = 23, .records = 4},
      {.name = "exactly eight", .size = 8 * r, .sequence = 1, .type = 23, .records = 8},
      {.name = "more than eight", .size = 9 * r + 5, .sequence = 1, .type = 23, .records = 8},
      {.name = "numbers carrying into the second byte", .size = 8 * r, .sequence = 0xFC, .type = 23, .records = 8},
      {.name = "numbers carrying past 32 bits", .size = 4 * r, .sequence = 0xFFFF'FFFE, .type = 23, .records = 4},
      {.name = "another content type", .size = 4 * r, .sequence = 7, .type = 22, .records = 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes content = tunnel_test::pattern(c.size, static_cast<std::uint8_t>(c.sequence));
    Bytes out{0xAB};  // what the records are appended to stays
    // Unlike seal_into, which appends one bare fragment, this appends complete records, each with
    // its 5-byte header.
    auto batch = sealer->seal_batch_into(c.sequence, c.type, content, out);
    ASSERT_TRUE(batch) << tunnel_test::failure_text(batch.error());
    EXPECT_EQ(batch->records, c.records);
    EXPECT_EQ(batch->taken, c.records * r);
    ASSERT_EQ(out[0], 0xAB);
    Bytes opened;
    std::set<Bytes> ivs;
    std::size_t count = 0;
    // The walk starts after the marker byte and moves by the length each header states. The two
    // ASSERT_LE checks keep a wrong length from reading past the buffer.
    for (std::size_t at = 1; at < out.size(); ++count) {
      SCOPED_TRACE(testing::Message() << "record " << count);
      ASSERT_LE(at + 5, out.size());
      EXPECT_EQ(Bytes(out.begin() + at, out.begin() + at + 3), (Bytes{c.type, 3, 3}));
      // The length is big-endian: bytes 0x01 and 0x40 give 256 + 64 = 320.
      const std::size_t length = std::size_t{out[at + 3]} << 8 | out[at + 4];
      ASSERT_LE(at + 5 + length, out.size());
      const Bytes fragment(out.begin() + at + 5, out.begin() + at + 5 + length);
      // Each record must open under its own number, counted up from the first. Records in the
      // wrong order or sharing a number would fail the MAC.
      auto plain = tethrix::decrypt_tunnel_record(keys, c.sequence + count, c.type, fragment);
      ASSERT_TRUE(plain) << error_of(plain);
      EXPECT_LE(plain->size(), tethrix::max_record_plaintext);
      opened.insert(opened.end(), plain->begin(), plain->end());
      ivs.insert(Bytes(fragment.begin(), fragment.begin() + 16));
      at += 5 + length;
    }
    EXPECT_EQ(count, c.records);
    // The set drops duplicates, so its size equals the number of records only if no two of them
    // share an IV.
    EXPECT_EQ(ivs.size(), c.records);
    EXPECT_EQ(opened, Bytes(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(c.records * r)));

    // The same cipher then seals one record at the next number.
    const Bytes rest(content.begin() + static_cast<std::ptrdiff_t>(c.records * r), content.end());
    // What the pass left can be nothing, as after exactly eight records, or 4r - 1 bytes, as after
    // one byte short of eight. Either way it goes into a single record, numbered right after the
    // last one of the pass.
    Bytes next;
    ASSERT_TRUE(sealer->seal_into(c.sequence + c.records, c.type, rest, next));
    EXPECT_EQ(*tethrix::decrypt_tunnel_record(keys, c.sequence + c.records, c.type, next), rest);
  }
}

// Having nothing to do is a success with zero records and zero bytes taken, not an error, and the
// output stays as it was.
TEST(TunnelRecordCipher, NoMultiBlockPassRunsForLessThanFourRecordsOrOffTheStitchedPath) {
  constexpr std::size_t r = tethrix::batch_record_plaintext;
  const struct {
    const char* name;
    TunnelSuite suite;
    tethrix::RecordPath path;
    std::size_t size;
  } cases[] = {
      {.name = "one byte short of four records", .suite = TunnelSuite::psk_aes128_cbc_sha,
       .path = tethrix::RecordPath::fastest, .size = 4 * r - 1},
      {.name = "the separate path", .suite = TunnelSuite::psk_aes128_cbc_sha, .path = tethrix::RecordPath::separate,
       .size = 8 * r},
      {.name = "0x00AF", .suite = TunnelSuite::psk_aes256_cbc_sha384, .path = tethrix::RecordPath::fastest,
       .size = 8 * r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sealer = tethrix::RecordSealer::create(mirrored_keys(c.suite), c.path);
    ASSERT_TRUE(sealer);
    // The first case uses the path and suite that may have multi-block support, depending on the
    // CPU, so multi_block() is checked only for the other two. The zero result below must hold for
    // all three.
    if (c.path == tethrix::RecordPath::separate || c.suite == TunnelSuite::psk_aes256_cbc_sha384) {
      EXPECT_FALSE(sealer->multi_block());
    }
    Bytes out{0xAB};
    auto batch = sealer->seal_batch_into(1, 23, tunnel_test::pattern(c.size), out);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->records, 0u);
    EXPECT_EQ(batch->taken, 0u);
    EXPECT_EQ(out, Bytes{0xAB});
  }
}

// P_hash written out from its definition: A(1) = HMAC(secret, seed),
// A(i+1) = HMAC(secret, A(i)), output HMAC(secret, A(i) + seed)...
Bytes p_hash(const char* digest, const Bytes& secret, const Bytes& seed, std::size_t length) {
  Bytes out;
  // This is A(1). It is computed before the loop, because the first output chunk already uses it.
  Bytes a = hmac(digest, secret, seed);
  while (out.size() < length) {
    Bytes input = a;
    input.insert(input.end(), seed.begin(), seed.end());
    const Bytes chunk = hmac(digest, secret, input);
    out.insert(out.end(), chunk.begin(), chunk.end());
    // The next A is made from the current A alone, without the seed, and only after the chunk has
    // used the current one.
    a = hmac(digest, secret, a);
  }
  // Whole digests are appended, so the end may overshoot: 160 bytes need four SHA384 chunks (192
  // bytes, cut) but exactly five SHA256 chunks.
  out.resize(length);
  return out;
}

TEST(TunnelRecord, PrfIsPHashOfTheSuitesHmacOverLabelAndSeed) {
  const Bytes secret = tunnel_test::pattern(48, 9);
  const Bytes seed = tunnel_test::pattern(64, 77);
  // For the AES-128 suite the PRF runs on SHA256 although its records use an HMAC with SHA1.
  // Taking the digest from mac_name would give the wrong expectation here.
  for (auto [suite, digest] : {std::pair{TunnelSuite::psk_aes256_cbc_sha384, "SHA384"},
                               std::pair{TunnelSuite::psk_aes128_cbc_sha, "SHA256"}}) {
    SCOPED_TRACE(digest);
    // The label is spelled out letter by letter so that no terminating zero gets in. The PRF's
    // seed is the label directly followed by the seed bytes.
    Bytes labelled = {'k', 'e', 'y', ' ', 'e', 'x', 'p', 'a', 'n', 's', 'i', 'o', 'n'};
    labelled.insert(labelled.end(), seed.begin(), seed.end());
    auto got = tethrix::tls_prf(secret, "key expansion", seed, 160, suite);
    ASSERT_TRUE(got);
    EXPECT_EQ(Bytes(got->bytes().begin(), got->bytes().end()), p_hash(digest, secret, labelled, 160));
  }
}

// The order is client MAC key, server MAC key, client key, server key, with no IVs after them.
// That gives offsets 0, 48, 96 and 128 of 160 bytes for one suite and 0, 20, 40 and 56 of 72 for
// the other.
TEST(TunnelRecord, KeyBlockIsCutInTheSuitesOrderAndLengths) {
  const Bytes block = tunnel_test::pattern(160);
  const TunnelKeys keys = tethrix::cut_key_block(TunnelSuite::psk_aes256_cbc_sha384, block);
  // Comparing one byte is enough to fix each offset, because the pattern steps by 31 and does not
  // repeat a value within these 160 bytes.
  EXPECT_EQ(keys.client_mac.bytes()[0], block[0]);
  EXPECT_EQ(keys.server_mac.bytes()[0], block[48]);
  EXPECT_EQ(keys.client_key.bytes()[0], block[96]);
  EXPECT_EQ(keys.server_key.bytes()[0], block[128]);
  EXPECT_EQ(keys.server_key.size(), 32u);
  // The AES-128 suite needs 2 * 20 + 2 * 16 = 72 bytes, so only that much of the block is passed
  // in.
  const TunnelKeys small = tethrix::cut_key_block(TunnelSuite::psk_aes128_cbc_sha, Bytes(block.begin(), block.begin() + 72));
  EXPECT_EQ(small.server_mac.bytes()[0], block[20]);
  EXPECT_EQ(small.client_key.bytes()[0], block[40]);
  EXPECT_EQ(small.server_key.bytes()[0], block[56]);
  EXPECT_EQ(small.server_key.size(), 16u);
}

}  // namespace
