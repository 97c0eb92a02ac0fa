#pragma once
// One TCP connection through the tunnel's lwIP netif, as a ByteStream.
// Internal to the tunnel stack: callers get it from connect_tcp.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "device-protocol/stream.h"
#include "device/wifi/tunnel_ip/wakeup.h"

#include <lwip/ip_addr.h>

struct tcp_pcb;
struct netif;

namespace device::wifi {

// What the lwIP callbacks and the stream share; every field but the
// wakeups is guarded by lwIP's core lock.
struct TcpLink {
  tcp_pcb* pcb = nullptr;  // none once lwIP freed it or we let it go
  bool connected = false;
  bool eof = false;  // the phone sent FIN
  std::optional<boost::system::error_code> failure;
  std::vector<std::uint8_t> received;
  std::size_t taken = 0;
  Wakeup readable;  // connected, data, FIN or failure
  Wakeup writable;  // send space or failure
};

// Under the core lock: detaches the callbacks and aborts the connection,
// which then fails with `reason`. Nothing when lwIP already dropped it.
void abort_tcp_link(TcpLink& link, boost::system::error_code reason);

// Opens a connection from `local` to `peer`:`port` bound to `interface`
// (so that tunnels whose phones chose the same addresses stay apart) and
// waits for the handshake. The caller has made `link` known to the stack,
// which aborts it when it stops (before or during the handshake). A
// cancelled call aborts the half-open connection.
struct TcpEndpoints {
  netif* interface = nullptr;
  ip_addr_t local;
  ip_addr_t peer;
};
boost::asio::awaitable<tethrix::Result<tethrix::ByteStreamPtr>> open_tcp_link(
    TcpEndpoints endpoints, std::uint16_t port, std::shared_ptr<TcpLink> link);

}  // namespace device::wifi
