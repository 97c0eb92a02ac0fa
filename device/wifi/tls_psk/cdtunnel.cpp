/*
 * Builds and reads the messages of the CDTunnel exchange without touching a socket. The request is
 * framed in one call, while a reply is read in two: the caller passes the fixed-size header to get
 * a length, reads that many bytes, then passes them to the JSON parser. Lookup helpers turn a
 * missing or wrongly typed member into null or nullopt, so a malformed reply ends in an error
 * value. Addresses stay text in the result until parse_tunnel_address converts them.
 */
#include "device/wifi/tls_psk/cdtunnel.h"

#include <initializer_list>
#include <limits>

#include <nlohmann/json.hpp>

#include "device-protocol/tls_psk/record.h"

namespace device::wifi {
namespace {

constexpr std::string_view magic = "CDTunnel";

// The member at `path` below `root`, or null when any step is missing or
// not an object.
const nlohmann::json* member_at(const nlohmann::json& root, std::initializer_list<std::string_view> path) {
  const nlohmann::json* at = &root;
  for (std::string_view key : path) {
    // Checked at each step because the reply's root, or a value on the way down, may be a number,
    // text or array.
    if (!at->is_object()) return nullptr;
    auto found = at->find(key);
    if (found == at->end()) return nullptr;
    at = &*found;
  }
  return at;
}

// An unsigned integer that fits 16 bits.
std::optional<std::uint16_t> port_sized(const nlohmann::json* value) {
  // A negative number is stored as a signed integer and a fraction as a float, so both give
  // nullopt, as a null from member_at does.
  if (!value || !value->is_number_unsigned()) return std::nullopt;
  const auto n = value->get<std::uint64_t>();
  if (n > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

}  // namespace

std::vector<std::uint8_t> cdtunnel_request_frame() {
  // nlohmann::json keeps object members sorted, and dump() is compact.
  nlohmann::json request = nlohmann::json::object();
  request["type"] = "clientHandshakeRequest";
  request["mtu"] = 16000;
  const std::string body = request.dump();
  std::vector<std::uint8_t> frame(magic.begin(), magic.end());
  // High byte first: the 45-byte body gives 0x00, 0x2D.
  frame.push_back(static_cast<std::uint8_t>(body.size() >> 8));
  frame.push_back(static_cast<std::uint8_t>(body.size()));
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

tethrix::Result<std::size_t> cdtunnel_reply_length(std::span<const std::uint8_t, cdtunnel_header_size> header) {
  if (!std::equal(magic.begin(), magic.end(), header.begin())) {
    return std::unexpected(tethrix::tunnel_invalid_data("the tunnel's reply has no CDTunnel header"));
  }
  // The first 8 bytes are the magic, so the length sits in bytes 8 and 9: 0x01, 0x2C gives 300.
  return std::size_t{header[8]} << 8 | header[9];
}

tethrix::Result<TunnelParameters> parse_cdtunnel_reply(std::span<const std::uint8_t> json) {
  // The last argument turns exceptions off; a syntax error yields a discarded value, tested next.
  const nlohmann::json reply = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (reply.is_discarded()) return std::unexpected(tethrix::tunnel_invalid_data("the tunnel's reply is unreadable"));
  TunnelParameters out;
  const nlohmann::json* client = member_at(reply, {"clientParameters", "address"});
  if (!client || !client->is_string()) {
    return std::unexpected(tethrix::tunnel_invalid_data("the tunnel's reply has no /clientParameters/address"));
  }
  const nlohmann::json* server = member_at(reply, {"serverAddress"});
  if (!server || !server->is_string()) {
    return std::unexpected(tethrix::tunnel_invalid_data("the tunnel's reply has no /serverAddress"));
  }
  out.client_address = client->get<std::string>();
  out.server_address = server->get<std::string>();
  out.mtu = port_sized(member_at(reply, {"clientParameters", "mtu"})).value_or(cdtunnel_default_mtu);
  const std::optional<std::uint16_t> rsd_port = port_sized(member_at(reply, {"serverRSDPort"}));
  // port_sized lets 0 through, so it is refused here.
  if (!rsd_port || *rsd_port == 0) {
    return std::unexpected(tethrix::tunnel_invalid_data("the tunnel's reply has no RSD port"));
  }
  out.rsd_port = *rsd_port;
  return out;
}

std::expected<boost::asio::ip::address, DeviceError> parse_tunnel_address(std::string_view text) {
  boost::system::error_code ec;
  // The overload with an error code reports bad text through ec and does not throw.
  const boost::asio::ip::address address = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::unexpected(DeviceError::protocol("bad tunnel address " + std::string(text)));
  return address;
}

}  // namespace device::wifi
