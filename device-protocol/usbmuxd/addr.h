#pragma once
// Where the usbmuxd daemon listens, and the rule that reads it from
// USBMUXD_SOCKET_ADDRESS.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/ip/address.hpp>

namespace tethrix {

struct UsbmuxdUnixSocket {
  std::string path;
  friend bool operator==(const UsbmuxdUnixSocket&, const UsbmuxdUnixSocket&) = default;
};

struct UsbmuxdTcpSocket {
  boost::asio::ip::address address;
  std::uint16_t port = 0;
  friend bool operator==(const UsbmuxdTcpSocket&, const UsbmuxdTcpSocket&) = default;
};

// UnixSocket or TcpSocket.
using UsbmuxdAddr = std::variant<UsbmuxdUnixSocket, UsbmuxdTcpSocket>;

// UnixSocket "/var/run/usbmuxd".
UsbmuxdAddr default_usbmuxd_address();

// "UnixSocket(/var/run/usbmuxd)", "TcpSocket(127.0.0.1:27015)",
// "TcpSocket([::1]:27015)".
std::string diagnostic(const UsbmuxdAddr& addr);

// The daemon hands out pairing records, the Mac's private keys among them,
// in the clear, so a TCP address must be on this machine: 127.0.0.0/8 or ::1.
bool is_loopback(const boost::asio::ip::address& address);

// Reads a value of USBMUXD_SOCKET_ADDRESS (nullopt when unset):
// - unset or not valid UTF-8: the default;
// - holding ":": a socket address, an IPv4 address in dotted form or an IPv6
//   address in square brackets (optionally with "%" and a decimal scope
//   inside them), then ":" and a decimal port up to 65535; when that does
//   not parse, the default;
// - otherwise a socket path.
// A TCP address off this machine is refused with a sentence saying why.
std::expected<UsbmuxdAddr, std::string> usbmuxd_address_from_value(std::optional<std::string_view> value);

// usbmuxd_address_from_value of the process's USBMUXD_SOCKET_ADDRESS.
std::expected<UsbmuxdAddr, std::string> usbmuxd_address_from_environment();

}  // namespace tethrix
