#pragma once
// The small HTTP/2 client that RemoteXPC rides on: the preface, a fixed
// SETTINGS frame, a connection window update, empty HEADERS frames that open
// streams, DATA frames that carry XPC bytes, and a frame reader that keeps
// both sides' flow-control windows and answers the phone's SETTINGS. There is
// no header compression and no request semantics: a stream is just bytes.
// Hand-made rather than a general library because the phone expects these
// exact bytes and refusals (a PING or an unknown setting ends the exchange).
//
// Frames are a 9-byte big-endian header (24-bit length, 8-bit type, 8-bit
// flags, 32-bit stream id taken whole) and the payload.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "device-protocol/error.h"
#include "device-protocol/stream.h"

namespace tethrix {

using Http2Bytes = std::vector<std::uint8_t>;

enum class Http2FrameType : std::uint8_t {
  data = 0,
  headers = 1,
  priority = 2,
  rst_stream = 3,
  settings = 4,
  push_promise = 5,
  ping = 6,
  goaway = 7,
  window_update = 8,
};

// The only two settings either side speaks here.
enum class Http2Setting : std::uint16_t {
  max_concurrent_streams = 3,
  initial_window_size = 4,
};

inline constexpr std::size_t http2_frame_header_size = 9;
inline constexpr std::uint8_t http2_flag_end_stream = 0x1;
inline constexpr std::uint8_t http2_flag_ack = 0x1;
inline constexpr std::uint8_t http2_flag_end_headers = 0x4;
inline constexpr std::uint8_t http2_flag_padded = 0x8;
// The largest DATA payload sent and the largest single read: the protocol's
// default maximum frame size, which neither side raises.
inline constexpr std::size_t http2_max_chunk = 16384;
// The protocol's starting windows, before any SETTINGS or WINDOW_UPDATE.
inline constexpr std::int64_t http2_default_window = 65535;
// What the client announces: 100 concurrent streams and a 1 MiB stream
// receive window, and the connection receive window raised to match
// (65535 + 983041 = 1048576).
inline constexpr std::uint32_t http2_client_max_streams = 100;
inline constexpr std::uint32_t http2_client_initial_window = 0x100000;
inline constexpr std::uint32_t http2_client_connection_increment = 0xF0001;

// Bounds on what the phone can make the client hold: bytes received and not
// yet read by anyone (data on streams nobody reads counts), and the number of
// streams with a receive queue, and with a send window, each.
inline constexpr std::size_t http2_max_queued_bytes = 64u << 20;
inline constexpr std::size_t http2_max_tracked_streams = 256;

struct Http2Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream_id = 0;
  Http2Bytes payload;
};

// A DATA frame to send.
struct Http2DataFrame {
  Http2Bytes payload;
  std::uint8_t flags = 0;
  std::uint32_t stream_id = 0;
};

// The 24-byte client connection preface.
std::span<const std::uint8_t> http2_client_preface();
// Header (length 6 per entry, type 4, flags, stream id) and the entries in
// the given order, each a 16-bit id and a 32-bit value.
Http2Bytes settings_frame_bytes(std::span<const std::pair<Http2Setting, std::uint32_t>> settings, std::uint8_t flags,
                                std::uint32_t stream_id);
// 00 00 04 08 00, the stream id, the increment.
Http2Bytes window_update_frame_bytes(std::uint32_t increment, std::uint32_t stream_id);
// Header (payload length, type 0, flags, stream id) then the payload.
Http2Bytes write_http2_frame(const Http2DataFrame& frame);
// The empty HEADERS frame that opens a stream: 00 00 00 01 04 then the id.
Http2Bytes headers_frame_bytes(std::uint32_t stream_id);

// One HTTP/2 connection on an exclusively owned byte stream. One task drives
// it; reading happens only inside the calls below. After any failure the
// connection is not to be used again. Dropping it closes the stream.
class Http2Connection {
public:
  // A connection without a stream (so results holding one can be
  // default-made); every operation fails with NoEstablishedConnection.
  Http2Connection() = default;
  Http2Connection(Http2Connection&&) = default;
  Http2Connection& operator=(Http2Connection&&) = default;

  // Writes and flushes the preface, SETTINGS (100 streams, 1 MiB window) and
  // the connection WINDOW_UPDATE; reads nothing. Socket on a write failure.
  static boost::asio::awaitable<Result<Http2Connection>> connect(ByteStreamPtr stream);

  // Creates the stream's (empty) receive queue and writes the opening
  // HEADERS frame. The stream stays open for the life of the connection.
  boost::asio::awaitable<Result<void>> open_stream(std::uint32_t stream_id);
  // Sends `bytes` as DATA frames of at most 16384 bytes (one empty frame for
  // no bytes), reading frames while either send window is short of the next
  // chunk, then flushes.
  boost::asio::awaitable<Result<void>> send_stream_data(std::uint32_t stream_id, Http2Bytes bytes);
  // Reads the next frame, applies it and returns it as received. Refuses
  // RST_STREAM (HttpStreamReset), GOAWAY (HttpGoAway), SETTINGS ids other
  // than 3 and 4 (UnknownHttpSetting), PRIORITY, PUSH_PROMISE, PING and
  // types from 9 up (UnknownFrame), a WINDOW_UPDATE body that is not 4 bytes
  // and a PADDED DATA frame whose pad length is not below its payload
  // (UnexpectedResponse); the stream ending is UnexpectedResponse "HTTP/2
  // connection closed by peer".
  boost::asio::awaitable<Result<Http2Frame>> read_http2_frame();

  // The oldest queued DATA payload of the stream (padding removed), or
  // nullopt when none is queued.
  std::optional<Http2Bytes> take_stream_data(std::uint32_t stream_id);

  std::int64_t connection_send_window() const { return connection_send_window_; }
  // The stream's send window, or nullopt before its first use.
  std::optional<std::int64_t> stream_send_window(std::uint32_t stream_id) const;
  std::int64_t peer_initial_window() const { return peer_initial_window_; }
  std::size_t queued_bytes() const { return queued_bytes_; }

private:
  explicit Http2Connection(ByteStreamPtr stream) : stream_(std::move(stream)) {}

  boost::asio::awaitable<Result<void>> write_and_flush(Http2Bytes bytes);
  boost::asio::awaitable<Result<void>> fill_buffer();
  // The effect of one complete frame; the bytes to answer with, if any.
  Result<Http2Bytes> apply(const Http2Frame& frame);
  Result<Http2Bytes> apply_data(const Http2Frame& frame);
  Result<Http2Bytes> apply_settings(const Http2Frame& frame);
  Result<void> apply_window_update(const Http2Frame& frame);
  Result<std::int64_t*> send_window(std::uint32_t stream_id);
  Result<std::deque<Http2Bytes>*> receive_queue(std::uint32_t stream_id);

  ByteStreamPtr stream_;
  // Bytes read but not yet parsed: buffer_[read_offset_..].
  Http2Bytes buffer_;
  std::size_t read_offset_ = 0;
  std::map<std::uint32_t, std::deque<Http2Bytes>> received_;
  std::map<std::uint32_t, std::int64_t> send_windows_;
  std::int64_t connection_send_window_ = http2_default_window;
  std::int64_t peer_initial_window_ = http2_default_window;
  std::size_t queued_bytes_ = 0;
};

}  // namespace tethrix
