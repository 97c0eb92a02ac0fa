#pragma once
// A simulated phone's Bonjour announcement of its remote-pairing port, made
// through the system's DNS-SD client (avahi's compatibility library on
// Linux) as a phone on the network makes it: a TXT record naming the phone
// only by its identifier and a tag that a holder of its altIRK can check.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "tests/sim/pair_setup_sim_crypto.h"

namespace phone_sim {

// SipHash-2-4 of `identifier` keyed by the 16 altIRK bytes; its low 48 bits,
// most significant byte first, in base64.
std::string sim_auth_tag(const Bytes& alt_irk, std::string_view identifier);

class WifiAdvert {
public:
  // Registers "_remotepairing._tcp" under `name` at `port` with the TXT
  // entries ("key=value") and keeps answering the daemon on `executor`
  // until destroyed. Throws std::runtime_error when the daemon refuses.
  WifiAdvert(boost::asio::any_io_executor executor, const std::string& name, std::uint16_t port,
             const std::vector<std::string>& txt);
  ~WifiAdvert();
  WifiAdvert(const WifiAdvert&) = delete;
  WifiAdvert& operator=(const WifiAdvert&) = delete;

  struct State;

private:
  std::shared_ptr<State> state_;
};

}  // namespace phone_sim
