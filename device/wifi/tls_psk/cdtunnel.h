#pragma once
// The CDTunnel handshake inside the tunnel's TLS session: this Mac asks for
// its tunnel parameters and the phone names both tunnel addresses, the link
// MTU and the port of its service directory. A frame, both ways, is the 8
// ASCII bytes "CDTunnel", a 16-bit big-endian length, then that much JSON.
// Pure codec; open_tunnel does the I/O.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "device-protocol/error.h"
#include "device/error.h"

namespace device::wifi {

inline constexpr std::size_t cdtunnel_header_size = 10;
// The MTU taken when the reply names none or one that does not fit 16 bits.
inline constexpr std::uint16_t cdtunnel_default_mtu = 1500;

// The 55-byte request: the header and {"mtu":16000,"type":"clientHandshakeRequest"}.
std::vector<std::uint8_t> cdtunnel_request_frame();

// The JSON length of a reply from its 10-byte header; "the tunnel's reply
// has no CDTunnel header" when the magic is not there.
tethrix::Result<std::size_t> cdtunnel_reply_length(std::span<const std::uint8_t, cdtunnel_header_size> header);

struct TunnelParameters {
  std::string client_address;  // this computer's address inside the tunnel
  std::string server_address;  // the phone's
  std::uint16_t mtu = cdtunnel_default_mtu;
  std::uint16_t rsd_port = 0;  // never 0
  friend bool operator==(const TunnelParameters&, const TunnelParameters&) = default;
};

// Reads "/clientParameters/address" and "/serverAddress" (texts, required in
// that order), "/clientParameters/mtu" (1500 when missing, not an unsigned
// integer or 65,536 and above) and "/serverRSDPort" (required, 1 to 65,535:
// nothing can connect to port 0). Failures are tunnel_invalid_data with the
// reply's texts.
tethrix::Result<TunnelParameters> parse_cdtunnel_reply(std::span<const std::uint8_t> json);

// An IPv4 or IPv6 address; anything else, a prefix length included, is the
// Protocol error "bad tunnel address {text}".
std::expected<boost::asio::ip::address, DeviceError> parse_tunnel_address(std::string_view text);

}  // namespace device::wifi
