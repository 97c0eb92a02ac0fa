#include "base/digest.h"

// SHA-256 goes through OpenSSL's own SHA-256 calls rather than EVP: the
// first EVP digest loads the OpenSSL configuration file and the default
// provider's tables, which cost a one-shot command (a read's fingerprint)
// more than all of its hashing. Those calls are marked deprecated in 3.0
// but remain part of its API.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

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

Sha256 sha256(std::span<const std::uint8_t> bytes) {
  Sha256 out{};
  SHA256_CTX context;
  if (SHA256_Init(&context) != 1 || SHA256_Update(&context, bytes.data(), bytes.size()) != 1 ||
      SHA256_Final(out.data(), &context) != 1)
    throw std::runtime_error("SHA-256 failed");
  return out;
}
Sha256 sha256(std::string_view bytes) { return sha256(as_bytes(bytes)); }
Sha512 sha512(std::span<const std::uint8_t> bytes) { return digest<64>(EVP_sha512(), bytes); }
Sha1 sha1(std::span<const std::uint8_t> bytes) { return digest<20>(EVP_sha1(), bytes); }

std::string sha256_hex(std::string_view bytes) { return hex_lower(sha256(bytes)); }

}  // namespace base
