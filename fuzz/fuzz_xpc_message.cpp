// Decodes arbitrary bytes as a stream of XPC messages, converts every object
// to a property-list value and encodes it again; any crash, leak, unbounded
// allocation or undefined behaviour is a bug, and so is an object that does
// does not encode the same after a round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "device-protocol/xpc/remote_xpc.h"
#include "device-protocol/xpc/xpc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tethrix;
  std::span<const std::uint8_t> rest(data, size);
  while (!rest.empty()) {
    auto decoded = decode_xpc_message(rest);
    if (!decoded) {
      (void)decoded.error().text();
      (void)decoded.error().diagnostic();
      break;
    }
    if (!*decoded) break;
    const XpcMessage& message = (*decoded)->message;
    if (message.object) {
      const plist::Value value = xpc_to_plist(*message.object);
      if (const plist::Dictionary* dict = value.as_dict()) {
        if (const plist::Dictionary* services = dict->find_dict("Services")) {
          for (const auto& [name, entry] : *services) (void)rsd_service_port(entry);
        }
      }
      const XpcBytes again = encode_xpc_message(message);
      auto round_trip = decode_xpc_message(again);
      // Compared as bytes: a NaN double never equals itself as a value.
      if (!round_trip || !*round_trip || encode_xpc_message((*round_trip)->message) != again) std::abort();
    }
    rest = rest.subspan((*decoded)->size);
  }
  // The same bytes as one bare object.
  std::span<const std::uint8_t> object_bytes(data, size);
  if (auto object = decode_xpc_object(object_bytes)) (void)encode_xpc_object(*object);
  return 0;
}
