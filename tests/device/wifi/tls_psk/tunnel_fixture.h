#pragma once
// Shared pieces of the tunnel tests: the codec tests' key and texts, the
// loopback endpoint of a simulator's port, and the connect-and-handshake
// step.

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "device-protocol/error.h"
#include "device/wifi/tls_psk/handshake.h"
#include "device/wifi/tls_psk/stream.h"
#include "tests/device-protocol/tls_psk_fixture.h"
#include "tests/support/drive.h"

namespace tunnel_test {

inline boost::asio::ip::tcp::endpoint loopback(std::uint16_t port) {
  return {boost::asio::ip::make_address("127.0.0.1"), port};
}

using StreamResult = tethrix::Result<std::unique_ptr<device::wifi::TlsPskStream>>;

inline boost::asio::awaitable<StreamResult> connect_and_handshake(std::uint16_t port, std::vector<std::uint8_t> psk) {
  boost::asio::ip::tcp::socket socket(co_await boost::asio::this_coro::executor);
  auto [ec] = co_await socket.async_connect(loopback(port), boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return std::unexpected(tethrix::DeviceLibraryError::socket(ec));
  tethrix::SecretBytes key(std::move(psk));
  co_return co_await device::wifi::tls_psk_handshake(std::move(socket), std::move(key));
}

}  // namespace tunnel_test
