#pragma once
// The simulated phone's side of one connection, plain or TLS, so that the
// services' message loops need not know which.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "tests/sim/sim_crypto.h"
#include "tests/sim/usbmuxd_sim.h"

namespace phone_sim {

class SimStream {
public:
  virtual ~SimStream() = default;
  virtual boost::asio::awaitable<boost::system::error_code> read_exact(std::span<std::uint8_t> buffer) = 0;
  virtual boost::asio::awaitable<boost::system::error_code> write_all(std::span<const std::uint8_t> bytes) = 0;
  // Ends TLS with close_notify (waiting for the peer's), leaving the socket
  // open in the clear; nothing for a plain stream.
  virtual boost::asio::awaitable<void> shutdown() = 0;
};

// The stream borrows the socket, which the caller keeps alive.
std::unique_ptr<SimStream> plain_stream(SimSocket& socket);

enum class TlsVersion { tls12, tls13 };

struct SimTlsServer {
  plist::Data certificate_der;  // what the phone presents
  SimKey key;                   // the phone's key
  plist::Data client_der;       // the only host certificate accepted
  TlsVersion max_version = TlsVersion::tls13;
};

struct TlsAccept {
  std::unique_ptr<SimStream> stream;  // null when the handshake failed
  std::string error;
  std::string version;  // "TLSv1.2" or "TLSv1.3"
};

// Runs the server handshake on `socket`, requiring a client certificate that
// is, byte for byte, `config.client_der`.
boost::asio::awaitable<TlsAccept> accept_tls(SimSocket& socket, SimTlsServer config);

// Frames of the phone's services: a 4-byte big-endian length, then an XML
// or binary property list. Null at the end of the stream, on a frame over
// the cap, or a body that is no dictionary.
boost::asio::awaitable<std::optional<plist::Dictionary>> read_message(SimStream& stream);
boost::asio::awaitable<bool> write_message(SimStream& stream, const plist::Dictionary& message);

}  // namespace phone_sim
