// The established stream against the raw-record responder, which seals and
// opens with keys of its own derivation, and against a bare socket where
// what the socket takes at once matters.

#include "device/wifi/tls_psk/stream.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/errc.hpp>

#include "device-protocol/tls_psk/record_cipher.h"
#include "device/wifi/tls_psk/tunnel.h"
#include "tests/device/wifi/tls_psk/tunnel_fixture.h"
#include "tests/sim/tls_psk_raw_sim.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Step = phone_sim::RawStep;
using device::wifi::TlsPskStream;

// Checks how an established stream reads, writes, fails and closes. Most tests build a Session,
// which completes a handshake with the simulated responder and then lets it play a list of steps,
// while the test runs one stream call at a time on the shared io_context. Results are turned into
// short strings, so byte counts and failure texts compare the same way. One test skips the
// handshake and puts the stream directly on a socket with small buffers, then opens the raw bytes
// itself.
constexpr const char* integrity = "a tunnel record failed its integrity check";

boost::asio::awaitable<tethrix::Result<Bytes>> read_n(TlsPskStream& stream, std::size_t n, std::size_t chunk) {
  Bytes out;
  Bytes buffer(chunk);
  // Asks for no more than is still missing, so the last read cannot run past n. The loop relies on
  // the end of the stream arriving as an error, since zero-byte reads would keep it going.
  while (out.size() < n) {
    CO_TRY(const std::size_t got, co_await stream.read_some(std::span<std::uint8_t>(buffer).first(
                                       std::min(chunk, n - out.size()))));
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
  }
  co_return out;
}

// The buffer of 64 bytes is larger than the 40-byte records used with it, so one call can hand out
// such a record whole.
boost::asio::awaitable<tethrix::Result<std::size_t>> read_one(TlsPskStream& stream) {
  std::array<std::uint8_t, 64> buffer{};
  co_return co_await stream.read_some(buffer);
}

// Makes a single write_some call and returns the count it took, which can be less than the size of
// the input. The bytes are owned by the coroutine frame until it ends.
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

// Writes all of `bytes` one write_some at a time, then flushes; the count
// each call took.
boost::asio::awaitable<tethrix::Result<std::vector<std::size_t>>> write_in_calls(TlsPskStream& stream, Bytes bytes) {
  std::vector<std::size_t> taken;
  std::span<const std::uint8_t> rest(bytes);
  while (!rest.empty()) {
    CO_TRY(const std::size_t n, co_await stream.write_some(rest));
    taken.push_back(n);
    rest = rest.subspan(n);
  }
  // The last write can return while sealed bytes still wait in the stream, so they are pushed out
  // before the counts are given back.
  CO_TRY_VOID(co_await stream.flush());
  co_return taken;
}

boost::asio::awaitable<void> read_to_end(boost::asio::ip::tcp::socket& socket, Bytes& out) {
  Bytes buffer(65536);
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(boost::asio::buffer(buffer),
                                                   boost::asio::as_tuple(boost::asio::use_awaitable));
    // Bytes are kept before the error is looked at, so nothing that comes with the final result is
    // lost. The tuple form returns the end of the connection as a value instead of throwing it.
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    if (ec) co_return;
  }
}

// Keys whose server half is the client half, so that the one-record
// function opens what the stream sealed.
tethrix::TunnelKeys mirrored(tethrix::TunnelKeys keys) {
  keys.server_mac = keys.client_mac;
  keys.server_key = keys.client_key;
  return keys;
}

// Opens the records in `raw` one after another from sequence number 1.
tethrix::Result<Bytes> open_records(const tethrix::TunnelKeys& keys, const Bytes& raw) {
  Bytes out;
  // Number 0 under these keys belongs to the Finished record of a handshake, so application data
  // starts at 1.
  std::uint64_t sequence = 1;
  for (std::size_t at = 0; at < raw.size(); ++sequence) {
    // The length is the big-endian pair at offsets 3 and 4 of the five-byte header: 0x01 0x20
    // gives 288. With less than a whole header left, the total size is used instead, which makes
    // the bounds check below fail.
    const std::size_t length = at + 5 <= raw.size() ? std::size_t{raw[at + 3]} << 8 | raw[at + 4] : raw.size();
    if (raw[at] != 23 || at + 5 + length > raw.size()) return std::unexpected(tethrix::tunnel_invalid_data("cut"));
    const Bytes fragment(raw.begin() + static_cast<std::ptrdiff_t>(at + 5),
                         raw.begin() + static_cast<std::ptrdiff_t>(at + 5 + length));
    // The number goes into the MAC, so a record that is missing, repeated or out of order fails
    // here and the whole call returns the error.
    const Bytes content = TRY(tethrix::decrypt_tunnel_record(keys, sequence, 23, fragment));
    out.insert(out.end(), content.begin(), content.end());
    at += 5 + length;
  }
  return out;
}

bool multi_block_here() {
  // This suite needs 72 bytes of key block: two 20-byte MAC keys and two 16-byte AES keys. The
  // keys are used only to ask a sealer whether this CPU has the batch pass; a sealer that cannot
  // be made counts as no.
  const auto keys = tethrix::cut_key_block(tethrix::TunnelSuite::psk_aes128_cbc_sha, tunnel_test::pattern(72));
  auto sealer = tethrix::RecordSealer::create(keys);
  return sealer && sealer->multi_block();
}

// One session with the responder, its steps run after the handshake.
struct Session {
  // Returns with the handshake finished, or with a recorded failure and a null stream. Callers
  // therefore assert on the stream before using it. A piece of 0 sends records whole; other values
  // set the size of the segments the responder writes.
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
  // Declared first because the responder takes its executor during construction, and so that the
  // stream and the responder are destroyed before it.
  boost::asio::io_context io;
  phone_sim::RawTlsSim sim;
  std::unique_ptr<TlsPskStream> stream;
};

// Says "read" for writes as well; the number is simply the count the call returned.
std::string outcome(const tethrix::Result<std::size_t>& r) {
  return r ? "read " + std::to_string(*r) : tunnel_test::failure_text(r.error());
}

TEST(TunnelStream, RecordsArriveWholeOrInPiecesAndAreHandedOutInAnySize) {
  const Bytes a = tunnel_test::pattern(5, 1);
  // The largest plaintext a TLS record may hold, placed between two short records.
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
    // The empty record adds no bytes but still uses up a record number, so the one after it opens
    // only if the stream counts it.
    Session s({{.kind = Step::Kind::send_app, .bytes = a},
               {.kind = Step::Kind::send_app, .bytes = {}},
               {.kind = Step::Kind::send_app, .bytes = b},
               {.kind = Step::Kind::send_app, .bytes = c}},
              t.piece, t.suite);
    ASSERT_TRUE(s.stream);
    // All three records come to 16,689 bytes. With reads of 7 that takes at least 2,385 calls, the
    // last for a single byte, so most of the large record has to be kept between calls.
    auto got = test_support::run_until_done(s.io, read_n(*s.stream, all.size(), t.chunk));
    ASSERT_TRUE(got) << tunnel_test::failure_text(got.error());
    EXPECT_EQ(*got, all);
  }
}

TEST(TunnelStream, WritesSealOneRecordOfAtMost16384Bytes) {
  const Bytes data = tunnel_test::pattern(20000, 9);
  // The step waits for all application bytes together: 20,000 from the first two writes and 3 from
  // the vectored one.
  Session s({{.kind = Step::Kind::expect_app, .at = 20000 + 3}});
  ASSERT_TRUE(s.stream);
  // Offered 20,000 bytes, the call takes 16,384 and leaves the other 3,616 to the caller, who
  // offers them again in the next call.
  auto first = test_support::run_until_done(s.io, write_bytes(*s.stream, data));
  EXPECT_EQ(outcome(first), "read 16384");
  auto second = test_support::run_until_done(s.io, write_bytes(*s.stream, Bytes(data.begin() + 16384, data.end())));
  EXPECT_EQ(outcome(second), "read 3616");
  EXPECT_EQ(outcome(test_support::run_until_done(s.io, write_bytes(*s.stream, {}))), "read 0");
  // The empty first buffer must not end the write; the three bytes behind it are still taken.
  auto vectored = test_support::run_until_done(s.io, write_two(*s.stream, {}, {7, 8, 9}));
  EXPECT_EQ(outcome(vectored), "read 3");
  ASSERT_TRUE(test_support::run_until_done(s.io, flush(*s.stream)));
  // Stopping on a problem as well lets the assertion below report it, instead of waiting for bytes
  // that will not be accepted.
  test_support::run_until(s.io, [&] { return s.sim.observation().done || !s.sim.observation().problems.empty(); });
  ASSERT_TRUE(s.sim.observation().problems.empty()) << s.sim.observation().problems.front();
  Bytes expected = data;
  expected.insert(expected.end(), {7, 8, 9});
  EXPECT_EQ(s.sim.observation().received, expected);

  // Shutting down ends the sending side with no close-notify alert.
  ASSERT_TRUE(test_support::run_until_done(s.io, shutdown(*s.stream)));
  test_support::run_until(s.io, [&] { return s.sim.observation().host_closed; });
  // An alert would be counted here as one more record.
  EXPECT_EQ(s.sim.observation().records_after, 0u);
}

// Four records' worth or more goes out as one multi-block batch, whose
// records the responder opens with the numbers running on into the
// single records after it; 0x00AF has no such pass.
TEST(TunnelStream, LargeWritesGoOutInBatchesThatArriveWholeAndInOrder) {
  constexpr std::size_t r = tethrix::batch_record_plaintext;
  const Bytes data = tunnel_test::pattern(13 * 16384 + 100, 6);
  const Bytes tail = tunnel_test::pattern(300, 7);
  std::vector<std::size_t> single(13, 16384);
  single.push_back(100);
  // The expected counts come from taking the largest batch that fits: eight records, then four,
  // after which too little is left for another batch and two single records follow. Without
  // batches the same 213,092 bytes take 14 calls, 13 full ones and one of 100 bytes.
  const std::vector<std::size_t> batched = {8 * r, 4 * r, 16384, data.size() - 12 * r - 16384};
  for (const std::uint16_t suite : {std::uint16_t{0x008C}, std::uint16_t{0x00AF}}) {
    SCOPED_TRACE(testing::Message() << "suite " << suite);
    Session s({{.kind = Step::Kind::expect_app, .at = data.size() + tail.size()}}, 0, suite);
    ASSERT_TRUE(s.stream);
    auto taken = test_support::run_until_done(s.io, write_in_calls(*s.stream, data));
    ASSERT_TRUE(taken) << tunnel_test::failure_text(taken.error());
    // Batches are expected only for 0x008C on a CPU that has them; in the other cases each call
    // seals one record. The bytes that arrive must be the same either way.
    EXPECT_EQ(*taken, suite == 0x008C && multi_block_here() ? batched : single);
    // The tail opens at the responder only if the stream advanced its number by every record
    // inside the batches, not by one per call.
    EXPECT_EQ(outcome(test_support::run_until_done(s.io, write_bytes(*s.stream, tail))), "read 300");
    ASSERT_TRUE(test_support::run_until_done(s.io, flush(*s.stream)));
    test_support::run_until(s.io, [&] { return s.sim.observation().done || !s.sim.observation().problems.empty(); });
    ASSERT_TRUE(s.sim.observation().problems.empty()) << s.sim.observation().problems.front();
    EXPECT_EQ(s.sim.observation().received, tunnel_test::join({data, tail}));
  }
}

// Small socket buffers and a peer not yet reading: one attempt sends only
// the front of the batch, and the next write sends the rest before its own
// record.
TEST(TunnelStream, ABatchTheSocketTakesInPartIsSentWholeBeforeTheNextRecord) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  acceptor.open(asio::ip::tcp::v4());
  // Set before listening because accepted sockets take their receive buffer from the listening
  // one, and the size has to be in place when the connection is made.
  acceptor.set_option(asio::socket_base::receive_buffer_size(4096));
  acceptor.bind(tunnel_test::loopback(0));
  acceptor.listen();
  asio::ip::tcp::socket client(io);
  client.open(asio::ip::tcp::v4());
  client.set_option(asio::socket_base::send_buffer_size(4096));
  // The blocking connect finishes before accept is called, since the kernel completes connections
  // for a listening socket by itself.
  client.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket peer = acceptor.accept();
  const auto keys = tethrix::cut_key_block(tethrix::TunnelSuite::psk_aes128_cbc_sha, tunnel_test::pattern(72, 5));
  // No handshake takes place here; the stream gets keys cut from a fixed pattern, and the test
  // keeps a copy to open the output.
  TlsPskStream stream(std::move(client), keys);

  const Bytes big = tunnel_test::pattern(9 * 16384, 4);
  // The count returned covers the plaintext of the whole batch, even though the socket has taken
  // only part of the sealed bytes. The stream holds the rest.
  auto first = test_support::run_until_done(io, write_bytes(stream, big));
  ASSERT_TRUE(first) << tunnel_test::failure_text(first.error());
  if (multi_block_here()) {
    EXPECT_EQ(*first, 8 * tethrix::batch_record_plaintext);
  }
  // Guards the premise of the test. Sealed records are longer than their plaintext, so fewer
  // readable bytes than the count means that part of the batch has not yet reached the peer.
  ASSERT_LT(peer.available(), *first) << "the socket took the whole batch at once";

  Bytes raw;
  test_support::Outcome<std::monostate> reader;
  // Reading starts only now, so the peer's buffer stayed full during the first write. It has to
  // run alongside the next write, which cannot finish until the peer makes room.
  test_support::spawn(io, test_support::as_value(read_to_end(peer, raw)), reader);
  const Bytes small = tunnel_test::pattern(50, 8);
  EXPECT_EQ(outcome(test_support::run_until_done(io, write_bytes(stream, small))), "read 50");
  // Ending the sending side gives the reader its end of stream, without which the wait below would
  // not finish.
  ASSERT_TRUE(test_support::run_until_done(io, shutdown(stream)));
  test_support::run_until(io, [&] { return reader.done; });
  auto opened = open_records(mirrored(keys), raw);
  ASSERT_TRUE(opened) << tunnel_test::failure_text(opened.error());
  // Only the part of the large input that the first call took is expected, followed directly by
  // the small record. Had the small record gone out before the rest of the batch, the record
  // framing or the numbers would not match.
  EXPECT_EQ(*opened, tunnel_test::join({Bytes(big.begin(), big.begin() + static_cast<std::ptrdiff_t>(*first)), small}));
}

// After a bad record, an alert or a record of the wrong type, every later
// read and write fails the same way, even with good records waiting.
TEST(TunnelStream, AFailedRecordFailsTheStreamForGood) {
  const Bytes good = tunnel_test::pattern(40);
  const struct {
    const char* name;
    // The flipped bytes fall in different parts of the record: the IV is 16 bytes long, so 6 lies
    // inside it and 30 beyond it. A changed IV byte alters only the first plaintext block, which
    // the MAC has to catch. A fragment of 17 bytes is one more than an IV and not a whole number
    // of cipher blocks. The alert is a close-notify, and even that reads as an aborted connection.
    // The handshake record holds a single byte yet fails for its type, not its length.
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
    // The good record after the bad one is the bait: a stream that carried on would return "read
    // 40" again.
    Session s({{.kind = Step::Kind::send_app, .bytes = good}, c.bad, {.kind = Step::Kind::send_app, .bytes = good}});
    ASSERT_TRUE(s.stream);
    // Data that arrived before the bad record is still handed out; the failure belongs to the next
    // read.
    EXPECT_EQ(outcome(test_support::run_until_done(s.io, read_one(*s.stream))), "read 40");
    EXPECT_EQ(outcome(test_support::run_until_done(s.io, read_one(*s.stream))), c.failure);
    EXPECT_EQ(outcome(test_support::run_until_done(s.io, read_one(*s.stream))), c.failure);
    EXPECT_EQ(outcome(test_support::run_until_done(s.io, write_bytes(*s.stream, {1}))), c.failure);
    // This size is large enough for the batch pass, so both ways of sealing have to refuse once
    // the stream has failed.
    EXPECT_EQ(outcome(test_support::run_until_done(s.io, write_bytes(*s.stream, Bytes(8 * 16384)))), c.failure);
  }
}

TEST(TunnelStream, AnAlertIsALostConnectionAndIntegrityFailuresAreIoErrors) {
  // The same error that the alert row above produces, built by hand to check how it is translated
  // for callers.
  const auto aborted = tethrix::DeviceLibraryError::socket(
      boost::system::errc::make_error_code(boost::system::errc::connection_aborted));
  EXPECT_EQ(device::wifi::tunnel_device_error(aborted), device::DeviceError::disconnected());
  // An integrity failure keeps its text and stays distinct from a disconnect, so the two can be
  // told apart.
  EXPECT_EQ(device::wifi::tunnel_device_error(tethrix::tunnel_invalid_data(integrity)),
            device::DeviceError::io(integrity));
}

TEST(TunnelStream, TheEndInsideARecordIsTheEndOfTheStream) {
  // The responder stops 50 bytes into the record and sends those in pieces of 10, so the stream
  // holds an incomplete record when the end comes.
  Session s({{.kind = Step::Kind::send_cut, .bytes = tunnel_test::pattern(100), .at = 50}}, 10);
  ASSERT_TRUE(s.stream);
  auto read = test_support::run_until_done(s.io, read_one(*s.stream));
  ASSERT_FALSE(read);
  // The pointer is null when the failure is not a socket error, so it is checked before it is
  // followed.
  ASSERT_NE(read.error().io_error(), nullptr);
  // The missing half counts as a plain end, not as a failed integrity check, and none of the
  // partial record is handed out.
  EXPECT_EQ(*read.error().io_error(), boost::asio::error::eof);
  EXPECT_EQ(device::wifi::tunnel_device_error(read.error()), device::DeviceError::disconnected());
}

TEST(TunnelStream, DebugTextShowsNothingOfTheSession) {
  Session s({});
  ASSERT_TRUE(s.stream);
  // The fixed text keeps keys and buffered data out of logs; a field added to it would break this
  // comparison.
  EXPECT_EQ(s.stream->debug(), "TlsPskStream { .. }");
}

}  // namespace
