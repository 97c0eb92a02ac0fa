#include "base/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "base/text.h"

namespace base {
namespace {

// EVP_Digest only fails on allocation failure or a broken OpenSSL install,
// both of which are bugs, not input errors.
template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, md, nullptr) != 1 || len != N)
    throw std::runtime_error("EVP_Digest failed");
  return out;
}

}  // namespace

Sha256 sha256(std::span<const std::uint8_t> bytes) { return digest<32>(EVP_sha256(), bytes); }
Sha256 sha256(std::string_view bytes) { return sha256(as_bytes(bytes)); }
Sha512 sha512(std::span<const std::uint8_t> bytes) { return digest<64>(EVP_sha512(), bytes); }
Sha1 sha1(std::span<const std::uint8_t> bytes) { return digest<20>(EVP_sha1(), bytes); }

std::string sha256_hex(std::string_view bytes) { return hex_lower(sha256(bytes)); }

}  // namespace base
