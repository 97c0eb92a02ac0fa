#pragma once
// Shared pieces of the tunnel codec tests: a 32-byte key, a byte pattern and
// the text a tunnel failure carries.

#include <cstdint>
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

inline std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed = 0) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 8));
  return out;
}

}  // namespace tunnel_test
