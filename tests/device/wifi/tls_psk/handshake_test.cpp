// Whole handshakes against the raw-record responder for what OpenSSL's
// server never sends.

#include "device/wifi/tls_psk/handshake.h"

#include <gtest/gtest.h>

#include "tests/device/wifi/tls_psk/tunnel_fixture.h"
#include "tests/sim/tls_psk_raw_sim.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using phone_sim::raw_handshake_message;
using phone_sim::raw_server_hello_body;

using tunnel_test::a_random;
using tunnel_test::join;

// Drives the client handshake once for each row of a table of scripted server behaviour and
// reduces the result to one string, either "established" or the failure text. A row sets the
// records of the server's first flight, how many change cipher spec records follow and what stands
// in for the server's Finished. An empty flight leaves the responder to send its usual one. After
// each run the responder's own observations are checked too, so a row fails if either side saw
// something wrong.
const Bytes hello_done = raw_handshake_message(14, {});

TEST(TunnelHandshake, RawResponderTable) {
  // The hand-built ServerHellos and the responder share this random. It goes into the key
  // derivation, so the row with its own flight that still ends "established" needs the same value
  // on both sides.
  const auto random = a_random(0x40);
  const Bytes hello_aes128 = raw_handshake_message(2, raw_server_hello_body(random, 0x008C));
  Bytes short_body = raw_server_hello_body(random, 0x008C);
  // Version (2) and random (32) fill 34 bytes, so the body stops just before the session id
  // length. It is cut before it is wrapped, which leaves the message itself well formed.
  short_body.resize(34);
  const struct {
    const char* name;
    std::vector<phone_sim::RawRecord> flight;
    int change_cipher_specs = 1;
    phone_sim::RawFinish finish = phone_sim::RawFinish::finished;
    std::string outcome;  // "established" or the failure text
  } cases[] = {
      {.name = "the usual flight", .flight = {}, .outcome = "established"},
      {.name = "an alert in the first flight", .flight = {{.type = 21, .payload = {2, 40}}},
       .outcome = "the phone refused the tunnel (TLS alert 40)"},
      {.name = "a one-byte alert in the first flight", .flight = {{.type = 21, .payload = {2}}},
       .outcome = "the phone refused the tunnel (TLS alert 0)"},
      {.name = "a 34-byte ServerHello", .flight = {{.type = 22, .payload = join({raw_handshake_message(2, short_body), hello_done})}},
       .outcome = "short ServerHello"},
      {.name = "suite 0x002C",
       .flight = {{.type = 22, .payload = join({raw_handshake_message(2, raw_server_hello_body(random, 0x002C)), hello_done})}},
       .outcome = "the phone chose a cipher we did not offer"},
      {.name = "ServerHelloDone without ServerHello", .flight = {{.type = 22, .payload = hello_done}},
       .outcome = "the tunnel handshake had no ServerHello"},
      {.name = "a ServerKeyExchange with an identity hint is ignored",
       .flight = {{.type = 22, .payload = hello_aes128},
                  {.type = 22, .payload = raw_handshake_message(12, {0x00, 0x04, 'h', 'i', 'n', 't'})},
                  {.type = 22, .payload = hello_done}},
       .outcome = "established"},
      {.name = "several change cipher spec records", .flight = {}, .change_cipher_specs = 3, .outcome = "established"},
      {.name = "no change cipher spec record", .flight = {}, .change_cipher_specs = 0, .outcome = "established"},
      {.name = "an alert after our Finished", .flight = {}, .finish = phone_sim::RawFinish::alert,
       .outcome = "the phone refused the tunnel's keys"},
      {.name = "application data in place of the Finished", .flight = {},
       .finish = phone_sim::RawFinish::application_data,
       .outcome = "unexpected record during the tunnel handshake"},
      {.name = "a wrong Finished", .flight = {}, .finish = phone_sim::RawFinish::wrong_finished,
       .outcome = "the phone's tunnel Finished does not verify"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    phone_sim::RawTlsSim sim(io.get_executor(), {.psk = tunnel_test::test_psk(), .suite = 0x008C,
                                                 .server_random = random, .first_flight = c.flight,
                                                 .change_cipher_specs = c.change_cipher_specs, .finish = c.finish});
    // The responder must listen before the client starts, as the port is known only from here on.
    const std::uint16_t port = sim.listen();
    auto stream = test_support::run_until_done(io, tunnel_test::connect_and_handshake(port, tunnel_test::test_psk()));
    EXPECT_EQ(stream ? std::string("established") : tunnel_test::failure_text(stream.error()), c.outcome);
    // Rows that break the first flight end before the client sends its Finished, so there is
    // nothing to verify. Rows that change the server's Finished fail later, and there the client's
    // Finished must still have been right.
    if (c.outcome == "established" || c.finish != phone_sim::RawFinish::finished) {
      EXPECT_TRUE(sim.observation().finished_verified);
    }
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(sim.observation().problems.empty()) << sim.observation().problems.front();
  }
}

}  // namespace
