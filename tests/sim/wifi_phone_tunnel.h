#pragma once
// The simulated phone's tunnel listener: OpenSSL's TLS 1.2 pre-shared-key
// server (both tunnel suites), the phone's side of the CDTunnel handshake,
// and then a relay between the host's packets in the TLS stream and the
// phone's TUN device. The relay can be told to mangle the host's packets or
// to end the tunnel, as a poor link or a phone that goes away would.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "tests/sim/pair_setup_sim_crypto.h"
#include "tests/sim/wifi_phone_tun.h"

namespace phone_sim {

// Counted over the host's packets of one tunnel, from 1.
struct RelayHooks {
  unsigned drop_every = 0;       // packet n is lost when n % drop_every == 0
  unsigned duplicate_every = 0;  // packet n arrives twice
  unsigned reorder_every = 0;    // packet n arrives after the next one
  unsigned reset_after = 0;      // after this many packets the phone resets the tunnel's TCP connection
  unsigned close_after = 0;      // after this many packets the phone closes the tunnel
};

struct TunnelEnd {
  Bytes psk;  // the tunnel key the host sent in createListener
  std::uint16_t rsd_port = 0;
  std::shared_ptr<PhoneTun> tun;
  RelayHooks hooks;
  std::function<void(const std::string&)> log;
};

// Listens on every address at a port of the system's choice for one
// tunnel connection and serves it; the port. Throws when the socket cannot
// be made.
std::uint16_t open_tunnel_listener(boost::asio::any_io_executor executor, TunnelEnd end);

}  // namespace phone_sim
