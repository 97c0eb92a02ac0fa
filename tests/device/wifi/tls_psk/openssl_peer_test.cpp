// The handshake and the stream against OpenSSL's own PSK server.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tests/device/wifi/tls_psk/openssl_server.h"
#include "tests/device/wifi/tls_psk/tunnel_fixture.h"

namespace {

using tethrix::TunnelSuite;

// Runs the client handshake and the stream against a real s_server process, one process per
// connection. Each test starts the server with a hex key and a suite list, connects to the port it
// reports, and then compares what the server printed with what was sent, or what the stream read
// with what was typed into the server. The coroutine helpers are run to completion on a local
// io_context. Without the openssl program at build time each test here is skipped.
std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Digits only: s_server reads commands from lines that start with letters.
std::string digits(std::size_t n, unsigned seed) {
  std::string out(n, '0');
  // The i / 97 term shifts the digits by one every 97 places, so the text repeats after 970
  // characters instead of 10. With seed 1 it starts 1, 8, 5. A distance of 16,384 is no multiple
  // of 970, so a lost or swapped full record shows up in a comparison.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('0' + (i * 7 + seed + i / 97) % 10);
  return out;
}

// The text is taken by value so that it lives in the coroutine frame while the span over it is in
// use across suspensions. The flush matters because a finished write may still leave sealed bytes
// waiting in the stream.
boost::asio::awaitable<tethrix::Result<void>> send_all(device::wifi::TlsPskStream& stream, std::string text) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  CO_TRY_VOID(co_await tethrix::write_all(stream, bytes));
  co_return co_await stream.flush();
}

boost::asio::awaitable<tethrix::Result<std::string>> receive(device::wifi::TlsPskStream& stream, std::size_t n) {
  std::string out(n, '\0');
  const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
  // Collects exactly n bytes over as many records as they come in; an earlier end is an error, not
  // a short string.
  CO_TRY_VOID(co_await tethrix::read_exact(stream, bytes));
  co_return out;
}

class OpensslPeer : public testing::Test {
protected:
  void SetUp() override {
#ifndef OPENSSL_PROGRAM
    // A skip in SetUp keeps the test body from running, so the empty path that program() returns
    // in such a build is not used to start a server.
    GTEST_SKIP() << "the openssl program is not installed; scripts/setup installs it";
#endif
  }
  std::string program() const {
#ifdef OPENSSL_PROGRAM
    return OPENSSL_PROGRAM;
#else
    return {};
#endif
  }
};

TEST_F(OpensslPeer, EachSuiteCarriesDataBothWaysAcrossSeveralRecords) {
  const struct {
    const char* ciphers;
    TunnelSuite suite;
  } cases[] = {
      {.ciphers = "PSK-AES256-CBC-SHA384", .suite = TunnelSuite::psk_aes256_cbc_sha384},
      {.ciphers = "PSK-AES128-CBC-SHA", .suite = TunnelSuite::psk_aes128_cbc_sha},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ciphers);
    const auto psk = tunnel_test::test_psk();
    // The server allows only this row's suite, which forces the choice checked below.
    tunnel_test::OpensslServer server(program(), hex(psk), c.ciphers);
    boost::asio::io_context io;
    auto stream = test_support::run_until_done(io, tunnel_test::connect_and_handshake(server.port(), psk));
    // On failure finish() ends the server first, so the message holds its complete log.
    ASSERT_TRUE(stream) << tunnel_test::failure_text(stream.error()) << "\n" << server.finish();
    EXPECT_EQ((*stream)->suite(), c.suite);

    // Three records to the server: 16,384 + 16,384 + 7,232.
    const std::string up = digits(40000, 1);
    auto sent = test_support::run_until_done(io, send_all(**stream, up));
    ASSERT_TRUE(sent) << tunnel_test::failure_text(sent.error());
    EXPECT_TRUE(server.wait_for(up)) << server.output().substr(0, 2000);

    // s_server sends what it reads from its input in records of its own.
    const std::string down = digits(30000, 5);
    server.send(down);
    auto got = test_support::run_until_done(io, receive(**stream, down.size()));
    ASSERT_TRUE(got) << tunnel_test::failure_text(got.error());
    EXPECT_EQ(*got, down);
    (*stream)->close();
  }
}

// Large writes go out as multi-block batches on 0x008C where the CPU has
// them; OpenSSL's server opens them, and the single records after them.
TEST_F(OpensslPeer, LargeWritesArriveWholeAndInOrder) {
  for (const char* ciphers : {"PSK-AES128-CBC-SHA", "PSK-AES256-CBC-SHA384"}) {
    SCOPED_TRACE(ciphers);
    const auto psk = tunnel_test::test_psk();
    tunnel_test::OpensslServer server(program(), hex(psk), ciphers);
    boost::asio::io_context io;
    auto stream = test_support::run_until_done(io, tunnel_test::connect_and_handshake(server.port(), psk));
    ASSERT_TRUE(stream) << tunnel_test::failure_text(stream.error()) << "\n" << server.finish();
    const std::string bulk = digits(13 * 16384 + 100, 2);
    const std::string tail = digits(300, 3);
    // Each part is flushed on its own, so the tail is sealed after the bulk, with the next record
    // number.
    for (const std::string* part : {&bulk, &tail}) {
      auto sent = test_support::run_until_done(io, send_all(**stream, *part));
      ASSERT_TRUE(sent) << tunnel_test::failure_text(sent.error());
    }
    // Searching for both parts as one string also proves that nothing was lost or put between
    // them.
    EXPECT_TRUE(server.wait_for(bulk + tail)) << server.output().substr(0, 2000);
    (*stream)->close();
  }
}

TEST_F(OpensslPeer, AWrongKeyIsRefusedAtTheFinished) {
  // Both suites are allowed, so the handshake gets past the choice of cipher and the differing
  // keys are the only reason left to fail. That shows when the server cannot open the client's
  // Finished.
  tunnel_test::OpensslServer server(program(), hex(tunnel_test::test_psk(0x11)),
                                    "PSK-AES256-CBC-SHA384:PSK-AES128-CBC-SHA");
  boost::asio::io_context io;
  auto stream = test_support::run_until_done(io, tunnel_test::connect_and_handshake(server.port(),
                                                                                    tunnel_test::test_psk(0x12)));
  ASSERT_FALSE(stream);
  EXPECT_EQ(tunnel_test::failure_text(stream.error()), "the phone refused the tunnel's keys");
}

}  // namespace
