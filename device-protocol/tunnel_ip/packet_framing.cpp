#include "device-protocol/tunnel_ip/packet_framing.h"

#include <fmt/format.h>

#include "device-protocol/tls_psk/record.h"

namespace tethrix {

Result<std::optional<std::size_t>> tunnel_packet_size(std::span<const std::uint8_t> head) {
  if (head.empty()) return std::optional<std::size_t>{};
  const unsigned version = head[0] >> 4;
  if (version == 6) {
    // The payload length is bytes 4-5, big-endian, and excludes the header.
    if (head.size() < 6) return std::optional<std::size_t>{};
    const std::size_t payload = (std::size_t{head[4]} << 8) | head[5];
    return std::optional<std::size_t>{ipv6_header_size + payload};
  }
  if (version == 4) {
    // The total length is bytes 2-3, big-endian, header included.
    if (head.size() < 4) return std::optional<std::size_t>{};
    const std::size_t total = (std::size_t{head[2]} << 8) | head[3];
    if (total < ipv4_header_size) {
      return std::unexpected(tunnel_invalid_data(fmt::format("a tunnel packet claims {} bytes", total)));
    }
    return std::optional<std::size_t>{total};
  }
  return std::unexpected(tunnel_invalid_data(fmt::format("a tunnel packet has IP version {}", version)));
}

void PacketSplitter::feed(std::span<const std::uint8_t> bytes) {
  // Drop what was handed out before growing, so the buffer holds at most
  // one unfinished packet plus the newest read.
  if (start_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

Result<std::optional<std::vector<std::uint8_t>>> PacketSplitter::next() {
  if (failed_) return std::unexpected(*failed_);
  const std::span<const std::uint8_t> rest = std::span(buffer_).subspan(start_);
  auto size = tunnel_packet_size(rest);
  if (!size) {
    failed_ = size.error();
    return std::unexpected(size.error());
  }
  if (!*size || rest.size() < **size) return std::optional<std::vector<std::uint8_t>>{};
  std::vector<std::uint8_t> packet(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(**size));
  start_ += **size;
  return std::optional<std::vector<std::uint8_t>>{std::move(packet)};
}

}  // namespace tethrix
