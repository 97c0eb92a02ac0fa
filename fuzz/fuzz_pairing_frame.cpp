// Reads arbitrary bytes as one remote-pairing frame (nine magic bytes, a
// 16-bit big-endian length, the JSON text), turns the body into a property
// list, and writes what it got back as a frame.
#include <cstddef>
#include <cstdint>
#include <span>

#include <nlohmann/json.hpp>

#include "device-protocol/remote_pairing/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tethrix;
  if (size < pairing_frame_header_size) return 0;
  const std::span<const std::uint8_t> bytes(data, size);
  const std::size_t length = pairing_frame_length(bytes.first<pairing_frame_header_size>());
  const auto text = bytes.subspan(pairing_frame_header_size,
                                  std::min(length, size - pairing_frame_header_size));
  auto body = decode_pairing_body(text);
  if (!body) {
    (void)body.error().text();
    return 0;
  }
  auto json = plist_to_pairing_json(*body);
  if (json) (void)encode_pairing_frame(*json);
  return 0;
}
