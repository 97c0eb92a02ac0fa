/*
 * Opens the tunnel from a TCP endpoint and a shared secret in three steps: connect, TLS handshake,
 * parameter exchange. Each step hands its result to the next, and the first failure ends the
 * sequence as a DeviceError. Ownership of the socket moves into the handshake and from there into
 * the stream, so leaving early destroys whichever object holds it and closes the connection.
 */
#include "device/wifi/tls_psk/tunnel.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "device/library_error.h"
#include "device/wifi/tls_psk/cdtunnel.h"
#include "device/wifi/tls_psk/handshake.h"

namespace device::wifi {
namespace {

namespace asio = boost::asio;
using tethrix::Result;

// The CDTunnel exchange on the established stream.
asio::awaitable<Result<TunnelParameters>> exchange_parameters(TlsPskStream& stream) {
  const std::vector<std::uint8_t> request = cdtunnel_request_frame();
  CO_TRY_VOID(co_await tethrix::write_all(stream, request));
  // The stream may report bytes as taken while their record is still partly unsent. Without the
  // flush both sides could wait, the phone for the rest of the request and this side for the
  // reply.
  CO_TRY_VOID(co_await stream.flush());
  std::array<std::uint8_t, cdtunnel_header_size> header{};
  CO_TRY_VOID(co_await tethrix::read_exact(stream, header));
  CO_TRY(const std::size_t length, cdtunnel_reply_length(header));
  // At most 65,535 bytes: the length is 16 bits.
  std::vector<std::uint8_t> body(length);
  // Reads exactly the announced length, so whatever follows the reply stays in the stream for its
  // next reader.
  CO_TRY_VOID(co_await tethrix::read_exact(stream, body));
  co_return parse_cdtunnel_reply(body);
}

}  // namespace

// Tries the most specific source first: an I/O error code, then the detail text of a Tls error,
// then the text of the whole error chain.
DeviceError tunnel_device_error(const tethrix::DeviceLibraryError& error) {
  if (const auto* io = error.io_error()) return device_error_from_io(*io);
  if (error.kind() == tethrix::DeviceLibraryErrorKind::Tls && error.detail()) return DeviceError::io(*error.detail());
  return DeviceError::io(chain_text(error));
}

asio::awaitable<std::expected<Tunnel, DeviceError>> open_tunnel(asio::ip::tcp::endpoint address,
                                                                tethrix::SecretBytes shared_secret) {
  // The socket runs on the calling coroutine's executor.
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  auto [ec] = co_await socket.async_connect(address, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(device_error_from_io(ec));
  // The tunnel carries many small records (TCP acknowledgements among
  // them); with Nagle each would wait for the phone's delayed ACK.
  boost::system::error_code ignored;
  // A failure to set the option is ignored, because it costs speed and not correctness.
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  auto stream = co_await tls_psk_handshake(std::move(socket), std::move(shared_secret));
  if (!stream) co_return std::unexpected(tunnel_device_error(stream.error()));
  // The first star unwraps the result and the second the unique_ptr; the stream stays owned here
  // until the exchange has succeeded.
  auto parameters = co_await exchange_parameters(**stream);
  if (!parameters) co_return std::unexpected(tunnel_device_error(parameters.error()));
  co_return Tunnel{.stream = std::move(*stream),
                   .client_address = std::move(parameters->client_address),
                   .server_address = std::move(parameters->server_address),
                   .mtu = parameters->mtu,
                   .rsd_port = parameters->rsd_port};
}

}  // namespace device::wifi
