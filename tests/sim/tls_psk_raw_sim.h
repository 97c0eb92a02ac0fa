#pragma once
// A raw-record TLS 1.2 pre-shared-key responder for what OpenSSL's server
// will not do wrong: first flights with odd records and messages, extra
// change-cipher-spec records, alerts, a wrong Finished, and, once the
// session stands, records written in small pieces, cut short or corrupted.
// Its key schedule and record protection are its own, on OpenSSL's PRF, AES
// and HMAC, so the host's are checked from outside: it verifies the host's
// ClientHello bytes and Finished and opens every record the host sends.
//
// Serves one connection on 127.0.0.1, single-threaded on its executor.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace phone_sim {

struct RawRecord {
  std::uint8_t type = 22;
  std::vector<std::uint8_t> payload;
};

// A handshake message: type, 24-bit length, body.
std::vector<std::uint8_t> raw_handshake_message(std::uint8_t type, const std::vector<std::uint8_t>& body);
// A ServerHello body (version, `random`, empty session id, `suite`, null
// compression).
std::vector<std::uint8_t> raw_server_hello_body(const std::array<std::uint8_t, 32>& random, std::uint16_t suite);

// How the responder answers the host's Finished.
enum class RawFinish {
  finished,        // its Finished, after `change_cipher_specs` CCS records
  alert,           // an alert (handshake failure) in place of the Finished
  wrong_finished,  // a Finished whose verify data is off by one bit
  application_data,  // an application-data record in place of the Finished
};

// After the handshake, one step at a time.
struct RawStep {
  enum class Kind {
    send_app,     // `bytes` sealed as one application-data record
    send_raw,     // `bytes` as they are (an alert record, say)
    send_corrupt, // `bytes` sealed, then the byte at `at` of the record flipped
    send_cut,     // `bytes` sealed, only the first `at` bytes of the record sent, then the socket closed
    expect_app,   // reads the host's application data until `at` bytes have been opened
  };
  Kind kind = Kind::send_app;
  std::vector<std::uint8_t> bytes;
  std::size_t at = 0;
};

struct RawTlsScript {
  std::vector<std::uint8_t> psk;
  std::uint16_t suite = 0x008C;
  std::array<std::uint8_t, 32> server_random{};
  // The first flight; empty: one record holding ServerHello (server_random,
  // suite) and ServerHelloDone.
  std::vector<RawRecord> first_flight;
  int change_cipher_specs = 1;
  RawFinish finish = RawFinish::finished;
  // Every write after the handshake goes out in pieces of this many bytes,
  // each its own TCP segment (0: whole).
  std::size_t piece = 0;
  std::vector<RawStep> steps;
};

struct RawTlsObservation {
  std::vector<std::string> problems;  // what the host got wrong
  bool finished_verified = false;     // the host's Finished was right
  std::vector<std::uint8_t> received; // the host's application data, opened
  bool done = false;                  // the script ran to its end
  std::size_t records_after = 0;      // records the host sent after the script
  bool host_closed = false;           // the host ended its sending side
};

class RawTlsSim {
public:
  RawTlsSim(boost::asio::any_io_executor executor, RawTlsScript script);
  ~RawTlsSim();
  RawTlsSim(const RawTlsSim&) = delete;
  RawTlsSim& operator=(const RawTlsSim&) = delete;

  std::uint16_t listen();
  const RawTlsObservation& observation() const;

  struct State;

private:
  std::shared_ptr<State> state_;
};

}  // namespace phone_sim
