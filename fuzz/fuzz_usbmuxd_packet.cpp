// Decodes arbitrary bytes as a usbmuxd reply packet (16-byte header, then
// the property-list payload) and runs every reply reader over the result;
// any crash, leak, unbounded allocation or undefined behaviour is a bug.
#include <cstddef>
#include <cstdint>
#include <span>

#include "device-protocol/pairing_file.h"
#include "device-protocol/usbmuxd/client.h"
#include "device-protocol/usbmuxd/devices.h"
#include "device-protocol/usbmuxd/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tethrix;
  if (size < usbmuxd_header_size) return 0;
  const std::span<const std::uint8_t> bytes(data, size);
  const auto header = decode_usbmuxd_header(bytes.first<usbmuxd_header_size>());
  auto length = usbmuxd_payload_length(header);
  if (!length) {
    (void)length.error().text();
    return 0;
  }
  // The payload is what follows the header, at most the announced length.
  const auto payload = bytes.subspan(usbmuxd_header_size, std::min<std::size_t>(*length, size - usbmuxd_header_size));
  auto reply = decode_usbmuxd_payload(payload);
  if (!reply) {
    (void)reply.error().diagnostic();
    return 0;
  }
  if (auto devices = devices_from_list_reply(*reply); devices) {
    for (const auto& device : *devices) (void)device.udid.size();
  }
  (void)connect_result(*reply);
  if (const plist::Value* record = reply->find("PairRecordData"); record && record->as_data()) {
    if (auto file = parse_raw_pairing_file(*record->as_data())) (void)serialize_pairing_file(*file);
  }
  return 0;
}
