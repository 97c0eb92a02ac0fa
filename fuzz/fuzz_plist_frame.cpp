// Decodes arbitrary bytes as one property-list message frame (4-byte
// big-endian length, then the body) and maps the reply's "Error" entry; any
// crash, leak, unbounded allocation or undefined behaviour is a bug.
#include <cstddef>
#include <cstdint>
#include <span>

#include "device-protocol/plist_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tethrix;
  if (size < plist_frame_header_size) return 0;
  const std::span<const std::uint8_t> bytes(data, size);
  auto length = decode_plist_frame_length(bytes.first<plist_frame_header_size>());
  if (!length) return 0;
  const auto body =
      bytes.subspan(plist_frame_header_size, std::min<std::size_t>(*length, size - plist_frame_header_size));
  auto reply = decode_plist_reply(body);
  if (reply) {
    (void)encode_plist_frame(*reply);
  } else {
    (void)reply.error().text();
    (void)reply.error().diagnostic();
  }
  return 0;
}
