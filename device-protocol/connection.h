#pragma once
// DeviceConnection: one open byte stream to one service of one phone, and
// the label under which the program introduces itself there. Property-list
// messages travel on it with send_plist and read_plist; replies are matched
// to requests by order only, so one exchange must finish before the next
// starts.

#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "device-protocol/error.h"
#include "device-protocol/stream.h"
#include "plist/value.h"

namespace tethrix {

class DeviceConnection {
public:
  // A connection without a stream (so that results holding one can be
  // default-made, as Asio's co_spawn needs).
  DeviceConnection() = default;
  DeviceConnection(ByteStreamPtr stream, std::string label) : stream_(std::move(stream)), label_(std::move(label)) {}

  // Null once take_stream() took it out and nothing put it back; every
  // operation on such a connection fails with NoEstablishedConnection.
  ByteStream* stream() const { return stream_.get(); }
  // Takes the stream out, e.g. to wrap it in TLS.
  ByteStreamPtr take_stream() { return std::move(stream_); }
  void put_stream(ByteStreamPtr stream) { stream_ = std::move(stream); }

  const std::string& label() const { return label_; }

private:
  ByteStreamPtr stream_;
  std::string label_;
};

// Writes `message` as one XML frame and flushes. Nothing is written when the
// connection has no stream (NoEstablishedConnection) or the message cannot be
// encoded (Utf8, IntegerOverflow). A failed write is Socket and leaves the
// stream at an unknown position within a message. Sets no time limit; the
// caller keeps `connection` alive and to itself until completion.
boost::asio::awaitable<Result<void>> send_plist(DeviceConnection& connection, plist::Dictionary message);

// Reads one frame. Read failures (the stream ending early included) are
// Socket; a body that is no dictionary is Plist; a reply with an "Error"
// entry comes back as that error and leaves the stream at the next message,
// so the connection stays usable.
boost::asio::awaitable<Result<plist::Dictionary>> read_plist(DeviceConnection& connection);

// read_plist without the "Error" mapping: a failure here is the stream's or
// the frame's, never the phone's answer, so it leaves the connection out of
// step. The caller maps the reply with check_reply_error.
boost::asio::awaitable<Result<plist::Dictionary>> read_plist_unchecked(DeviceConnection& connection);

}  // namespace tethrix
