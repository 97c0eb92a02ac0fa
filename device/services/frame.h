#pragma once
// Framed property lists on an open service connection (SpringBoard, the
// installation proxy and their shims over the tunnel): a 4-byte big-endian
// body length, then the body. Requests go out binary or as tab-indented XML;
// replies are read in either form. Nothing here sets a time limit except
// wait_for_close: callers run the rest inside their named steps.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/clock.h"
#include "core/session.h"
#include "device-protocol/plist_frame.h"
#include "device-protocol/stream.h"
#include "device/error.h"
#include "plist/value.h"

namespace device::services {

using Bytes = std::vector<std::uint8_t>;
using SendReply = core::SetIconStateReply;
using CloseState = core::ReplyEnding;

// A reply body past this is refused before anything of it is read.
inline constexpr std::uint32_t max_reply_body = tethrix::max_plist_frame_body;

enum class FrameForm { binary, xml };

// "cannot encode request: {}" when the value cannot be written, "request
// larger than 4 GiB" when the body does not fit the length.
DeviceResult<Bytes> encode_frame(const plist::Value& value, FrameForm form);

// Writes the whole frame and flushes; a closed connection is Disconnected.
// The caller keeps `stream` alive and to itself until completion.
boost::asio::awaitable<DeviceResult<void>> write_frame(tethrix::ByteStream& stream, Bytes frame);

// One reply body, undecoded. A length past max_reply_body is Protocol "reply
// of {} bytes exceeds the {}-byte limit" and nothing more is read; the
// connection ending early is Disconnected. The body's buffer grows as bytes
// arrive.
boost::asio::awaitable<DeviceResult<Bytes>> read_frame(tethrix::ByteStream& stream);

// "unreadable reply: {}" when the bytes are no property list.
DeviceResult<plist::Value> decode_reply(std::span<const std::uint8_t> body);

// The "Error" entry's text of a reply dictionary, else its "error" entry's:
// the string itself, or another value in its debug form. None when the value
// is no dictionary or has neither entry.
std::optional<std::string> reply_error_text(const plist::Value& reply);

// After a Home Screen write: waits at most `wait` on `clock` for the phone
// to answer or close. Closed when the connection ended (or was reset)
// before a single byte; NoReply when the wait ran out with nothing; Replied
// when anything arrived, with the body and its error text only when a whole
// frame came in time. Fails only on an unusual read error before any byte.
// Reads at most one frame.
boost::asio::awaitable<DeviceResult<SendReply>> wait_for_close(core::Clock& clock, tethrix::ByteStream& stream,
                                                               core::Duration wait);

// A library stream failure as a device error: the socket's own error
// through device_error_from_io, a TLS failure inside a service's session as
// Protocol.
DeviceError stream_error(tethrix::DeviceLibraryError error);

}  // namespace device::services
