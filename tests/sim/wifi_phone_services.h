#pragma once
// The services a simulated phone offers inside its Wi-Fi tunnel, on its
// tunnel address in Linux's own TCP: the service directory (the RSD
// responder, naming the phone's udid and the ports below), remote lockdown
// on the phone's values, and the SpringBoard and installation-proxy shims,
// which serve the very Home Screen the phone serves over USB. Every service
// but the directory starts with RSDCheckin.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "tests/sim/lockdown_sim.h"

namespace phone_sim {

struct PhoneServicesSetup {
  std::string udid;
  LockdownSim* lockdown = nullptr;  // outlives the services
  boost::asio::ip::address_v6 address;
  // Called with "springboard COMMAND" for each SpringBoard request and
  // "lockdown REQUEST" for each remote lockdown request.
  std::function<void(const std::string&)> log;
  // Services named here get no port and no directory entry.
  std::vector<std::string> left_out;
  // The directory sends its service list only once the host's Handshake
  // arrived, not right after the opening messages as phones do.
  bool late_service_list = false;
};

class PhoneServices {
public:
  // Listens on every service's port. Throws when a socket cannot be made.
  PhoneServices(boost::asio::any_io_executor executor, PhoneServicesSetup setup);
  ~PhoneServices();
  PhoneServices(const PhoneServices&) = delete;
  PhoneServices& operator=(const PhoneServices&) = delete;

  std::uint16_t rsd_port() const { return rsd_port_; }

  struct State;

private:
  std::shared_ptr<State> state_;
  std::uint16_t rsd_port_ = 0;
};

}  // namespace phone_sim
