#pragma once
// The simulated phone's end of its Wi-Fi tunnels: a TUN device holding the
// phone's tunnel address, so that the packets a host's TCP stack sends
// through a tunnel reach Linux's own TCP, where the phone's services listen.
// Each tunnel gets an address of its own in the device's /64, which is how
// Linux's answers find their tunnel. Linux only; needs root.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "tests/sim/pair_setup_sim_crypto.h"

namespace phone_sim {

class PhoneTun {
public:
  using Deliver = std::function<void(Bytes packet)>;

  // Makes the device `name` with `phone_address`/64, up, without address
  // detection. Throws std::runtime_error when it cannot.
  PhoneTun(boost::asio::any_io_executor executor, const std::string& name,
           boost::asio::ip::address_v6 phone_address);
  ~PhoneTun();
  PhoneTun(const PhoneTun&) = delete;
  PhoneTun& operator=(const PhoneTun&) = delete;

  boost::asio::ip::address_v6 phone_address() const;
  // An address of the prefix no tunnel uses.
  boost::asio::ip::address_v6 next_host_address();
  // Linux's packets to `host` go to `deliver` until detached.
  void attach(boost::asio::ip::address_v6 host, Deliver deliver);
  void detach(boost::asio::ip::address_v6 host);
  // One whole IP packet to Linux; a full queue drops it, as a link would.
  void send(const Bytes& packet);

  struct State;

private:
  std::shared_ptr<State> state_;
};

// Splits a tunnel's byte stream into the IP packets it carries back to
// back, each sized by its own header (IPv6: 40 + payload length; IPv4: total
// length).
class PacketCutter {
public:
  void feed(const std::uint8_t* data, std::size_t size);
  // The next whole packet: true with it, false when more bytes are needed.
  // A header no packet has (another version, an IPv4 length below 20) makes
  // `broken` true.
  bool next(Bytes& packet);
  bool broken() const { return broken_; }

private:
  Bytes pending_;
  std::size_t start_ = 0;
  bool broken_ = false;
};

}  // namespace phone_sim
