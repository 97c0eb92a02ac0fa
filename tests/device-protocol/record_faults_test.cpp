// Records and replies that independent peers produce and that once broke
// the session: SHA-1 records from a separate root, a key that does not
// belong to its certificate, a version probe whose reply cannot be framed,
// and a large announced body that never arrives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "device-protocol/lockdown/client.h"
#include "device-protocol/plist_frame.h"
#include "device-protocol/tls/tls_session.h"
#include "device-protocol/socket_stream.h"
#include "device-protocol/stream.h"
#include "plist/codec.h"
#include "tests/device-protocol/lockdown_fixture.h"
#include "tests/sim/sim_crypto.h"
#include "tests/support/matchers.h"

namespace tethrix {
namespace {

namespace asio = boost::asio;
using test_support::HasValue;
using test_support::LockdownTest;
using K = DeviceLibraryErrorKind;

using RecordFaults = LockdownTest;

TEST_F(RecordFaults, Sha1RecordFromASeparateRootStartsASession) {
  const plist::Data record = phone.make_trusted_record(test_support::sim_host_id, test_support::sim_buid, true);
  auto file = parse_raw_pairing_file(record);
  ASSERT_THAT(file, HasValue());
  ASSERT_NE(file->root_certificate, file->host_certificate);
  phone.add_service("com.example.secure", {.ssl = true});
  LockdownClient client = connect();
  ASSERT_THAT(run(client.start_session(*file)), HasValue());
  auto started = run(client.lockdown_start_service("com.example.secure"));
  ASSERT_THAT(started, HasValue());
  auto connection = run(provider().connect(started->port));
  ASSERT_THAT(connection, HasValue());
  EXPECT_THAT(run(start_tls_session(*connection, *file)), HasValue());
}

TEST_F(RecordFaults, KeyOfAnotherCertificateFailsBeforeStartSession) {
  PairingFile file = trust_host();
  const std::string other = phone_sim::private_key_pem(phone_sim::generate_rsa_key());
  file.host_private_key.assign(other.begin(), other.end());
  LockdownClient client = connect();
  auto started = run(client.start_session(file));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), K::Tls);
  EXPECT_THAT(request_names(), testing::Not(testing::Contains("StartSession")));
}

// A phone that answers the first request with the given bytes, then records
// whether anything more arrives before the client closes.
struct RawPhone {
  asio::awaitable<void> serve(asio::local::stream_protocol::socket socket, std::vector<std::uint8_t> answer) {
    std::array<std::uint8_t, 4> header{};
    auto [ec, n] = co_await asio::async_read(socket, asio::buffer(header), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    const std::uint32_t length = std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 |
                                 std::uint32_t{header[2]} << 8 | header[3];
    std::vector<std::uint8_t> body(length);
    (void)co_await asio::async_read(socket, asio::buffer(body), asio::as_tuple(asio::use_awaitable));
    (void)co_await asio::async_write(socket, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
    std::array<std::uint8_t, 1> more{};
    auto [more_ec, got] = co_await asio::async_read(socket, asio::buffer(more), asio::as_tuple(asio::use_awaitable));
    more_after_answer = !more_ec && got > 0;
    done = true;
  }
  bool more_after_answer = false;
  bool done = false;
};

TEST_F(RecordFaults, UnframeableProbeReplyFailsTheSession) {
  const PairingFile file = trust_host();
  asio::local::stream_protocol::socket ours(io), theirs(io);
  asio::local::connect_pair(ours, theirs);
  RawPhone raw;
  // A length past the frame limit, and nothing after it.
  std::vector<std::uint8_t> answer = {0x04, 0x00, 0x00, 0x01};
  asio::co_spawn(io, raw.serve(std::move(theirs), std::move(answer)), asio::detached);
  LockdownClient client(DeviceConnection(make_socket_stream(std::move(ours)), "plinkora"));
  auto started = run(client.start_session(file));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), K::UnexpectedResponse);
  client = LockdownClient();  // closes the stream
  test_support::run_until(io, [&] { return raw.done; });
  EXPECT_FALSE(raw.more_after_answer);
}

TEST_F(RecordFaults, RefusedProbeStillStartsTheSession) {
  const PairingFile file = trust_host();
  phone.set_fault("GetValue", {.kind = phone_sim::LockdownFault::Kind::error_text, .text = "GetProhibited"});
  LockdownClient client = connect();
  EXPECT_THAT(run(client.start_session(file)), HasValue(false));
}

// Records the size of every read buffer it is offered.
class TrickleStream final : public ByteStream {
public:
  explicit TrickleStream(std::size_t bytes) : left_(bytes) {}
  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    largest_offer = std::max(largest_offer, buffer.size());
    if (left_ == 0) co_return std::unexpected(DeviceLibraryError::socket(asio::error::eof));
    const std::size_t n = std::min({buffer.size(), left_, std::size_t{1000}});
    left_ -= n;
    co_return n;
  }
  asio::awaitable<Result<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override { co_return bytes.size(); }
  asio::awaitable<Result<void>> flush() override { co_return Result<void>{}; }
  void close() override {}
  std::size_t largest_offer = 0;

private:
  std::size_t left_;
};

TEST(ReadGrowing, BufferGrowsWithWhatArrives) {
  asio::io_context io;
  TrickleStream stalled(10);
  auto short_body = test_support::run_until_done(io, read_growing(stalled, max_plist_frame_body));
  ASSERT_FALSE(short_body);
  EXPECT_EQ(short_body.error().kind(), K::Socket);
  EXPECT_LE(stalled.largest_offer, 64u * 1024);

  TrickleStream whole(300'000);
  auto body = test_support::run_until_done(io, read_growing(whole, 300'000));
  ASSERT_THAT(body, HasValue());
  EXPECT_EQ(body->size(), 300'000u);
}

}  // namespace
}  // namespace tethrix
