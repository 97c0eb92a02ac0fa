/*
 * Turns the text of an environment variable into a Unix socket path or a loopback TCP address. The
 * value passes from the environment reader to usbmuxd_address_from_value, which tries the "UNIX:"
 * prefix, then a colon-free path, then a host and port. Text that fails to parse falls back to the
 * default path, while an address that parses but lies off this machine is an error. Nothing is
 * stored between calls, so each call reads the variable afresh.
 */
#include "device-protocol/usbmuxd/addr.h"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "base/text.h"

namespace tethrix {
namespace {

namespace ip = boost::asio::ip;

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
  // Twenty digits is the length of the largest 64-bit number, 18446744073709551615, so longer text
  // is refused even when it is only leading zeros.
  if (text.empty() || text.size() > 20) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Twenty digits can still overflow: 99999999999999999999 passes the checks above and is refused
  // here through ec.
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::optional<UsbmuxdTcpSocket> parse_socket_address(std::string_view text) {
  // Splitting at the last colon keeps an IPv6 host whole: "[::1]:27015" gives "[::1]" and 27015.
  // Without brackets, "::1:27015" leaves "::1", which the IPv4 parser below refuses.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = parse_decimal(text.substr(colon + 1), 65535);
  if (!port) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  boost::system::error_code ec;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    // Scope 0 stands for no scope given. "[::1%1]:27015" gives ::1 with scope 1, while a "%" with
    // nothing after it fails the parse.
    std::optional<std::uint64_t> scope = 0;
    if (const std::size_t percent = host.find('%'); percent != std::string_view::npos) {
      scope = parse_decimal(host.substr(percent + 1), 0xffffffff);
      if (!scope) return std::nullopt;
      host = host.substr(0, percent);
    }
    if (host.find('%') != std::string_view::npos) return std::nullopt;
    ip::address_v6 v6 = ip::make_address_v6(std::string(host), ec);
    if (ec) return std::nullopt;
    v6.scope_id(static_cast<unsigned long>(*scope));
    return UsbmuxdTcpSocket{ip::address(v6), static_cast<std::uint16_t>(*port)};
  }
  ip::address_v4 v4 = ip::make_address_v4(std::string(host), ec);
  if (ec) return std::nullopt;
  return UsbmuxdTcpSocket{ip::address(v4), static_cast<std::uint16_t>(*port)};
}

}  // namespace

UsbmuxdAddr default_usbmuxd_address() { return UsbmuxdUnixSocket{"/var/run/usbmuxd"}; }

std::string diagnostic(const UsbmuxdAddr& addr) {
  if (const auto* unix_socket = std::get_if<UsbmuxdUnixSocket>(&addr)) {
    return "UnixSocket(" + unix_socket->path + ")";
  }
  const auto& tcp = std::get<UsbmuxdTcpSocket>(addr);
  if (tcp.address.is_v6()) {
    return fmt::format("TcpSocket([{}]:{})", tcp.address.to_string(), tcp.port);
  }
  return fmt::format("TcpSocket({}:{})", tcp.address.to_string(), tcp.port);
}

bool is_loopback(const ip::address& address) {
  if (address.is_v4()) return (address.to_v4().to_uint() >> 24) == 127;
  return address.to_v6().is_loopback();
}

std::expected<UsbmuxdAddr, std::string> usbmuxd_address_from_value(std::optional<std::string_view> value) {
  if (!value || !base::is_valid_utf8(*value)) return default_usbmuxd_address();
  // The form other usbmuxd clients read: "UNIX:" and the socket's path.
  constexpr std::string_view unix_prefix = "UNIX:";
  // A bare "UNIX:" does not match here; it goes on to the socket address parser, where its empty
  // port fails and the default is returned.
  if (value->starts_with(unix_prefix) && value->size() > unix_prefix.size()) {
    return UsbmuxdUnixSocket{std::string(value->substr(unix_prefix.size()))};
  }
  if (value->find(':') == std::string_view::npos) return UsbmuxdUnixSocket{std::string(*value)};
  auto tcp = parse_socket_address(*value);
  if (!tcp) return default_usbmuxd_address();
  if (!is_loopback(tcp->address)) {
    return std::unexpected(fmt::format(
        "USBMUXD_SOCKET_ADDRESS {} is not on this computer; usbmuxd sends pairing records with their private keys "
        "unencrypted, so only 127.0.0.0/8 and ::1 are accepted.",
        std::string(*value)));
  }
  return UsbmuxdAddr(*tcp);
}

std::expected<UsbmuxdAddr, std::string> usbmuxd_address_from_environment() {
  const char* value = std::getenv("USBMUXD_SOCKET_ADDRESS");
  if (!value) return usbmuxd_address_from_value(std::nullopt);
  return usbmuxd_address_from_value(std::string_view(value));
}

}  // namespace tethrix
