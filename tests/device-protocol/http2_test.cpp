#include "device-protocol/xpc/http2.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "base/text.h"
#include "tests/support/drive.h"
#include "tests/device-protocol/chunked_stream.h"
#include "tests/support/matchers.h"

namespace tethrix {
namespace {

namespace asio = boost::asio;
using test_support::FailsWith;
using test_support::HasValue;
using test_support::MemoryStream;
using test_support::MemoryStreamLog;
using test_support::run_until_done;
using Bytes = std::vector<std::uint8_t>;

Bytes hex(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  return *base::hex_decode(digits);
}

Bytes frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, const Bytes& payload) {
  Bytes out = {static_cast<std::uint8_t>(payload.size() >> 16), static_cast<std::uint8_t>(payload.size() >> 8),
               static_cast<std::uint8_t>(payload.size()), type, flags, static_cast<std::uint8_t>(stream >> 24),
               static_cast<std::uint8_t>(stream >> 16), static_cast<std::uint8_t>(stream >> 8),
               static_cast<std::uint8_t>(stream)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes window_update(std::uint32_t stream, std::uint32_t increment) {
  return frame(8, 0, stream,
               {static_cast<std::uint8_t>(increment >> 24), static_cast<std::uint8_t>(increment >> 16),
                static_cast<std::uint8_t>(increment >> 8), static_cast<std::uint8_t>(increment)});
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct WrittenFrame {
  std::uint8_t type;
  std::uint8_t flags;
  std::uint32_t stream;
  Bytes payload;
};

std::vector<WrittenFrame> frames_in(const Bytes& bytes) {
  std::vector<WrittenFrame> out;
  std::size_t at = 0;
  while (at + 9 <= bytes.size()) {
    const std::size_t length = (std::size_t{bytes[at]} << 16) | (std::size_t{bytes[at + 1]} << 8) | bytes[at + 2];
    const std::uint32_t stream = (std::uint32_t{bytes[at + 5]} << 24) | (std::uint32_t{bytes[at + 6]} << 16) |
                                 (std::uint32_t{bytes[at + 7]} << 8) | bytes[at + 8];
    out.push_back({bytes[at + 3], bytes[at + 4], stream, Bytes(bytes.begin() + at + 9, bytes.begin() + at + 9 + length)});
    at += 9 + length;
  }
  EXPECT_EQ(at, bytes.size()) << "written bytes end inside a frame";
  return out;
}

// A connection whose peer's bytes are scripted; the opening bytes are
// cleared from the log once connected.
struct Scripted {
  explicit Scripted(std::deque<Bytes> input = {}) {
    auto connected = run(Http2Connection::connect(std::make_unique<MemoryStream>(std::move(input), log)));
    EXPECT_THAT(connected, HasValue());
    connection = std::move(*connected);
    log->written.clear();
    log->flushes = 0;
  }
  template <class T>
  T run(asio::awaitable<T> op) {
    return run_until_done(io, std::move(op));
  }
  Result<Http2Frame> read() { return run(connection.read_http2_frame()); }
  Result<void> send(std::uint32_t stream, Bytes bytes) { return run(connection.send_stream_data(stream, std::move(bytes))); }

  asio::io_context io;
  std::shared_ptr<MemoryStreamLog> log = std::make_shared<MemoryStreamLog>();
  Http2Connection connection;
};

TEST(Http2, ConnectWritesThePrefaceSettingsAndWindowUpdateOnly) {
  Scripted peer;
  auto log = std::make_shared<MemoryStreamLog>();
  auto connected = peer.run(Http2Connection::connect(std::make_unique<MemoryStream>(std::deque<Bytes>{}, log)));
  ASSERT_THAT(connected, HasValue());
  const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  const Bytes expected = concat({Bytes(preface.begin(), preface.end()),
                                 hex("00 00 0C 04 00 00 00 00 00 00 03 00 00 00 64 00 04 00 10 00 00"),
                                 hex("00 00 04 08 00 00 00 00 00 00 0F 00 01")});
  EXPECT_EQ(log->written, expected);
  EXPECT_EQ(log->flushes, 1u);
  EXPECT_EQ(log->reads, 0u);
}

TEST(Http2, Serialisers) {
  EXPECT_EQ(headers_frame_bytes(3), hex("00 00 00 01 04 00 00 00 03"));
  EXPECT_EQ(window_update_frame_bytes(10, 1), hex("00 00 04 08 00 00 00 00 01 00 00 00 0A"));
  EXPECT_EQ(settings_frame_bytes({}, 0x1, 0), hex("00 00 00 04 01 00 00 00 00"));
  Http2DataFrame data;
  data.payload = {0xAA, 0xBB};
  data.flags = 0x1;
  data.stream_id = 7;
  EXPECT_EQ(write_http2_frame(data), hex("00 00 02 00 01 00 00 00 07 AA BB"));
}

TEST(Http2, OpenStreamWritesAnEmptyHeadersFrame) {
  Scripted peer;
  ASSERT_THAT(peer.run(peer.connection.open_stream(3)), HasValue());
  EXPECT_EQ(peer.log->written, hex("00 00 00 01 04 00 00 00 03"));
  EXPECT_EQ(peer.log->flushes, 1u);
}

TEST(Http2, DataIsCutAt16384BytesWithFlagsZero) {
  Scripted peer;
  Bytes bytes(40000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_THAT(peer.send(1, bytes), HasValue());
  const auto frames = frames_in(peer.log->written);
  ASSERT_EQ(frames.size(), 3u);
  Bytes joined;
  const std::size_t sizes[] = {16384, 16384, 7232};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].type, 0);
    EXPECT_EQ(frames[i].flags, 0);
    EXPECT_EQ(frames[i].stream, 1u);
    EXPECT_EQ(frames[i].payload.size(), sizes[i]);
    joined.insert(joined.end(), frames[i].payload.begin(), frames[i].payload.end());
  }
  EXPECT_EQ(joined, bytes);
  EXPECT_EQ(peer.log->flushes, 1u);
  EXPECT_EQ(peer.connection.connection_send_window(), 65535 - 40000);
  EXPECT_EQ(peer.connection.stream_send_window(1), 65535 - 40000);

  peer.log->written.clear();
  ASSERT_THAT(peer.send(1, {}), HasValue());
  EXPECT_EQ(peer.log->written, hex("00 00 00 00 00 00 00 00 01"));
}

TEST(Http2, ShortWindowsWaitForWindowUpdates) {
  // The connection window falls to 100 after 65435 bytes on stream 1; the
  // next 500 bytes (on stream 3, whose own window is full) wait until
  // updates on stream 0 bring it to 500. The PING behind them is never read.
  Scripted peer({concat({window_update(0, 300), window_update(3, 5), window_update(0, 100),
                         frame(6, 0, 0, Bytes(8, 0))})});
  ASSERT_THAT(peer.send(1, Bytes(65435, 1)), HasValue());
  EXPECT_EQ(peer.connection.connection_send_window(), 100);
  peer.log->written.clear();
  ASSERT_THAT(peer.send(3, Bytes(500, 2)), HasValue());
  const auto frames = frames_in(peer.log->written);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload.size(), 500u);
  EXPECT_EQ(peer.connection.connection_send_window(), 0);
  EXPECT_EQ(peer.connection.stream_send_window(3), 65535 + 5 - 500);
  // The PING is still there to read.
  EXPECT_THAT(peer.read(), FailsWith(testing::Eq("unknown http frame type: 6")));
}

TEST(Http2, StreamWindowShortWaitsToo) {
  // The phone lowers the initial window to 100; stream 5 then waits for its
  // own update although the connection window is wide.
  const Bytes lower = frame(4, 0, 0, hex("00 04 00 00 00 64"));
  Scripted peer({concat({lower, window_update(5, 400)})});
  ASSERT_THAT(peer.read(), HasValue());
  peer.log->written.clear();
  ASSERT_THAT(peer.send(5, Bytes(500, 3)), HasValue());
  const auto frames = frames_in(peer.log->written);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].stream, 5u);
  EXPECT_EQ(peer.connection.stream_send_window(5), 0);
}

TEST(Http2, SettingsMoveEveryStreamWindowAndAreAcknowledged) {
  const Bytes raise = frame(4, 0, 0, hex("00 03 00 00 00 0A 00 04 00 20 00 00"));  // 10 streams, 2097152
  const Bytes lower = frame(4, 0, 0, hex("00 04 00 00 10 00"));                    // 4096
  Scripted peer({concat({raise, lower, frame(4, 0x1, 0, {})})});
  ASSERT_THAT(peer.send(1, Bytes(10, 0)), HasValue());
  ASSERT_THAT(peer.send(3, Bytes(20, 0)), HasValue());
  peer.log->written.clear();

  ASSERT_THAT(peer.read(), HasValue());
  EXPECT_EQ(peer.log->written, hex("00 00 00 04 01 00 00 00 00"));
  EXPECT_EQ(peer.connection.stream_send_window(1), 65535 - 10 + (2097152 - 65535));
  EXPECT_EQ(peer.connection.stream_send_window(3), 65535 - 20 + (2097152 - 65535));
  EXPECT_EQ(peer.connection.peer_initial_window(), 2097152);
  EXPECT_EQ(peer.connection.connection_send_window(), 65535 - 30) << "SETTINGS leave the connection window alone";

  ASSERT_THAT(peer.read(), HasValue());
  EXPECT_EQ(peer.connection.stream_send_window(1), 4096 - 10);

  // An acknowledgement is never answered.
  peer.log->written.clear();
  ASSERT_THAT(peer.read(), HasValue());
  EXPECT_TRUE(peer.log->written.empty());
}

TEST(Http2, ReceivedDataIsQueuedAndAnsweredAtOnce) {
  const struct {
    const char* name;
    Bytes input;
    std::uint32_t stream;
    Bytes queued;    // empty: nothing queued
    Bytes written;   // the answer
  } cases[] = {
      {"ten bytes on stream 1", frame(0, 0, 1, Bytes(10, 0x61)), 1, Bytes(10, 0x61),
       concat({hex("00 00 04 08 00 00 00 00 00 00 00 00 0A"), hex("00 00 04 08 00 00 00 00 01 00 00 00 0A")})},
      {"empty frame", frame(0, 0, 1, {}), 1, {}, {}},
      {"end of stream is kept, nothing more", frame(0, 0x1, 1, {0x01}), 1, {0x01},
       concat({window_update(0, 1), window_update(1, 1)})},
      {"a stream never opened", frame(0, 0, 9, {0x02, 0x03}), 9, {0x02, 0x03},
       concat({window_update(0, 2), window_update(9, 2)})},
      {"padding is stripped, the update counts it", frame(0, 0x8, 1, hex("03 61 62 63 00 00 00")), 1, hex("61 62 63"),
       concat({window_update(0, 7), window_update(1, 7)})},
      {"padding only", frame(0, 0x8, 1, hex("02 00 00")), 1, {}, concat({window_update(0, 3), window_update(1, 3)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted peer({c.input});
    ASSERT_THAT(peer.run(peer.connection.open_stream(1)), HasValue());
    peer.log->written.clear();
    peer.log->flushes = 0;
    auto frame = peer.read();
    ASSERT_THAT(frame, HasValue());
    EXPECT_EQ(frame->type, 0);
    EXPECT_EQ(peer.log->written, c.written);
    EXPECT_EQ(peer.log->flushes, c.written.empty() ? 0u : 1u);
    auto queued = peer.connection.take_stream_data(c.stream);
    if (c.queued.empty()) {
      EXPECT_FALSE(queued.has_value());
    } else {
      EXPECT_THAT(queued, testing::Optional(c.queued));
    }
    EXPECT_EQ(peer.connection.queued_bytes(), 0u);
  }
}

TEST(Http2, RefusedFramesAndEndings) {
  const struct {
    const char* name;
    std::deque<Bytes> input;
    std::string text;
  } cases[] = {
      {"setting id 5", {frame(4, 0, 0, hex("00 05 00 00 40 00"))}, "unknown http setting type: 5"},
      {"an unknown id behind a known one", {frame(4, 0, 0, hex("00 04 00 00 00 64 00 02 00 00 00 00"))},
       "unknown http setting type: 2"},
      {"PING", {frame(6, 0, 0, Bytes(8, 0))}, "unknown http frame type: 6"},
      {"PRIORITY", {frame(2, 0, 1, Bytes(5, 0))}, "unknown http frame type: 2"},
      {"PUSH_PROMISE", {frame(5, 0x4, 1, Bytes(4, 0))}, "unknown http frame type: 5"},
      {"type 9", {frame(9, 0, 0, {})}, "unknown http frame type: 9"},
      {"type 255", {frame(255, 0, 0, {})}, "unknown http frame type: 255"},
      {"RST_STREAM", {frame(3, 0, 1, Bytes(4, 0))}, "stream reset"},
      {"GOAWAY of 6 bytes", {frame(7, 0, 0, Bytes(6, 0))}, "go away packet received: <MISSING>"},
      {"GOAWAY with debug data", {frame(7, 0, 0, concat({Bytes(8, 0), {'b', 'y', 'e'}}))},
       "go away packet received: bye"},
      {"GOAWAY with broken UTF-8", {frame(7, 0, 0, concat({Bytes(8, 0), {'a', 0xFF, 'b'}}))},
       "go away packet received: a\xEF\xBF\xBD" "b"},
      {"WINDOW_UPDATE of 3 bytes", {frame(8, 0, 0, {0, 0, 1})},
       "unexpected response from device: HTTP/2 window update frame body was not 4 bytes"},
      {"pad length equal to the payload", {frame(0, 0x8, 1, hex("02 00"))},
       "unexpected response from device: HTTP/2 DATA padding is longer than the frame"},
      {"padded without a pad length", {frame(0, 0x8, 1, {})},
       "unexpected response from device: HTTP/2 DATA padding is longer than the frame"},
      {"closed between frames", {}, "unexpected response from device: HTTP/2 connection closed by peer"},
      {"closed inside a header", {hex("00 00 18 00 00")},
       "unexpected response from device: HTTP/2 connection closed by peer"},
      {"closed inside a payload", {hex("00 00 18 00 00 00 00 00 01 61 62")},
       "unexpected response from device: HTTP/2 connection closed by peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted peer(c.input);
    auto result = peer.read();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.text);
    EXPECT_TRUE(peer.log->written.empty()) << "a refused frame is not answered";
  }
  // The phone's debug text is kept to 1 KiB.
  Scripted chatty({frame(7, 0, 0, concat({Bytes(8, 0), Bytes(5000, 'a')}))});
  auto goaway = chatty.read();
  ASSERT_FALSE(goaway);
  EXPECT_EQ(goaway.error().text(), "go away packet received: " + std::string(1024, 'a'));
  // The kinds behind the texts.
  Scripted reset({frame(3, 0, 1, Bytes(4, 0))});
  auto error = reset.read();
  ASSERT_FALSE(error);
  ASSERT_EQ(error.error().kind(), DeviceLibraryErrorKind::Xpc);
  EXPECT_EQ(error.error().payload<XpcError>()->kind, XpcError::Kind::HttpStreamReset);
}

TEST(Http2, FramesArriveInAnyCutsOfTheStream) {
  const Bytes bytes = concat({frame(1, 0x4, 1, Bytes(3, 0)), frame(0, 0, 1, {'x', 'y', 'z'}), window_update(0, 9)});
  std::deque<Bytes> one_by_one;
  for (auto b : bytes) one_by_one.push_back({b});
  Scripted peer(one_by_one);
  for (int i = 0; i < 3; ++i) ASSERT_THAT(peer.read(), HasValue());
  EXPECT_THAT(peer.connection.take_stream_data(1), testing::Optional(Bytes{'x', 'y', 'z'}));
  EXPECT_EQ(peer.connection.connection_send_window(), 65535 + 9);
}

TEST(Http2, DataNobodyReadsIsCapped) {
  // Five frames of the largest length the header allows, 16 MiB - 1 each;
  // the fifth would pass 64 MiB queued.
  const Bytes big = frame(0, 0, 7, Bytes(0xFFFFFF, 0));
  Scripted peer({big, big, big, big, big});
  for (int i = 0; i < 4; ++i) ASSERT_THAT(peer.read(), HasValue());
  EXPECT_THAT(peer.read(), FailsWith(testing::HasSubstr("more data than is read")));
}

TEST(Http2, StreamsTrackedAreCapped) {
  Bytes updates;
  for (std::uint32_t s = 1; s <= http2_max_tracked_streams + 1; ++s) {
    const Bytes u = window_update(s, 1);
    updates.insert(updates.end(), u.begin(), u.end());
  }
  Scripted peer({updates});
  for (std::size_t i = 0; i < http2_max_tracked_streams; ++i) ASSERT_THAT(peer.read(), HasValue());
  EXPECT_THAT(peer.read(), FailsWith(testing::HasSubstr("too many streams")));
}

}  // namespace
}  // namespace tethrix
