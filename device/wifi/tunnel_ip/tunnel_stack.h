#pragma once
// The user-space TCP/IP stack over the Wi-Fi tunnel. The tunnel's stream
// carries the phone's IP packets; the stack gives TCP connections to ports
// of the phone's tunnel address. It runs as its own task that owns the
// stream: one loop hands arriving packets to lwIP, one writes the packets
// lwIP sends. The session reaches it only through this handle.

#include <cstdint>
#include <expected>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>

#include "device-protocol/stream.h"
#include "device-protocol/xpc/tunnel_stack.h"
#include "device/error.h"
#include "device/wifi/tls_psk/tunnel.h"

namespace device::wifi {

// The segment size asked of the stack for a tunnel MTU: the MTU capped at
// 8192, less 60 bytes of IPv6 and TCP headers, at least 536. lwIP as built
// here caps every segment at its TCP_MSS of 1460 on top of that.
std::uint16_t tunnel_segment_size(std::uint16_t mtu);

class WifiTunnelStack : public tethrix::TunnelStack {
public:
  // Connects to `port` (1-65535; 0 is invalid_argument) on the peer
  // address. Fails with connection_aborted once the stack has stopped.
  // (connect_tcp, from TunnelStack.)

  // Stops the stack: every connection fails, the stream is closed. Safe to
  // call again and from any thread; a stopped stack ignores it.
  virtual void shutdown() = 0;
  // False once the stack stopped, by shutdown or because the tunnel failed.
  virtual bool running() const = 0;
};
using WifiTunnelStackPtr = std::shared_ptr<WifiTunnelStack>;

struct IpStackParameters {
  boost::asio::ip::address local;
  boost::asio::ip::address peer;
  std::uint16_t mtu = 1500;
};

// Starts the stack over `link`, a stream of raw IP packets back to back.
// The stack's task runs on a strand of `executor`; dropping the handle
// stops it. Both addresses must be of one IP version.
std::expected<WifiTunnelStackPtr, DeviceError> start_ip_stack(boost::asio::any_io_executor executor,
                                                             tethrix::ByteStreamPtr link,
                                                             IpStackParameters parameters);

// start_ip_stack over the tunnel's TLS-PSK stream with the addresses and
// MTU the phone named; an address that does not parse is the Protocol
// error "bad tunnel address {}".
std::expected<WifiTunnelStackPtr, DeviceError> start_tunnel_stack(boost::asio::any_io_executor executor,
                                                                 Tunnel tunnel);

}  // namespace device::wifi
