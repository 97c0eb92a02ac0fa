#pragma once
// TunnelStack: the seam through which the service handshake reaches the
// phone's side of the Wi-Fi tunnel. The Wi-Fi transport implements it with
// its user-space TCP/IP stack; tests implement it with loopback TCP.

#include <cstdint>
#include <expected>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "device-protocol/stream.h"

namespace tethrix {

class TunnelStack {
public:
  virtual ~TunnelStack() = default;
  // Opens a TCP connection to `port` on the phone's side of the tunnel. The
  // stream is an ordinary byte stream, closed when dropped. A failure is the
  // stack's I/O error; a cancelled call leaves no connection behind.
  virtual boost::asio::awaitable<std::expected<ByteStreamPtr, boost::system::error_code>> connect_tcp(
      std::uint16_t port) = 0;
};

}  // namespace tethrix
