#pragma once
// The simulated phone's remote-pairing service, as its USB pairing service
// serves it: the handshake, pair-verify (M1 to M4, this Mac's M3 checked
// against the host keys the phone learnt in pair set-up), pairVerifyFailed,
// and pair set-up on the same connection (serve_pair_setup). Scriptable to
// misbehave at each step. Written from the wire descriptions with OpenSSL
// directly.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tests/sim/pair_setup_sim.h"
#include "tests/sim/sim_stream.h"

namespace phone_sim {

// One phone's Wi-Fi identity and the hosts it paired with; shared by every
// connection to the phone.
struct RemotePairingPhone {
  Bytes seed;              // of its Ed25519 key
  std::string identifier;  // its pairing identifier
  Bytes alt_irk;           // its 16-byte Wi-Fi identity key, sent in M6 and behind its adverts
  std::map<std::string, Bytes> hosts;  // host identifier -> Ed25519 public key
  std::vector<std::string> problems;   // what the phone found wrong in what hosts sent
  int verify_attempts = 0;             // pair-verify M1s received
  // Called after each pair set-up that added a host.
  std::function<void()> changed;
};

// The built-in identity of the pair set-up simulator.
std::shared_ptr<RemotePairingPhone> builtin_remote_pairing_phone();

struct RemotePairingScript {
  enum class Verify {
    normal,
    error_in_m2,        // refuses every M1 with an Error item
    m2_does_not_open,   // the sealed proof is altered
    m2_bad_signature,   // signed by another key
    m2_other_state,     // state 4 in M2
    error_in_m4,        // refuses every M3
  };
  Verify verify = Verify::normal;
  bool no_handshake = false;  // answers the handshake without `handshake`
  // Refuses only the first M1 the phone ever receives, as a phone that
  // turns down a key it has never seen.
  bool refuse_first_m1 = false;
  PairSetupScript setup;
  // Answers the encrypted createListener request that may follow a
  // successful pair-verify: given the tunnel key the host sent, the port of
  // a listener for its tunnel, or none to refuse. Unset: the request is a
  // problem.
  std::function<std::optional<std::uint16_t>(Bytes tunnel_key)> create_listener;
};

// Serves one connection until the host goes away or pair set-up ends.
boost::asio::awaitable<void> serve_remote_pairing(SimStream& stream, std::shared_ptr<RemotePairingPhone> phone,
                                                  RemotePairingScript script);

// X25519 on OpenSSL: a key pair from a secret, and the shared secret
// (empty when OpenSSL refuses the peer key).
struct SimX25519 {
  Bytes secret;
  Bytes public_key;
};
SimX25519 sim_x25519(const Bytes& secret);
Bytes sim_x25519_shared(const Bytes& secret, const Bytes& peer);

}  // namespace phone_sim
