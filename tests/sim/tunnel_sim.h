#pragma once
// The simulated phone's Wi-Fi tunnel endpoint: OpenSSL's own TLS 1.2
// pre-shared-key server (both tunnel suites), then the phone's side of the
// CDTunnel handshake, then an echo of whatever the host sends. It checks the
// host's request byte for byte and answers with a scripted reply, so the
// host's reading of odd replies can be tried through the real session.
//
// Single-threaded on the executor it was made with; its state is shared
// with the connections, so it may be destroyed first.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace phone_sim {

// "CDTunnel", the 16-bit length and `json`.
std::vector<std::uint8_t> tunnel_reply_frame(const std::string& json);
// The reply of a phone: fd00::2 for the host, fd00::1 for itself, MTU 1280,
// the service directory on port 58783.
std::string tunnel_sim_reply_json();

struct TunnelSimScript {
  std::vector<std::uint8_t> psk;  // the shared secret of pair-verify
  // OpenSSL cipher list: both suites, or one to force it.
  std::string ciphers = "PSK-AES256-CBC-SHA384:PSK-AES128-CBC-SHA";
  // The whole reply, header included. The connection closes after it when
  // `close_after_reply`.
  std::vector<std::uint8_t> reply = tunnel_reply_frame(tunnel_sim_reply_json());
  bool close_after_reply = false;
};

struct TunnelSimObservation {
  std::vector<std::string> problems;  // what the host got wrong
  std::string cipher;                 // as OpenSSL names the chosen suite
  std::vector<std::uint8_t> request;  // the host's CDTunnel frame
  std::size_t echoed = 0;             // bytes echoed after the reply
  int connections = 0;
};

class TunnelSim {
public:
  TunnelSim(boost::asio::any_io_executor executor, TunnelSimScript script);
  ~TunnelSim();
  TunnelSim(const TunnelSim&) = delete;
  TunnelSim& operator=(const TunnelSim&) = delete;

  // Listens on 127.0.0.1 at a port of the system's choice and serves every
  // connection. Throws when the socket cannot be made (test set-up).
  std::uint16_t listen();
  const TunnelSimObservation& observation() const;

  struct State;

private:
  std::shared_ptr<State> state_;
};

}  // namespace phone_sim
