/*
 * Turns TLS PRF output into per-direction keys and uses them to seal and open single CBC records.
 * Bytes derived by `tls_prf` go through `cut_key_block` into a `TunnelKeys`; sealing then reads
 * only its client half and opening only its server half. No connection state is kept: the caller
 * passes each record's sequence number and must count it separately per direction, because the
 * number is covered by the MAC. Every operation builds its own OpenSSL context, while the fetched
 * HMAC and AES algorithms are shared for the life of the process.
 */
#include "device-protocol/tls_psk/record.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <string>

#include "device-protocol/tls_psk/record_internal.h"

namespace tethrix {

namespace record_detail {

// Call it straight after the failing OpenSSL call: it reports the oldest entry in the thread's
// error queue and drops the rest, so that a later failure does not pick up a stale reason. With an
// empty queue the text is `what` alone.
DeviceLibraryError openssl_failure(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text(what);
  if (code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += ": ";
    text += reason;
  }
  return DeviceLibraryError::internal_error(std::move(text));
}

// Fetched on first use and kept without being freed. A failed fetch is kept too, so callers must
// test for null each time.
EVP_MAC* hmac() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

// Only 32 selects AES-256; every other length gets AES-128, so the key must be exactly 16 or 32
// bytes. Null if the fetch failed.
EVP_CIPHER* aes_cbc(std::size_t key_length) {
  static EVP_CIPHER* aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  static EVP_CIPHER* aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  return key_length == 32 ? aes256 : aes128;
}

const char* mac_digest(TunnelSuite suite) { return suite == TunnelSuite::psk_aes256_cbc_sha384 ? "SHA384" : "SHA1"; }

}  // namespace record_detail

namespace {

using record_detail::aes_cbc;
using record_detail::hmac;
using record_detail::mac_digest;
using record_detail::openssl_failure;

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

// Kept apart from `mac_digest` because the two differ for psk_aes128_cbc_sha: SHA256 here, SHA1
// for the record MAC.
const char* prf_digest(TunnelSuite suite) { return suite == TunnelSuite::psk_aes256_cbc_sha384 ? "SHA384" : "SHA256"; }

// The MAC of a record: HMAC over sequence number, type, version and length,
// then the content.
Result<void> record_mac(TunnelSuite suite, std::span<const std::uint8_t> key, std::uint64_t sequence,
                        std::uint8_t type, std::span<const std::uint8_t> content, std::span<std::uint8_t> out) {
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(hmac() ? EVP_MAC_CTX_new(hmac()) : nullptr);
  if (!ctx) return std::unexpected(openssl_failure("HMAC is not available"));
  std::array<std::uint8_t, 13> header{};
  // Big-endian, high byte first: sequence 258 ends in 01 02.
  for (int i = 0; i < 8; ++i) header[i] = static_cast<std::uint8_t>(sequence >> (56 - 8 * i));
  header[8] = type;
  header[9] = 0x03;
  header[10] = 0x03;
  // Counts the content alone, without IV, MAC or padding: 16,384 bytes give 40 00. The field has
  // 16 bits, so longer content than 65,535 bytes would not be represented.
  header[11] = static_cast<std::uint8_t>(content.size() >> 8);
  header[12] = static_cast<std::uint8_t>(content.size());
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(mac_digest(suite)), 0),
      OSSL_PARAM_construct_end()};
  std::size_t written = 0;
  // `out` must be exactly the digest's size, 20 or 48 bytes; any other size ends as a failure.
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), header.data(), header.size()) != 1 ||
      EVP_MAC_update(ctx.get(), content.data(), content.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) != 1 || written != out.size()) {
    return std::unexpected(openssl_failure("HMAC failed"));
  }
  return {};
}

// AES-CBC without padding over whole blocks, in place.
bool cbc_in_place(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv, std::span<std::uint8_t> data,
                  bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  EVP_CIPHER* cipher = aes_cbc(key.size());
  if (!ctx || !cipher) return false;
  if (EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), iv.data(), encrypt ? 1 : 0, nullptr) != 1) return false;
  // Must be switched off: OpenSSL's default padding would add a block beyond `data` when
  // encrypting, and when decrypting would expect bytes holding the count, where TLS uses the count
  // less one. Without it, a length that is not a multiple of 16 makes the final call fail.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int n = 0;
  if (EVP_CipherUpdate(ctx.get(), data.data(), &n, data.data(), static_cast<int>(data.size())) != 1) return false;
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), data.data() + n, &tail) != 1) return false;
  return static_cast<std::size_t>(n + tail) == data.size();
}

}  // namespace

// The key block is twice the sum of the other two: 2 * (48 + 32) = 160 and 2 * (20 + 16) = 72. It
// has no IV part, since each record carries its own.
SuiteSizes suite_sizes(TunnelSuite suite) {
  if (suite == TunnelSuite::psk_aes256_cbc_sha384) return {.mac_length = 48, .key_length = 32, .key_block = 160};
  return {.mac_length = 20, .key_length = 16, .key_block = 72};
}

TunnelKeys cut_key_block(TunnelSuite suite, std::span<const std::uint8_t> key_block) {
  const SuiteSizes sizes = suite_sizes(suite);
  TunnelKeys keys;
  keys.suite = suite;
  std::size_t at = 0;
  // Each call advances `at`, so the order of the four calls below is the key layout. For
  // psk_aes128_cbc_sha they start at 0, 20, 40 and 56 and end at 72; a shorter `key_block` breaks
  // the precondition of `subspan`.
  auto take = [&](std::size_t n) {
    SecretBytes part(key_block.subspan(at, n));
    at += n;
    return part;
  };
  keys.client_mac = take(sizes.mac_length);
  keys.server_mac = take(sizes.mac_length);
  keys.client_key = take(sizes.key_length);
  keys.server_key = take(sizes.key_length);
  return keys;
}

Result<SecretBytes> tls_prf(std::span<const std::uint8_t> secret, std::string_view label,
                            std::span<const std::uint8_t> seed, std::size_t length, TunnelSuite suite) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(kdf ? EVP_KDF_CTX_new(kdf) : nullptr);
  // The context holds its own reference to the KDF, so this one can go at once, also when it is
  // null.
  EVP_KDF_free(kdf);
  if (!ctx) return std::unexpected(openssl_failure("the TLS PRF is not available"));
  // The seed parameter given twice is the concatenation: label, then seed.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(prf_digest(suite)), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<std::uint8_t*>(secret.data()),
                                        secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, const_cast<char*>(label.data()), label.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, const_cast<std::uint8_t*>(seed.data()), seed.size()),
      OSSL_PARAM_construct_end()};
  SecretBytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.mutable_bytes().data(), length, params) != 1) {
    return std::unexpected(openssl_failure("the TLS PRF failed"));
  }
  return out;
}

Result<std::vector<std::uint8_t>> transcript_hash(TunnelSuite suite, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  EVP_MD* md = EVP_MD_fetch(nullptr, prf_digest(suite), nullptr);
  const bool ok = md && EVP_Digest(bytes.data(), bytes.size(), out.data(), &n, md, nullptr) == 1;
  EVP_MD_free(md);
  if (!ok) return std::unexpected(openssl_failure("the handshake hash failed"));
  // The buffer starts at the largest digest size and shrinks to the real one, 48 or 32 bytes.
  out.resize(n);
  return out;
}

DeviceLibraryError tunnel_invalid_data(std::string text) { return DeviceLibraryError::tls(std::move(text)); }

// Builds IV, content, MAC and padding in place at the end of `out`, then encrypts all but the IV.
// With 100 bytes of content and a 20-byte MAC, 120 bytes need 8 of padding, each holding 7, so 144
// are appended. Every failure cuts `out` back to its old size, leaving earlier bytes intact.
Result<void> encrypt_tunnel_record_into(const TunnelKeys& keys, std::uint64_t sequence, std::uint8_t type,
                                        std::span<const std::uint8_t> content, std::vector<std::uint8_t>& out) {
  const SuiteSizes sizes = suite_sizes(keys.suite);
  const std::size_t data_length = content.size() + sizes.mac_length;
  // 1 to 16 bytes, each holding the count less one.
  const std::size_t padding = cbc_block - data_length % cbc_block;
  const std::size_t start = out.size();
  out.resize(start + cbc_block + data_length + padding);
  // Taken only after the resize, which may move the buffer; for the same reason `content` must not
  // point into `out`.
  const std::span<std::uint8_t> iv(out.data() + start, cbc_block);
  const std::span<std::uint8_t> body(out.data() + start + cbc_block, data_length + padding);
  if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) {
    out.resize(start);
    return std::unexpected(openssl_failure("no random IV"));
  }
  std::copy(content.begin(), content.end(), body.begin());
  auto mac = record_mac(keys.suite, keys.client_mac.bytes(), sequence, type, content,
                        body.subspan(content.size(), sizes.mac_length));
  if (!mac) {
    out.resize(start);
    return std::unexpected(std::move(mac).error());
  }
  // Padding follows the MAC and is not covered by it, but has to be in place before encryption.
  std::fill(body.begin() + static_cast<std::ptrdiff_t>(data_length), body.end(),
            static_cast<std::uint8_t>(padding - 1));
  if (!cbc_in_place(keys.client_key.bytes(), iv, body, true)) {
    out.resize(start);
    return std::unexpected(openssl_failure("AES-CBC encryption failed"));
  }
  return {};
}

Result<std::vector<std::uint8_t>> encrypt_tunnel_record(const TunnelKeys& keys, std::uint64_t sequence,
                                                        std::uint8_t type, std::span<const std::uint8_t> content) {
  std::vector<std::uint8_t> out;
  TRY_VOID(encrypt_tunnel_record_into(keys, sequence, type, content, out));
  return out;
}

Result<std::vector<std::uint8_t>> decrypt_tunnel_record(const TunnelKeys& keys, std::uint64_t sequence,
                                                        std::uint8_t type, std::span<const std::uint8_t> fragment) {
  const std::size_t mac_length = suite_sizes(keys.suite).mac_length;
  if (fragment.size() < 2 * cbc_block || fragment.size() % cbc_block != 0) {
    return std::unexpected(tunnel_invalid_data("a tunnel record has an invalid length"));
  }
  // The first block is the IV and stays out of the copy; `fragment` itself is left unchanged.
  std::vector<std::uint8_t> plain(fragment.begin() + cbc_block, fragment.end());
  if (!cbc_in_place(keys.server_key.bytes(), fragment.first(cbc_block), plain, false)) {
    ERR_clear_error();
    return std::unexpected(tunnel_invalid_data("a tunnel record does not decrypt"));
  }
  const std::size_t length = plain.size();
  // Leaves room for a MAC and the final padding byte, so the subtractions below cannot wrap. The
  // shortest fragment that passes is 48 bytes with a 20-byte MAC and 80 with a 48-byte one.
  if (length <= mac_length) return std::unexpected(tunnel_invalid_data("a tunnel record has an invalid length"));

  // Every check runs to its end before the verdict.
  const std::size_t g = plain[length - 1];
  // The last byte, `g`, is the padding count less one. With 128 decrypted bytes, a 20-byte MAC and
  // g = 7, the content is 128 - 1 - 7 - 20 = 100 bytes. An impossible `g` is handled as if it were
  // 0, which keeps the later indexes in range while `plausible` still fails the record.
  const bool plausible = g < length && length - 1 - g >= mac_length;
  const std::size_t content_length = plausible ? length - 1 - g - mac_length : length - 1 - mac_length;
  std::uint8_t padding_diff = 0;
  // Collects differences instead of stopping at the first; zero means that every padding byte
  // equals `g`.
  for (std::size_t i = content_length + mac_length; i < length; ++i) {
    padding_diff |= static_cast<std::uint8_t>(plain[i] ^ g);
  }
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> expected{};
  const std::span<std::uint8_t> expected_mac(expected.data(), mac_length);
  TRY_VOID(record_mac(keys.suite, keys.server_mac.bytes(), sequence, type,
                      std::span<const std::uint8_t>(plain.data(), content_length), expected_mac));
  const bool mac_matches = CRYPTO_memcmp(expected_mac.data(), plain.data() + content_length, mac_length) == 0;
  // Single `&` evaluates all three operands, where `&&` could stop early.
  if (!(plausible & (padding_diff == 0) & mac_matches)) {
    return std::unexpected(tunnel_invalid_data("a tunnel record failed its integrity check"));
  }
  plain.resize(content_length);
  return plain;
}

}  // namespace tethrix
