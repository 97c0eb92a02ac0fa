#pragma once
// The RemoteXPC client on an HTTP/2 connection, and the service handshake
// that reads the phone's table of services over the Wi-Fi tunnel.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "device-protocol/error.h"
#include "device-protocol/xpc/http2.h"
#include "device-protocol/xpc/tunnel_stack.h"
#include "device-protocol/xpc/xpc.h"
#include "plist/value.h"

namespace tethrix {

// Messages go out and replies come in on stream 1; stream 3 is opened and
// announced, then carries nothing.
inline constexpr std::uint32_t xpc_root_stream = 1;
inline constexpr std::uint32_t xpc_reply_stream = 3;
// Every message carries this id; the phone answers by order, not by id.
inline constexpr std::uint64_t xpc_message_id = 1;

class RemoteXpcClient {
public:
  RemoteXpcClient() = default;
  explicit RemoteXpcClient(Http2Connection connection) : http2_(std::move(connection)) {}

  // Sends one message with id 1 on `stream_id`.
  boost::asio::awaitable<Result<void>> send_message(std::uint32_t stream_id, std::uint32_t flags,
                                                    std::optional<XpcObject> object);
  // send_message on stream 1.
  boost::asio::awaitable<Result<void>> send_root_message(std::uint32_t flags, std::optional<XpcObject> object);
  // The next message on stream 1 that carries an object other than an empty
  // dictionary, as a property-list value; flags and id are not checked.
  boost::asio::awaitable<Result<plist::Value>> receive_reply();

  Http2Connection& http2() { return http2_; }

private:
  Http2Connection http2_;
  // Stream 1's bytes not yet decoded into messages: reassembly_[offset..].
  XpcBytes reassembly_;
  std::size_t reassembly_offset_ = 0;
};

// Why the handshake failed, kept apart by stage because the caller converts
// each stage differently.
struct RsdError {
  enum class Kind : std::uint8_t {
    connect,          // the tunnel could not open the TCP connection: `io`
    library,          // the exchange failed: `library`
    not_a_dictionary, // the reply's shape
    no_services,
  };
  Kind kind = Kind::library;
  boost::system::error_code io = {};
  std::optional<DeviceLibraryError> library = std::nullopt;

  // The library error's text, the I/O error's message, or the shape's
  // sentence ("the service list is not a dictionary", "the service list has
  // no Services").
  std::string text() const;
};

struct RsdHandshake {
  RemoteXpcClient client;
  // Service name to the TCP port the phone serves it on through the tunnel.
  std::map<std::string, std::uint16_t, std::less<>> services;
  plist::Dictionary properties;
};

// The Handshake message's object, with the host's UUID.
XpcObject rsd_handshake_object(const XpcUuid& host_uuid);

// The port a service entry names: "Port" as an integer 0-65535, or as text of
// digits with an optional leading "+". nullopt for anything else.
std::optional<std::uint16_t> rsd_service_port(const plist::Value& entry);

// Opens the connection to `port` through `stack` (which the caller keeps
// alive until completion), announces the host with `host_uuid`, and reads
// the phone's services and properties. Services whose entry is malformed
// are left out. Sets no time limit; dropping the operation closes the
// connection.
boost::asio::awaitable<std::expected<RsdHandshake, RsdError>> rsd_handshake(TunnelStack& stack, std::uint16_t port,
                                                                             XpcUuid host_uuid);

}  // namespace tethrix
