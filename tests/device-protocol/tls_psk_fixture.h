#pragma once
// Shared pieces of the tunnel codec tests: a 32-byte key, a handshake random,
// joined records, a byte pattern and the text a tunnel failure carries.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "device-protocol/error.h"

namespace tunnel_test {

inline std::vector<std::uint8_t> test_psk(std::uint8_t seed = 0x11) {
  std::vector<std::uint8_t> psk(32);
  for (std::size_t i = 0; i < psk.size(); ++i) psk[i] = static_cast<std::uint8_t>(seed + i * 7);
  return psk;
}

// The text a tunnel failure carries: the invalid-data text, or the socket
// error's message.
inline std::string failure_text(const tethrix::DeviceLibraryError& error) {
  if (const std::string* text = error.detail()) return *text;
  if (const auto* io = error.io_error()) return io->message();
  return error.text();
}

// A handshake random of 32 bytes counting up from `seed`.
inline std::array<std::uint8_t, 32> a_random(std::uint8_t seed) {
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(seed + i);
  return out;
}

inline std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const std::vector<std::uint8_t>& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed = 0) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 8));
  return out;
}

}  // namespace tunnel_test
