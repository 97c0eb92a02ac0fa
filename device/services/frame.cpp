/*
 * Reads and writes property lists as frames, each a big-endian length followed by that many bytes
 * of body. A request goes through encode_frame and write_frame, and its answer through read_frame
 * and decode_reply, after which reply_error_text can pick out an error the peer reported.
 * wait_for_close serves the case where the peer may close instead of answering, and sorts what
 * happens within one deadline into closed, replied or no reply. Announced lengths are checked
 * against max_reply_body before a body is read.
 */
#include "device/services/frame.h"

#include <fmt/format.h>

#include <array>
#include <memory>

#include "core/clock_within.h"
#include "device/library_error.h"
#include "device/value_debug.h"
#include "plist/codec.h"

namespace device::services {
namespace {

namespace asio = boost::asio;

// The bytes 00 00 01 2C give 256 + 44 = 300. Each byte is widened to unsigned before the shift,
// since a byte promoted to int could be shifted into the sign bit.
std::uint32_t big_endian(std::span<const std::uint8_t, tethrix::plist_frame_header_size> header) {
  return (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) | (std::uint32_t{header[2]} << 8) |
         std::uint32_t{header[3]};
}

DeviceError length_refused(std::uint32_t length) {
  return DeviceError::protocol(fmt::format("reply of {} bytes exceeds the {}-byte limit", length, max_reply_body));
}

// Only an error that carries an I/O error can count as a disconnect; any other library error gives
// false.
bool is_disconnect_failure(const tethrix::DeviceLibraryError& error) {
  const auto* io = error.io_error();
  return io && is_disconnect(*io);
}

// The bytes of the length field received so far, shared with the caller so
// that a wait cut short still knows whether anything came.
struct WaitProgress {
  std::size_t received = 0;
};

SendReply replied() { return SendReply{.reply = std::nullopt, .error = std::nullopt, .ending = CloseState::replied}; }

// The first byte decides. Before it, an end of stream means closed and another failure is returned
// as an error; after it, the ending is replied whatever goes wrong, with the body left out if it
// could not be read.
asio::awaitable<DeviceResult<SendReply>> read_after_write(std::shared_ptr<WaitProgress> progress,
                                                          tethrix::ByteStream& stream) {
  std::array<std::uint8_t, tethrix::plist_frame_header_size> header{};
  while (progress->received < header.size()) {
    // A read may bring fewer bytes than asked for: after 1 of 4, the next span covers the
    // remaining 3.
    const std::span<std::uint8_t> rest(header.data() + progress->received, header.size() - progress->received);
    auto n = co_await stream.read_some(rest);
    const bool ended = n ? *n == 0 : is_disconnect_failure(n.error());
    if (ended) {
      co_return progress->received == 0
          ? SendReply{.reply = std::nullopt, .error = std::nullopt, .ending = CloseState::closed}
          : replied();
    }
    if (!n) {
      if (progress->received == 0) co_return std::unexpected(stream_error(std::move(n).error()));
      co_return replied();
    }
    progress->received += *n;
  }
  const std::uint32_t length = big_endian(header);
  // An oversized length still proves that the peer answered, so it is no error here, unlike in
  // read_frame.
  if (length > max_reply_body) co_return replied();
  auto body = co_await tethrix::read_growing(stream, length);
  if (!body) co_return replied();
  SendReply out = replied();
  // The error text is taken before the body is moved out. A body that does not parse is still
  // returned as raw bytes, without an error text.
  if (auto value = plist::parse_plist(*body)) out.error = reply_error_text(*value);
  out.reply = std::move(*body);
  co_return out;
}

}  // namespace

DeviceError stream_error(tethrix::DeviceLibraryError error) {
  if (const auto* io = error.io_error()) return device_error_from_io(*io);
  return device_error_from_library(std::move(error), ErrorContext::ServiceTls);
}

// Encoding can be refused only for XML; framing can refuse either form when the body is too large
// for the length field.
DeviceResult<Bytes> encode_frame(const plist::Value& value, FrameForm form) {
  Bytes body;
  if (form == FrameForm::xml) {
    auto text = plist::write_xml_checked(value);
    if (!text) return std::unexpected(DeviceError::protocol("cannot encode request: " + text.error().message));
    body.assign(text->begin(), text->end());
  } else {
    body = plist::write_binary(value);
  }
  auto frame = tethrix::frame_body(body);
  if (!frame) return std::unexpected(DeviceError::protocol("request larger than 4 GiB"));
  return std::move(*frame);
}

// The frame is taken by value so that its bytes live in the coroutine until the write is done. A
// failed flush fails the whole write.
asio::awaitable<DeviceResult<void>> write_frame(tethrix::ByteStream& stream, Bytes frame) {
  if (auto written = co_await tethrix::write_all(stream, frame); !written) {
    co_return std::unexpected(stream_error(std::move(written).error()));
  }
  if (auto flushed = co_await stream.flush(); !flushed) {
    co_return std::unexpected(stream_error(std::move(flushed).error()));
  }
  co_return DeviceResult<void>{};
}

asio::awaitable<DeviceResult<Bytes>> read_frame(tethrix::ByteStream& stream) {
  std::array<std::uint8_t, tethrix::plist_frame_header_size> header{};
  if (auto got = co_await tethrix::read_exact(stream, header); !got) {
    co_return std::unexpected(stream_error(std::move(got).error()));
  }
  const std::uint32_t length = big_endian(header);
  // The refused body stays unread in the stream, so the next bytes are not the start of a frame
  // and the stream cannot be used for another read_frame.
  if (length > max_reply_body) co_return std::unexpected(length_refused(length));
  auto body = co_await tethrix::read_growing(stream, length);
  if (!body) co_return std::unexpected(stream_error(std::move(body).error()));
  co_return std::move(*body);
}

DeviceResult<plist::Value> decode_reply(std::span<const std::uint8_t> body) {
  auto value = plist::parse_plist(body);
  if (!value) return std::unexpected(DeviceError::protocol("unreadable reply: " + value.error().message));
  return std::move(*value);
}

// "Error" is preferred to "error" when both are present. An entry that is not a string is returned
// in its debug form, and a reply that is not a dictionary has no error text.
std::optional<std::string> reply_error_text(const plist::Value& reply) {
  const plist::Dictionary* dict = reply.as_dict();
  if (!dict) return std::nullopt;
  const plist::Value* entry = dict->find("Error");
  if (!entry) entry = dict->find("error");
  if (!entry) return std::nullopt;
  if (const std::string* text = entry->as_string()) return *text;
  return value_debug(*entry);
}

asio::awaitable<DeviceResult<SendReply>> wait_for_close(core::Clock& clock, tethrix::ByteStream& stream,
                                                        core::Duration wait) {
  auto progress = std::make_shared<WaitProgress>();
  // One deadline for the length and the body alike.
  std::optional<DeviceResult<SendReply>> late;
  // The result is wrapped in an optional so that an empty one can stand for the deadline passing,
  // distinct from a real error. The lambda captures nothing; the shared count is a parameter held
  // by the coroutine.
  auto reading = [](std::shared_ptr<WaitProgress> p,
                    tethrix::ByteStream& s) -> asio::awaitable<std::optional<DeviceResult<SendReply>>> {
    co_return co_await read_after_write(p, s);
  };
  auto out = co_await core::within(clock, wait, reading(progress, stream), late);
  if (out) co_return std::move(*out);
  // The deadline passed. With 0 bytes received there was no reply; with 2 of the 4 length bytes,
  // the peer had begun one and it counts as replied, without a body.
  if (progress->received == 0) {
    co_return SendReply{.reply = std::nullopt, .error = std::nullopt, .ending = CloseState::no_reply};
  }
  co_return replied();
}

}  // namespace device::services
