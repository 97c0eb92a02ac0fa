#pragma once
// A simulated phone's Wi-Fi side, as a phone set up for Wi-Fi offers it on
// its network: a Bonjour advert of its remote-pairing port (its identifier
// and the authtag made with its altIRK), remote pairing on TCP (pair-verify
// against the hosts it paired with, then createListener), a tunnel listener
// per request, the TUN device its tunnels end in, and the services inside
// the tunnel. Runs in a network namespace with an avahi-daemon of its own
// (tests/sim/avahi_netns.sh); needs root for the TUN device.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "tests/sim/lockdown_sim.h"
#include "tests/sim/remote_pairing_sim.h"
#include "tests/sim/wifi_phone_tunnel.h"

namespace phone_sim {

struct WifiPhoneSetup {
  std::string udid;
  std::shared_ptr<RemotePairingPhone> pairing;
  LockdownSim* lockdown = nullptr;  // outlives the Wi-Fi side
  // 1 to 255: picks the TUN device "plwifiN" and the tunnel prefix fd00:N::/64.
  unsigned index = 1;
  RelayHooks hooks;
  // Registers the Bonjour advert; without it hosts need the pairing port.
  bool advertise = true;
  // Called with a line for each tunnel and service event.
  std::function<void(const std::string&)> log;
  // Tunnel requests, counted from 1, answered with an error as by a phone
  // that has no listener to give.
  std::vector<unsigned> refused_tunnels;
  // Services the tunnel does not offer (left out of its directory too).
  std::vector<std::string> left_out;
  // The service list waits for the host's Handshake.
  bool late_service_list = false;
};

class WifiPhoneSim {
public:
  // Makes the TUN device and the services, listens for remote pairing and
  // registers the advert. Throws std::runtime_error when any of it fails.
  WifiPhoneSim(boost::asio::any_io_executor executor, WifiPhoneSetup setup);
  ~WifiPhoneSim();
  WifiPhoneSim(const WifiPhoneSim&) = delete;
  WifiPhoneSim& operator=(const WifiPhoneSim&) = delete;

  std::uint16_t pairing_port() const;

  struct State;

private:
  std::shared_ptr<State> state_;
};

}  // namespace phone_sim
