/*
 * Computes a short keyed tag with OpenSSL's SipHash. A 16-byte key is split into two integers,
 * turned back into bytes for the library, and the resulting hash is cut down to its low six bytes.
 * A failure at the lowest step travels up as an empty optional. The fetched algorithm object is
 * shared between calls, while each call makes its own context.
 */
#include "device-protocol/dnssd/tag.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

#include "base/text.h"

namespace tethrix {
namespace {

struct MacFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// Fetched once: a fetch walks the provider tables.
EVP_MAC* siphash_mac() {
  // A failed fetch is kept as null as well and not tried again, so siphash_2_4 then returns
  // nothing for the rest of the run.
  static const std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
  return mac.get();
}

// Goes from byte 7 down to byte 0, so the first byte ends up lowest: 01 02 followed by six zeros
// gives 0x0201. `bytes` must hold at least 8.
std::uint64_t read_le64(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 8; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

void write_le64(std::uint64_t value, std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::optional<TagKey> tag_key(std::span<const std::uint8_t> alt_irk) {
  if (alt_irk.size() != tag_key_size) return std::nullopt;
  return TagKey{.k0 = read_le64(alt_irk.first(8)), .k1 = read_le64(alt_irk.subspan(8, 8))};
}

std::optional<std::uint64_t> siphash_2_4(TagKey key, std::span<const std::uint8_t> message) {
  EVP_MAC* mac = siphash_mac();
  if (mac == nullptr) return std::nullopt;
  const std::unique_ptr<EVP_MAC_CTX, MacFree> ctx(EVP_MAC_CTX_new(mac));
  if (!ctx) return std::nullopt;
  std::array<std::uint8_t, 16> key_bytes{};
  write_le64(key.k0, std::span(key_bytes).first(8));
  write_le64(key.k1, std::span(key_bytes).subspan(8, 8));
  // The 64-bit output with 2 compression and 4 finalisation rounds.
  unsigned int size = 8, c_rounds = 2, d_rounds = 4;
  const std::array<OSSL_PARAM, 4> params{
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  std::array<std::uint8_t, 8> out{};
  std::size_t written = 0;
  const bool ok = EVP_MAC_init(ctx.get(), key_bytes.data(), key_bytes.size(), params.data()) == 1 &&
                  EVP_MAC_update(ctx.get(), message.data(), message.size()) == 1 &&
                  EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) == 1 && written == out.size();
  // Comes before the test of `ok` so that the key copy is wiped on failure too.
  OPENSSL_cleanse(key_bytes.data(), key_bytes.size());
  if (!ok) return std::nullopt;
  // The output is the 64-bit value written little-endian.
  return read_le64(out);
}

std::optional<std::array<std::uint8_t, advert_tag_size>> advert_tag(TagKey key, std::string_view message) {
  const std::optional<std::uint64_t> hash = siphash_2_4(key, base::as_bytes(message));
  if (!hash) return std::nullopt;
  std::array<std::uint8_t, advert_tag_size> tag{};
  // The shifts run 40, 32, ... 0, so the hash 0x1122334455667788 gives 33 44 55 66 77 88.
  for (std::size_t i = 0; i < advert_tag_size; ++i)
    tag[i] = static_cast<std::uint8_t>(*hash >> (8 * (advert_tag_size - 1 - i)));
  return tag;
}

}  // namespace tethrix
