/*
 * Makes and opens text tokens that carry a payload and an expiry time under an HMAC-SHA256 tag. A
 * token is the prefix, the base64url body, a dot and the base64url tag, where the body is 8 expiry
 * bytes followed by the payload. Both directions get the tag from bound_tag, so opening needs the
 * same key and the same bound text as sealing, and that text is not stored in the token. The
 * payload is encoded, not encrypted.
 */
#include "app/mcp/seal.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "base/text.h"

namespace app::mcp {
namespace {

constexpr std::string_view prefix = "rs1.";

struct MacDeleter {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// The label that keeps these tags apart from every other HMAC under the key.
constexpr std::string_view bound_label = "plinkora-request-state-v1:";
static_assert(bound_label.size() == 26);

std::array<std::uint8_t, 32> bound_tag(const SealKey& key, std::string_view bound, std::string_view body) {
  std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  std::unique_ptr<EVP_MAC_CTX, MacDeleter> ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
  if (!ctx) throw std::bad_alloc();
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  // The length of bound goes in before its text, which fixes the border with body. Without it,
  // "ab" with "c" and "a" with "bc" would feed the same bytes and get the same tag. A length of
  // 300 ends in the bytes 1 and 44.
  std::uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>((std::uint64_t{bound.size()} >> (56 - 8 * i)) & 0xFF);
  std::array<std::uint8_t, 32> out{};
  std::size_t written = 0;
  auto update = [&](const void* data, std::size_t size) {
    return EVP_MAC_update(ctx.get(), static_cast<const unsigned char*>(data), size) == 1;
  };
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 || !update(bound_label.data(), bound_label.size()) ||
      !update(length, sizeof length) || !update(bound.data(), bound.size()) || !update(body.data(), body.size()) ||
      EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) != 1 || written != out.size())
    throw std::bad_alloc();  // HMAC-SHA256 with a 32-byte key fails only without memory
  return out;
}

}  // namespace

std::string RequestSeal::seal_bound(std::string_view bound, std::string_view payload, std::int64_t expires_at_ms) const {
  std::string body(8, '\0');
  const auto expiry = static_cast<std::uint64_t>(expires_at_ms);
  for (int i = 0; i < 8; ++i) body[i] = static_cast<char>((expiry >> (56 - 8 * i)) & 0xFF);
  body += payload;
  const auto mac = bound_tag(key_, bound, body);
  return std::string(prefix) + base::base64url_encode(base::as_bytes(body)) + "." + base::base64url_encode(mac);
}

// The expiry is read only after the tag matches, so a wrong tag is reported as forged even when
// the time has passed. The last millisecond counts as valid: an expiry of 1000 opens at 1000 and
// fails at 1001.
std::expected<std::string, SealError> RequestSeal::open_bound(std::string_view bound, std::string_view state,
                                                              std::int64_t now_ms) const {
  if (!state.starts_with(prefix)) return std::unexpected(SealError::malformed);
  state.remove_prefix(prefix.size());
  const std::size_t dot = state.find('.');
  if (dot == std::string_view::npos) return std::unexpected(SealError::malformed);
  std::optional<base::Bytes> body = base::base64url_decode(state.substr(0, dot));
  std::optional<base::Bytes> given = base::base64url_decode(state.substr(dot + 1));
  // Eight bytes is the least a body can have, an expiry with an empty payload; the loop and the
  // substr below rely on it.
  if (!body || !given || body->size() < 8 || given->size() != 32) return std::unexpected(SealError::malformed);
  const auto mac = bound_tag(key_, bound, base::as_text(*body));
  if (CRYPTO_memcmp(mac.data(), given->data(), mac.size()) != 0) return std::unexpected(SealError::forged);
  std::uint64_t expiry = 0;
  for (int i = 0; i < 8; ++i) expiry = (expiry << 8) | (*body)[i];
  // An expiry past the largest signed count never comes (sealing saturates).
  if (expiry <= static_cast<std::uint64_t>(INT64_MAX) && now_ms > static_cast<std::int64_t>(expiry))
    return std::unexpected(SealError::expired);
  return std::string(base::as_text(*body).substr(8));
}

std::expected<SealKey, std::string> make_seal_key() {
  SealKey key{};
  if (RAND_priv_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    char reason[256] = "the system's random source failed";
    // The preset text stands when OpenSSL has queued no error.
    if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, reason, sizeof reason);
    return std::unexpected(std::string(reason));
  }
  return key;
}

}  // namespace app::mcp
