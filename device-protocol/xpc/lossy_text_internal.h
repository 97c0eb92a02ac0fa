#pragma once
// Text from a peer's bytes for error messages, shared by the HTTP/2 and XPC
// files.

#include <cstdint>
#include <span>
#include <string>

namespace tethrix::xpc_internal {

// The bytes as UTF-8, each byte that does not start a well-formed sequence
// replaced by U+FFFD.
std::string lossy_text(std::span<const std::uint8_t> bytes);

}  // namespace tethrix::xpc_internal
