#pragma once
// The tunnel's stream carries raw IP packets back to back with no framing of
// its own: each packet is sized by its own header (IPv6: the 40-byte header
// plus its payload length; IPv4: its total length). The splitter cuts the
// decrypted stream into packets. Pure codec; no I/O.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "device-protocol/error.h"

namespace tethrix {

inline constexpr std::size_t ipv4_header_size = 20;
inline constexpr std::size_t ipv6_header_size = 40;
// The largest packet either header can describe (an IPv6 payload of 65,535
// bytes behind its header); jumbograms are not carried by the tunnel.
inline constexpr std::size_t max_tunnel_packet = ipv6_header_size + 65535;

// The size of the packet starting at `head` once enough of its header is
// there: nothing while fewer bytes than the size field's end have arrived.
// A version other than 4 or 6, or an IPv4 total length shorter than its own
// header, is invalid data: the stream cannot be resynchronised after it.
Result<std::optional<std::size_t>> tunnel_packet_size(std::span<const std::uint8_t> head);

class PacketSplitter {
public:
  // Takes the next bytes of the stream.
  void feed(std::span<const std::uint8_t> bytes);
  // The next whole packet, nothing when it has not fully arrived, or the
  // error of a header the stream cannot carry (the splitter stays failed).
  Result<std::optional<std::vector<std::uint8_t>>> next();
  // Bytes held that do not yet form a whole packet.
  std::size_t buffered() const { return buffer_.size() - start_; }

private:
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;
  std::optional<DeviceLibraryError> failed_;
};

}  // namespace tethrix
