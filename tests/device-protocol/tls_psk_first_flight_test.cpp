// The fixed ClientHello, the PSK premaster and the first-flight reader, fed
// records built by the raw-record responder's own message writer.

#include "device-protocol/tls_psk/first_flight.h"

#include <gtest/gtest.h>

#include "tests/device-protocol/tls_psk_fixture.h"
#include "tests/sim/tls_psk_raw_sim.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using phone_sim::raw_handshake_message;
using phone_sim::raw_server_hello_body;

using tunnel_test::a_random;
using tunnel_test::join;

// ServerHelloDone is handshake type 14 with an empty body, so the whole message is its four header
// bytes.
const Bytes hello_done = raw_handshake_message(14, {});

// The 52 bytes are a 5-byte record header and 47 (0x2F) bytes of handshake. Of those, 4 are the
// message header and 43 (0x2B) the body: version 2, random 32, empty session id 1, suite list 2 +
// 4, compression 2. The suites are offered in the order 0x00AF, 0x008C.
TEST(TunnelHandshake, ClientHelloIsTheFixed52Bytes) {
  const auto random = a_random(0xA0);
  Bytes expected = {0x16, 0x03, 0x03, 0x00, 0x2F, 0x01, 0x00, 0x00, 0x2B, 0x03, 0x03};
  expected.insert(expected.end(), random.begin(), random.end());
  expected.insert(expected.end(), {0x00, 0x00, 0x04, 0x00, 0xAF, 0x00, 0x8C, 0x01, 0x00});
  ASSERT_EQ(expected.size(), 52u);
  EXPECT_EQ(tethrix::client_hello_record(random), expected);
}

// In a plain PSK exchange the other secret is as many zero bytes as the key is long. A 32-byte key
// therefore gives 2 + 32 + 2 + 32 = 68 bytes, with both lengths 0x0020 in big-endian order.
TEST(TunnelHandshake, PremasterIsLengthZerosLengthKey) {
  const Bytes psk = tunnel_test::test_psk();
  const tethrix::SecretBytes premaster = tethrix::psk_premaster(psk);
  Bytes expected = {0x00, 0x20};
  expected.insert(expected.end(), 32, 0);
  expected.insert(expected.end(), {0x00, 0x20});
  expected.insert(expected.end(), psk.begin(), psk.end());
  EXPECT_EQ(Bytes(premaster.bytes().begin(), premaster.bytes().end()), expected);
}

// Edge cases of the reader itself; the records are fed in order and the
// last one's outcome is the case's.
TEST(TunnelHandshake, FirstFlightReaderTable) {
  // In a ServerHello body the session-id length sits at index 34, after 2 version bytes and 32
  // random bytes. The altered copy below changes just that byte and leaves the body's size alone.
  const Bytes server_hello = raw_handshake_message(2, raw_server_hello_body(a_random(1), 0x00AF));
  Bytes with_session_id = raw_server_hello_body(a_random(1), 0x008C);
  with_session_id[34] = 3;  // says 3 session-id bytes, so the suite moves and the body is 2 short
  const struct {
    const char* name;
    std::vector<phone_sim::RawRecord> records;
    std::string outcome;  // "done", "more" or the failure text
  } cases[] = {
      {.name = "a one-byte alert shows 0", .records = {{.type = 21, .payload = {2}}},
       .outcome = "the phone refused the tunnel (TLS alert 0)"},
      {.name = "an empty alert shows 0", .records = {{.type = 21, .payload = {}}},
       .outcome = "the phone refused the tunnel (TLS alert 0)"},
      {.name = "an alert after a hello record", .records = {{.type = 22, .payload = server_hello}, {.type = 21, .payload = {2, 80}}},
       .outcome = "the phone refused the tunnel (TLS alert 80)"},
      {.name = "application data", .records = {{.type = 23, .payload = {1, 2, 3}}},
       .outcome = "unexpected record during the tunnel handshake"},
      {.name = "a session id the body has no room for",
       .records = {{.type = 22, .payload = raw_handshake_message(2, with_session_id)}},
       .outcome = "short ServerHello"},
      {.name = "hello and done in separate records",
       .records = {{.type = 22, .payload = server_hello}, {.type = 22, .payload = hello_done}}, .outcome = "done"},
      {.name = "anything after done in the same record is ignored",
       .records = {{.type = 22, .payload = join({server_hello, hello_done, Bytes{0xFF, 0xFF}})}}, .outcome = "done"},
      {.name = "a message running past its record ends that record",
       .records = {{.type = 22, .payload = join({server_hello, Bytes{14, 0, 0, 9}})}}, .outcome = "more"},
      {.name = "a done cut off in one record does not count",
       .records = {{.type = 22, .payload = join({server_hello, Bytes{12, 0, 0, 8, 1, 2}})},
                   {.type = 22, .payload = Bytes{3, 4, 5, 6, 7, 8}}},
       .outcome = "more"},
      {.name = "the transcript may reach 65,536 bytes",
       .records = {{.type = 22, .payload = Bytes(65536 - 47, 0x00)}}, .outcome = "more"},
      {.name = "one byte more is too long",
       .records = {{.type = 22, .payload = Bytes(65536 - 47 + 1, 0x00)}},
       .outcome = "the phone's tunnel hello is too long"},
  };
  // Its handshake part is 47 bytes and already counts towards the transcript limit, which is why
  // the two limit cases subtract 47: a payload of 65,489 bytes reaches 65,536 exactly and one more
  // fails.
  const Bytes hello_record = tethrix::client_hello_record(a_random(9));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reader wants the ClientHello without its 5-byte record header, and each case gets a new
    // reader so that no transcript carries over.
    tethrix::FirstFlightReader reader(std::span<const std::uint8_t>(hello_record).subspan(5));
    std::string outcome;
    for (const auto& r : c.records) {
      auto taken = reader.take(r.type, r.payload);
      // take has three results: an error ends the flight, true means ServerHelloDone was seen, and
      // false asks for another record. A later record overwrites the earlier outcome, so a case
      // that expects "done" must reach it on its last record.
      outcome = !taken ? tunnel_test::failure_text(taken.error()) : (*taken ? "done" : "more");
      if (!taken) break;
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

// The byte 0xEE after ServerHelloDone is ignored as a message but must still be in the transcript.
// TLS hashes the transcript on both sides for Finished, so a dropped byte would make the two
// hashes differ.
TEST(TunnelHandshake, FirstFlightReaderKeepsTheWholeRecordInTheTranscript) {
  const Bytes hello_record = tethrix::client_hello_record(a_random(9));
  tethrix::FirstFlightReader reader(std::span<const std::uint8_t>(hello_record).subspan(5));
  const Bytes payload = join({raw_handshake_message(2, raw_server_hello_body(a_random(4), 0x008C)), hello_done,
                              Bytes{0xEE}});
  // value_or(false) turns a failure into false, so an error and an unfinished flight both stop the
  // test before hello() is dereferenced.
  ASSERT_TRUE(reader.take(22, payload).value_or(false));
  // Record headers stay out of the transcript: the ClientHello's first 5 bytes are skipped, and
  // the phone's payload was handed over without any.
  EXPECT_EQ(reader.transcript(), join({Bytes(hello_record.begin() + 5, hello_record.end()), payload}));
  EXPECT_EQ(reader.hello()->server_random, a_random(4));
  EXPECT_EQ(reader.hello()->suite, tethrix::TunnelSuite::psk_aes128_cbc_sha);
}

}  // namespace
