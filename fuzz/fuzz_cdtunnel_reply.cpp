// Reads arbitrary bytes as a CDTunnel reply: the 10-byte header, then the
// JSON. What parses must carry a usable RSD port.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "device/wifi/tls_psk/cdtunnel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < device::wifi::cdtunnel_header_size) return 0;
  const std::span<const std::uint8_t, device::wifi::cdtunnel_header_size> header(data,
                                                                                 device::wifi::cdtunnel_header_size);
  auto length = device::wifi::cdtunnel_reply_length(header);
  if (!length) return 0;
  const std::vector<std::uint8_t> json(data + header.size(),
                                       data + std::min(size, header.size() + *length));
  auto reply = device::wifi::parse_cdtunnel_reply(json);
  if (!reply) {
    (void)reply.error().text();
    return 0;
  }
  if (reply->rsd_port == 0) std::abort();
  (void)device::wifi::parse_tunnel_address(reply->client_address);
  return 0;
}
