#pragma once
// Message digests over OpenSSL's EVP interface.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace base {

using Sha256 = std::array<std::uint8_t, 32>;
using Sha512 = std::array<std::uint8_t, 64>;
using Sha1 = std::array<std::uint8_t, 20>;

Sha256 sha256(std::span<const std::uint8_t> bytes);
Sha256 sha256(std::string_view bytes);
Sha512 sha512(std::span<const std::uint8_t> bytes);
Sha1 sha1(std::span<const std::uint8_t> bytes);

// The SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace base
