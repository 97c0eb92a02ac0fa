// The established stream against the raw-record responder, which seals and
// opens with keys of its own derivation.

#include "device/wifi/tls_psk/stream.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/errc.hpp>

#include "device/wifi/tls_psk/tunnel.h"
#include "tests/device/wifi/tls_psk/tunnel_fixture.h"
#include "tests/sim/tls_psk_raw_sim.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Step = phone_sim::RawStep;
using device::wifi::TlsPskStream;

constexpr const char* integrity = "a tunnel record failed its integrity check";

boost::asio::awaitable<tethrix::Result<Bytes>> read_n(TlsPskStream& stream, std::size_t n, std::size_t chunk) {
  Bytes out;
  Bytes buffer(chunk);
  while (out.size() < n) {
    CO_TRY(const std::size_t got, co_await stream.read_some(std::span<std::uint8_t>(buffer).first(
                                       std::min(chunk, n - out.size()))));
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
  }
  co_return out;
}

boost::asio::awaitable<tethrix::Result<std::size_t>> read_one(TlsPskStream& stream) {
  std::array<std::uint8_t, 64> buffer{};
  co_return co_await stream.read_some(buffer);
}

boost::asio::awaitable<tethrix::Result<std::size_t>> write_bytes(TlsPskStream& stream, Bytes bytes) {
  co_return co_await stream.write_some(bytes);
}

boost::asio::awaitable<tethrix::Result<std::size_t>> write_two(TlsPskStream& stream, Bytes first, Bytes second) {
  const std::array<std::span<const std::uint8_t>, 2> buffers = {std::span<const std::uint8_t>(first),
                                                               std::span<const std::uint8_t>(second)};
  co_return co_await stream.write_vectored(buffers);
}

boost::asio::awaitable<tethrix::Result<void>> flush(TlsPskStream& stream) { co_return co_await stream.flush(); }
boost::asio::awaitable<tethrix::Result<void>> shutdown(TlsPskStream& stream) { co_return co_await stream.shutdown(); }

// One session with the responder, its steps run after the handshake.
struct Session {
  explicit Session(std::vector<Step> steps, std::size_t piece = 0, std::uint16_t suite = 0x008C)
      : sim(io.get_executor(), {.psk = tunnel_test::test_psk(), .suite = suite, .server_random = {},
                                .first_flight = {}, .piece = piece, .steps = std::move(steps)}) {
    const std::uint16_t port = sim.listen();
    auto result = test_support::run_until_done(io, tunnel_test::connect_and_handshake(port, tunnel_test::test_psk()));
    if (!result) {
      ADD_FAILURE() << tunnel_test::failure_text(result.error());
      return;
    }
    stream = std::move(*result);
  }
  boost::asio::io_context io;
  phone_sim::RawTlsSim sim;
  std::unique_ptr<TlsPskStream> stream;
};

std::string outcome(const tethrix::Result<std::size_t>& r) {
  return r ? "read " + std::to_string(*r) : tunnel_test::failure_text(r.error());
}

TEST(TunnelStream, RecordsArriveWholeOrInPiecesAndAreHandedOutInAnySize) {
  const Bytes a = tunnel_test::pattern(5, 1);
  const Bytes b = tunnel_test::pattern(16384, 2);
  const Bytes c = tunnel_test::pattern(300, 3);
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  const struct {
    const char* name;
    std::size_t piece;
    std::size_t chunk;
    std::uint16_t suite;
  } cases[] = {
      {.name = "whole records, large reads", .piece = 0, .chunk = 65536, .suite = 0x008C},
      {.name = "one byte per TCP segment", .piece = 1, .chunk = 65536, .suite = 0x008C},
      {.name = "seven-byte segments and seven-byte reads, SHA-384", .piece = 7, .chunk = 7, .suite = 0x00AF},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Session s({{.kind = Step::Kind::send_app, .bytes = a},
               {.kind = Step::Kind::send_app, .bytes = {}},
               {.kind = Step::Kind::send_app, .bytes = b},
               {.kind = Step::Kind::send_app, .bytes = c}},
              t.piece, t.suite);
    ASSERT_TRUE(s.stream);
    auto got = test_support::run_until_done(s.io, read_n(*s.stream, all.size(), t.chunk));
    ASSERT_TRUE(got) << tunnel_test::failure_text(got.error());
    EXPECT_EQ(*got, all);
  }
}

TEST(TunnelStream, WritesSealOneRecordOfAtMost16384Bytes) {
  const Bytes data = tunnel_test::pattern(20000, 9);
  Session s({{.kind = Step::Kind::expect_app, .at = 20000 + 3}});
  ASSERT_TRUE(s.stream);
  auto first = test_support::run_until_done(s.io, write_bytes(*s.stream, data));
  EXPECT_EQ(outcome(first), "read 16384");
  auto second = test_support::run_until_done(s.io, write_bytes(*s.stream, Bytes(data.begin() + 16384, data.end())));
  EXPECT_EQ(outcome(second), "read 3616");
  EXPECT_EQ(outcome(test_support::run_until_done(s.io, write_bytes(*s.stream, {}))), "read 0");
  auto vectored = test_support::run_until_done(s.io, write_two(*s.stream, {}, {7, 8, 9}));
  EXPECT_EQ(outcome(vectored), "read 3");
  ASSERT_TRUE(test_support::run_until_done(s.io, flush(*s.stream)));
  test_support::run_until(s.io, [&] { return s.sim.observation().done || !s.sim.observation().problems.empty(); });
  ASSERT_TRUE(s.sim.observation().problems.empty()) << s.sim.observation().problems.front();
  Bytes expected = data;
  expected.insert(expected.end(), {7, 8, 9});
  EXPECT_EQ(s.sim.observation().received, expected);

  // Shutting down ends the sending side with no close-notify alert.
  ASSERT_TRUE(test_support::run_until_done(s.io, shutdown(*s.stream)));
  test_support::run_until(s.io, [&] { return s.sim.observation().host_closed; });
  EXPECT_EQ(s.sim.observation().records_after, 0u);
}

// After a bad record, an alert or a record of the wrong type, every later
// read and write fails the same way, even with good records waiting.
TEST(TunnelStream, AFailedRecordFailsTheStreamForGood) {
  const Bytes good = tunnel_test::pattern(40);
  const struct {
    const char* name;
    Step bad;
    std::string failure;
  } cases[] = {
      {.name = "a flipped ciphertext byte", .bad = {.kind = Step::Kind::send_corrupt, .bytes = good, .at = 30},
       .failure = integrity},
      {.name = "a flipped IV byte", .bad = {.kind = Step::Kind::send_corrupt, .bytes = good, .at = 6},
       .failure = integrity},
      {.name = "a fragment of 17 bytes", .bad = {.kind = Step::Kind::send_raw, .bytes = Bytes{23, 3, 3, 0, 17, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
       .failure = "a tunnel record has an invalid length"},
      {.name = "an alert", .bad = {.kind = Step::Kind::send_raw, .bytes = {21, 3, 3, 0, 2, 1, 0}},
       .failure = boost::system::errc::make_error_code(boost::system::errc::connection_aborted).message()},
      {.name = "a handshake record", .bad = {.kind = Step::Kind::send_raw, .bytes = {22, 3, 3, 0, 1, 0}},
       .failure = "the tunnel sent a record of an unexpected type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s({{.kind = Step::Kind::send_app, .bytes = good}, c.bad, {.kind = Step::Kind::send_app, .bytes = good}});
    ASSERT_TRUE(s.stream);
    EXPECT_EQ(outcome(test_support::run_until_done(s.io, read_one(*s.stream))), "read 40");
    EXPECT_EQ(outcome(test_support::run_until_done(s.io, read_one(*s.stream))), c.failure);
    EXPECT_EQ(outcome(test_support::run_until_done(s.io, read_one(*s.stream))), c.failure);
    EXPECT_EQ(outcome(test_support::run_until_done(s.io, write_bytes(*s.stream, {1}))), c.failure);
  }
}

TEST(TunnelStream, AnAlertIsALostConnectionAndIntegrityFailuresAreIoErrors) {
  const auto aborted = tethrix::DeviceLibraryError::socket(
      boost::system::errc::make_error_code(boost::system::errc::connection_aborted));
  EXPECT_EQ(device::wifi::tunnel_device_error(aborted), device::DeviceError::disconnected());
  EXPECT_EQ(device::wifi::tunnel_device_error(tethrix::tunnel_invalid_data(integrity)),
            device::DeviceError::io(integrity));
}

TEST(TunnelStream, TheEndInsideARecordIsTheEndOfTheStream) {
  Session s({{.kind = Step::Kind::send_cut, .bytes = tunnel_test::pattern(100), .at = 50}}, 10);
  ASSERT_TRUE(s.stream);
  auto read = test_support::run_until_done(s.io, read_one(*s.stream));
  ASSERT_FALSE(read);
  ASSERT_NE(read.error().io_error(), nullptr);
  EXPECT_EQ(*read.error().io_error(), boost::asio::error::eof);
  EXPECT_EQ(device::wifi::tunnel_device_error(read.error()), device::DeviceError::disconnected());
}

TEST(TunnelStream, DebugTextShowsNothingOfTheSession) {
  Session s({});
  ASSERT_TRUE(s.stream);
  EXPECT_EQ(s.stream->debug(), "TlsPskStream { .. }");
}

}  // namespace
