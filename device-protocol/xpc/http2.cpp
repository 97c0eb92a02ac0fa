/*
 * Runs the client side of an HTTP/2 connection over one byte stream, with no background reader.
 * Frames are parsed in read_http2_frame, which hands each to apply; that updates the send windows
 * and receive queues and returns any bytes to answer with, which are written before the frame is
 * returned. Sending shares this path: send_stream_data reads frames itself while a window is too
 * small, so data arriving meanwhile lands in the queues. Received data is collected with
 * take_stream_data, which also frees room under the queued-bytes limit. connect must come first,
 * since a connection without a stream refuses to read or write.
 */
#include "device-protocol/xpc/http2.h"

#include <algorithm>
#include <array>
#include <string>

#include <boost/asio/error.hpp>

#include "base/text.h"

namespace tethrix {
namespace {

namespace asio = boost::asio;

constexpr std::array<std::uint8_t, 24> client_preface = {'P',  'R',  'I', ' ', '*', ' ', 'H',  'T',
                                                         'T',  'P',  '/', '2', '.', '0', '\r', '\n',
                                                         '\r', '\n', 'S', 'M', '\r', '\n', '\r', '\n'};

// GOAWAY debug data is the phone's own text; a frame may carry 16 MiB of it,
// which has no place in an error shown to people or logs.
constexpr std::size_t max_goaway_text = 1024;

// HTTP/2 integers are big-endian, so the high byte goes first, the reverse of the usbmuxd header.
void put_u16(Http2Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_u24(Http2Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_u32(Http2Bytes& out, std::uint32_t v) {
  put_u16(out, static_cast<std::uint16_t>(v >> 16));
  put_u16(out, static_cast<std::uint16_t>(v));
}

std::uint32_t get_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Only the low 24 bits of length are written, so callers must keep the payload below 16 MiB for
// the header to match it.
void put_header(Http2Bytes& out, std::size_t length, Http2FrameType type, std::uint8_t flags, std::uint32_t stream) {
  put_u24(out, static_cast<std::uint32_t>(length));
  out.push_back(static_cast<std::uint8_t>(type));
  out.push_back(flags);
  put_u32(out, stream);
}

DeviceLibraryError xpc_error(XpcError::Kind kind, std::uint32_t number = 0) { return XpcError{kind, number}; }

}  // namespace

std::span<const std::uint8_t> http2_client_preface() { return client_preface; }

Http2Bytes settings_frame_bytes(std::span<const std::pair<Http2Setting, std::uint32_t>> settings, std::uint8_t flags,
                                std::uint32_t stream_id) {
  Http2Bytes out;
  // Each entry takes 6 bytes, a 16-bit id and a 32-bit value, so two settings announce length 12
  // and the frame is 21 bytes long.
  put_header(out, 6 * settings.size(), Http2FrameType::settings, flags, stream_id);
  for (const auto& [id, value] : settings) {
    put_u16(out, static_cast<std::uint16_t>(id));
    put_u32(out, value);
  }
  return out;
}

Http2Bytes window_update_frame_bytes(std::uint32_t increment, std::uint32_t stream_id) {
  Http2Bytes out;
  put_header(out, 4, Http2FrameType::window_update, 0, stream_id);
  put_u32(out, increment);
  return out;
}

Http2Bytes write_http2_frame(const Http2DataFrame& frame) {
  Http2Bytes out;
  out.reserve(http2_frame_header_size + frame.payload.size());
  put_header(out, frame.payload.size(), Http2FrameType::data, frame.flags, frame.stream_id);
  out.insert(out.end(), frame.payload.begin(), frame.payload.end());
  return out;
}

Http2Bytes headers_frame_bytes(std::uint32_t stream_id) {
  Http2Bytes out;
  put_header(out, 0, Http2FrameType::headers, http2_flag_end_headers, stream_id);
  return out;
}

// ---- connection ----

asio::awaitable<Result<Http2Connection>> Http2Connection::connect(ByteStreamPtr stream) {
  Http2Connection connection(std::move(stream));
  // Preface, SETTINGS and WINDOW_UPDATE are joined into one buffer and written together: 24 + 21 +
  // 13 = 58 bytes.
  Http2Bytes opening(client_preface.begin(), client_preface.end());
  const std::array<std::pair<Http2Setting, std::uint32_t>, 2> settings = {{
      {Http2Setting::max_concurrent_streams, http2_client_max_streams},
      {Http2Setting::initial_window_size, http2_client_initial_window},
  }};
  const Http2Bytes settings_frame = settings_frame_bytes(settings, 0, 0);
  opening.insert(opening.end(), settings_frame.begin(), settings_frame.end());
  const Http2Bytes window = window_update_frame_bytes(http2_client_connection_increment, 0);
  opening.insert(opening.end(), window.begin(), window.end());
  CO_TRY_VOID(co_await connection.write_and_flush(std::move(opening)));
  co_return std::move(connection);
}

// Takes the bytes by value so that they live in the coroutine's own frame while the write is
// suspended.
asio::awaitable<Result<void>> Http2Connection::write_and_flush(Http2Bytes bytes) {
  if (!stream_) co_return std::unexpected(DeviceLibraryError(DeviceLibraryErrorKind::NoEstablishedConnection));
  CO_TRY_VOID(co_await write_all(*stream_, bytes));
  CO_TRY_VOID(co_await stream_->flush());
  co_return Result<void>{};
}

asio::awaitable<Result<void>> Http2Connection::open_stream(std::uint32_t stream_id) {
  // Making the queue first means that a stream over the tracking limit is refused before anything
  // is written for it.
  CO_TRY_VOID(receive_queue(stream_id));
  CO_TRY_VOID(co_await write_and_flush(headers_frame_bytes(stream_id)));
  co_return Result<void>{};
}

// Splits the bytes into chunks and sends each once both the connection window and the stream
// window cover it whole; a chunk is never shrunk to fit. For example, 40000 bytes go out as 16384,
// 16384 and 7232. With both windows at 65535, three full chunks leave 16383, so a fourth full
// chunk waits for a WINDOW_UPDATE though just one byte is lacking.
asio::awaitable<Result<void>> Http2Connection::send_stream_data(std::uint32_t stream_id, Http2Bytes bytes) {
  if (!stream_) co_return std::unexpected(DeviceLibraryError(DeviceLibraryErrorKind::NoEstablishedConnection));
  std::size_t offset = 0;
  // The test comes last so that empty input still sends one empty frame.
  do {
    const std::size_t chunk = std::min(http2_max_chunk, bytes.size() - offset);
    const auto needed = static_cast<std::int64_t>(chunk);
    for (;;) {
      CO_TRY(std::int64_t* window, send_window(stream_id));
      if (connection_send_window_ >= needed && *window >= needed) break;
      // The returned frame can be dropped because its effect is already applied: DATA is queued
      // and window changes are recorded. A refused frame or a closed peer ends the send here,
      // possibly after earlier chunks were written.
      CO_TRY_VOID(co_await read_http2_frame());
    }
    Http2DataFrame frame;
    frame.stream_id = stream_id;
    frame.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                         bytes.begin() + static_cast<std::ptrdiff_t>(offset + chunk));
    const Http2Bytes encoded = write_http2_frame(frame);
    CO_TRY_VOID(co_await write_all(*stream_, encoded));
    // The window may have moved while reading; look it up again.
    CO_TRY(std::int64_t* window, send_window(stream_id));
    // Both windows are charged only after the write succeeds, and by payload size alone, since
    // flow control does not count the 9 header bytes.
    connection_send_window_ -= needed;
    *window -= needed;
    offset += chunk;
  } while (offset < bytes.size());
  CO_TRY_VOID(co_await stream_->flush());
  co_return Result<void>{};
}

// Adds one read's worth of bytes, at most 16384, to the buffer. The caller must have checked
// stream_. Compacting moves the data, so pointers into buffer_ do not survive this call.
asio::awaitable<Result<void>> Http2Connection::fill_buffer() {
  // Compact once the parsed part dominates, so the buffer stays one frame.
  if (read_offset_ > 0 && read_offset_ >= buffer_.size() / 2) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(read_offset_));
    read_offset_ = 0;
  }
  std::array<std::uint8_t, http2_max_chunk> chunk;
  auto n = co_await stream_->read_some(chunk);
  const auto closed = [] { return DeviceLibraryError::unexpected_response("HTTP/2 connection closed by peer"); };
  if (!n) {
    const boost::system::error_code* io = n.error().io_error();
    // End of file and a read of zero bytes get the same error, so callers see one kind of closing;
    // other failures pass through unchanged.
    if (io && *io == asio::error::eof) co_return std::unexpected(closed());
    co_return std::unexpected(std::move(n).error());
  }
  if (*n == 0) co_return std::unexpected(closed());
  buffer_.insert(buffer_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
  co_return Result<void>{};
}

asio::awaitable<Result<Http2Frame>> Http2Connection::read_http2_frame() {
  if (!stream_) co_return std::unexpected(DeviceLibraryError(DeviceLibraryErrorKind::NoEstablishedConnection));
  // Reads until the header and its whole payload are buffered. The length is parsed afresh on each
  // pass because filling may move the buffer. One read can bring several frames; the surplus stays
  // for the next call, which may then need no read.
  for (;;) {
    const std::size_t buffered = buffer_.size() - read_offset_;
    if (buffered >= http2_frame_header_size) {
      const std::uint8_t* h = buffer_.data() + read_offset_;
      const std::size_t length = (std::size_t{h[0]} << 16) | (std::size_t{h[1]} << 8) | h[2];
      if (buffered >= http2_frame_header_size + length) break;
    }
    CO_TRY_VOID(co_await fill_buffer());
  }
  const std::uint8_t* h = buffer_.data() + read_offset_;
  const std::size_t length = (std::size_t{h[0]} << 16) | (std::size_t{h[1]} << 8) | h[2];
  Http2Frame frame;
  frame.type = h[3];
  frame.flags = h[4];
  frame.stream_id = get_u32(h + 5);
  frame.payload.assign(h + http2_frame_header_size, h + http2_frame_header_size + length);
  // The frame owns a copy of its payload, so the buffered bytes can be marked as parsed before the
  // frame is applied.
  read_offset_ += http2_frame_header_size + length;
  CO_TRY(Http2Bytes answer, apply(frame));
  if (!answer.empty()) CO_TRY_VOID(co_await write_and_flush(std::move(answer)));
  co_return std::move(frame);
}

Result<Http2Bytes> Http2Connection::apply(const Http2Frame& frame) {
  using T = Http2FrameType;
  switch (frame.type) {
    case static_cast<std::uint8_t>(T::data): return apply_data(frame);
    // HEADERS frames change no state here; their payload is left unread and stays in the frame
    // given to the caller.
    case static_cast<std::uint8_t>(T::headers): return Http2Bytes{};
    case static_cast<std::uint8_t>(T::settings): return apply_settings(frame);
    case static_cast<std::uint8_t>(T::window_update): TRY_VOID(apply_window_update(frame)); return Http2Bytes{};
    case static_cast<std::uint8_t>(T::rst_stream): return std::unexpected(xpc_error(XpcError::Kind::HttpStreamReset));
    case static_cast<std::uint8_t>(T::goaway): {
      XpcError e{XpcError::Kind::HttpGoAway};
      // The debug text follows 8 fixed bytes, the last stream id and the error code. A payload of
      // exactly 8 bytes gives an empty text, a shorter one the marker.
      if (frame.payload.size() < 8) {
        e.text = "<MISSING>";
      } else {
        const std::size_t size = std::min(frame.payload.size() - 8, max_goaway_text);
        e.text = base::lossy_utf8(base::as_text(std::span(frame.payload).subspan(8, size)));
      }
      return std::unexpected(DeviceLibraryError(std::move(e)));
    }
    default: return std::unexpected(xpc_error(XpcError::Kind::UnknownFrame, frame.type));
  }
}

Result<Http2Bytes> Http2Connection::apply_data(const Http2Frame& frame) {
  std::span<const std::uint8_t> data = frame.payload;
  if (frame.flags & http2_flag_padded) {
    // A pad-length byte, the data, then that many padding bytes.
    if (data.empty() || data[0] >= data.size()) {
      return std::unexpected(DeviceLibraryError::unexpected_response("HTTP/2 DATA padding is longer than the frame"));
    }
    data = data.subspan(1, data.size() - 1 - data[0]);
  }
  // Each frame's window is given back at once, read or not, so flow control does not bound memory;
  // this limit does. The subtraction cannot wrap because queued_bytes_ never passes the maximum.
  if (data.size() > http2_max_queued_bytes - queued_bytes_) {
    return std::unexpected(DeviceLibraryError::unexpected_response("HTTP/2 peer sent more data than is read"));
  }
  std::deque<Http2Bytes>* queue = TRY(receive_queue(frame.stream_id));
  // Empty payloads carry nothing to read; queueing them would let a peer grow
  // the queue without counting a byte.
  if (!data.empty()) queue->emplace_back(data.begin(), data.end());
  queued_bytes_ += data.size();
  // An empty frame used no window, and HTTP/2 forbids a WINDOW_UPDATE with increment 0, so there
  // is no answer.
  if (frame.payload.empty()) return Http2Bytes{};
  // Flow control counts the whole payload, padding included; answering every
  // frame at once keeps the client's receive windows full.
  const auto increment = static_cast<std::uint32_t>(frame.payload.size());
  // The payload was charged to the connection and to its stream, so each gets its own update, both
  // in one answer of 26 bytes.
  Http2Bytes answer = window_update_frame_bytes(increment, 0);
  const Http2Bytes on_stream = window_update_frame_bytes(increment, frame.stream_id);
  answer.insert(answer.end(), on_stream.begin(), on_stream.end());
  return answer;
}

Result<Http2Bytes> Http2Connection::apply_settings(const Http2Frame& frame) {
  const std::size_t entries = frame.payload.size() / 6;
  // Ids are checked in a pass of their own, acknowledgements included, so an unknown setting is
  // refused before any window changes.
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint8_t* e = frame.payload.data() + 6 * i;
    const auto id = static_cast<std::uint16_t>((e[0] << 8) | e[1]);
    if (id != static_cast<std::uint16_t>(Http2Setting::max_concurrent_streams) &&
        id != static_cast<std::uint16_t>(Http2Setting::initial_window_size)) {
      return std::unexpected(xpc_error(XpcError::Kind::UnknownHttpSetting, id));
    }
  }
  if (frame.flags & http2_flag_ack) return Http2Bytes{};
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint8_t* e = frame.payload.data() + 6 * i;
    // The low byte is enough here: the pass above let through only ids 3 and 4, whose high byte is
    // zero.
    if (e[1] != static_cast<std::uint8_t>(Http2Setting::initial_window_size)) continue;
    const std::int64_t value = get_u32(e + 2);
    // Open streams move by the difference, which keeps what they have already used. A window at
    // 49151 after one full chunk becomes 1032192 when the initial size goes from 65535 to 1048576.
    // Lowering it to 0 would give -16384, hence the signed type; sending then waits for updates.
    // The connection window is not affected by this setting.
    const std::int64_t delta = value - peer_initial_window_;
    for (auto& [id, window] : send_windows_) window += delta;
    peer_initial_window_ = value;
  }
  return settings_frame_bytes({}, http2_flag_ack, frame.stream_id);
}

Result<void> Http2Connection::apply_window_update(const Http2Frame& frame) {
  if (frame.payload.size() != 4) {
    return std::unexpected(DeviceLibraryError::unexpected_response("HTTP/2 window update frame body was not 4 bytes"));
  }
  const std::int64_t increment = get_u32(frame.payload.data());
  if (frame.stream_id == 0) {
    connection_send_window_ += increment;
  } else {
    // An update may come before the stream's first send; the window is then created at the peer's
    // initial size and raised from there.
    std::int64_t* window = TRY(send_window(frame.stream_id));
    *window += increment;
  }
  return {};
}

// Finds the stream's window or creates it at the peer's current initial size. Known streams are
// looked up before the limit is tested, so they keep working once 256 are tracked. The pointer
// stays good while other streams are added, since map nodes do not move.
Result<std::int64_t*> Http2Connection::send_window(std::uint32_t stream_id) {
  if (auto it = send_windows_.find(stream_id); it != send_windows_.end()) return &it->second;
  if (send_windows_.size() >= http2_max_tracked_streams) {
    return std::unexpected(DeviceLibraryError::unexpected_response("HTTP/2 peer used too many streams"));
  }
  return &send_windows_.emplace(stream_id, peer_initial_window_).first->second;
}

Result<std::deque<Http2Bytes>*> Http2Connection::receive_queue(std::uint32_t stream_id) {
  if (auto it = received_.find(stream_id); it != received_.end()) return &it->second;
  if (received_.size() >= http2_max_tracked_streams) {
    return std::unexpected(DeviceLibraryError::unexpected_response("HTTP/2 peer used too many streams"));
  }
  // Indexing creates an empty queue. Entries are not removed when drained, so a stream counts
  // towards the limit for the connection's life.
  return &received_[stream_id];
}

std::optional<Http2Bytes> Http2Connection::take_stream_data(std::uint32_t stream_id) {
  auto it = received_.find(stream_id);
  if (it == received_.end() || it->second.empty()) return std::nullopt;
  Http2Bytes out = std::move(it->second.front());
  it->second.pop_front();
  // Only the data size was counted when queueing, without padding, so subtracting the same size
  // keeps the total exact.
  queued_bytes_ -= out.size();
  return out;
}

std::optional<std::int64_t> Http2Connection::stream_send_window(std::uint32_t stream_id) const {
  // Looks up without creating, unlike send_window, so asking about a stream does not use up a
  // tracked place.
  auto it = send_windows_.find(stream_id);
  if (it == send_windows_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tethrix
