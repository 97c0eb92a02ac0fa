/*
 * Moves remote-pairing messages as frames over a byte stream, each way through one narrow path.
 * The send functions wrap a body in the numbered envelope, and send_pairing_message encodes and
 * writes it; both readers take a frame's text from read_frame_text and differ only in how they
 * decode it. RemotePairingSocket's methods forward to these free functions, while
 * RecordingPairingSocket wraps another socket and copies what arrives into a shared
 * ReceivedMessages. No lock guards the stream itself, so overlapping operations could mix the
 * bytes of two frames.
 */
#include "device-protocol/remote_pairing/socket.h"

#include <array>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "device-protocol/remote_pairing/frame.h"

namespace tethrix {

// The whole frame is built before the first byte goes out, so an encoding error leaves the stream
// usable. `frame` lives in the coroutine, which keeps its bytes valid while write_all is
// suspended.
boost::asio::awaitable<Result<void>> send_pairing_message(RemotePairingSocket& socket, nlohmann::json value) {
  CO_TRY(const std::vector<std::uint8_t> frame, encode_pairing_frame(value));
  CO_TRY_VOID(co_await write_all(socket.stream(), frame));
  CO_TRY_VOID(co_await socket.stream().flush());
  co_return Result<void>{};
}

namespace {

// Indexing a null or object value with a missing key creates the entry, so message[kind]["_0"]
// builds both levels at once. Kind "plain" with sequence number 3 gives
// {"message":{"plain":{"_0":inner}},"originatedBy":origin,"sequenceNumber":3}.
nlohmann::json envelope(const RemotePairingSocket& socket, const char* kind, nlohmann::json inner,
                        std::uint64_t sequence_number) {
  nlohmann::json message = nlohmann::json::object();
  message[kind]["_0"] = std::move(inner);
  nlohmann::json document = nlohmann::json::object();
  document["message"] = std::move(message);
  document["originatedBy"] = socket.origin();
  document["sequenceNumber"] = sequence_number;
  return document;
}

}  // namespace

boost::asio::awaitable<Result<void>> send_plain_message(RemotePairingSocket& socket, plist::Value body,
                                                        std::uint64_t sequence_number) {
  CO_TRY(nlohmann::json json_body, plist_to_pairing_json(body));
  co_return co_await send_plain_json(socket, std::move(json_body), sequence_number);
}

boost::asio::awaitable<Result<void>> send_plain_json(RemotePairingSocket& socket, nlohmann::json body,
                                                     std::uint64_t sequence_number) {
  nlohmann::json document = envelope(socket, "plain", std::move(body), sequence_number);
  co_return co_await send_pairing_message(socket, std::move(document));
}

boost::asio::awaitable<Result<void>> send_encrypted_message(RemotePairingSocket& socket,
                                                            std::vector<std::uint8_t> sealed,
                                                            std::uint64_t sequence_number) {
  // JSON strings cannot carry raw bytes, hence base64. It turns 3 bytes into 4 characters, so
  // 48,000 sealed bytes take 64,000 characters of the frame's 65,535, with the envelope still to
  // fit.
  nlohmann::json document = envelope(socket, "streamEncrypted", base::base64_encode(sealed), sequence_number);
  co_return co_await send_pairing_message(socket, std::move(document));
}

namespace {

// The one framer: a frame's JSON text.
boost::asio::awaitable<Result<std::vector<std::uint8_t>>> read_frame_text(RemotePairingSocket& socket) {
  std::array<std::uint8_t, pairing_frame_header_size> header{};
  CO_TRY_VOID(co_await read_exact(socket.stream(), header));
  // At most 65,535 bytes: the length field cannot say more.
  std::vector<std::uint8_t> text(pairing_frame_length(header));
  CO_TRY_VOID(co_await read_exact(socket.stream(), text));
  co_return text;
}

}  // namespace

boost::asio::awaitable<Result<plist::Value>> read_pairing_message(RemotePairingSocket& socket) {
  CO_TRY(const std::vector<std::uint8_t> text, co_await read_frame_text(socket));
  co_return decode_pairing_body(text);
}

boost::asio::awaitable<Result<nlohmann::json>> read_pairing_json(RemotePairingSocket& socket) {
  CO_TRY(const std::vector<std::uint8_t> text, co_await read_frame_text(socket));
  co_return decode_pairing_json(text);
}

// Not a coroutine itself: it returns the awaitable of send_plain_message, which takes over `body`
// but holds this socket by reference. The socket must therefore outlive the wait; the other
// forwarding methods follow the same rule.
boost::asio::awaitable<Result<void>> RemotePairingSocket::send_plain(plist::Value body,
                                                                     std::uint64_t sequence_number) {
  return send_plain_message(*this, std::move(body), sequence_number);
}

boost::asio::awaitable<Result<plist::Value>> RemotePairingSocket::receive() { return read_pairing_message(*this); }

boost::asio::awaitable<Result<nlohmann::json>> RemotePairingSocket::receive_json() {
  return read_pairing_json(*this);
}

boost::asio::awaitable<Result<void>> RemotePairingSocket::send_encrypted(std::vector<std::uint8_t> sealed,
                                                                         std::uint64_t sequence_number) {
  return send_encrypted_message(*this, std::move(sealed), sequence_number);
}

// Once full, the list keeps its earliest messages and ignores newer ones, without telling the
// caller.
void ReceivedMessages::append(plist::Value message) {
  const std::lock_guard lock(mutex_);
  if (messages_.size() < limit_) messages_.push_back(std::move(message));
}

std::vector<plist::Value> ReceivedMessages::take() {
  const std::lock_guard lock(mutex_);
  // Leaving an empty list behind makes the limit count afresh: with a limit of 256, up to 256 more
  // messages fit after each take.
  return std::exchange(messages_, {});
}

boost::asio::awaitable<Result<void>> RecordingPairingSocket::send_plain(plist::Value body,
                                                                        std::uint64_t sequence_number) {
  return inner_->send_plain(std::move(body), sequence_number);
}

boost::asio::awaitable<Result<plist::Value>> RecordingPairingSocket::receive() {
  CO_TRY(plist::Value message, co_await inner_->receive());
  received_->append(message);
  co_return message;
}

boost::asio::awaitable<Result<nlohmann::json>> RecordingPairingSocket::receive_json() {
  CO_TRY(nlohmann::json message, co_await inner_->receive_json());
  // A body holding a null has no property-list form, so it goes unrecorded but still reaches the
  // caller: a gap in the record must not fail the exchange.
  if (auto copy = pairing_json_to_plist(message)) received_->append(std::move(*copy));
  co_return message;
}

boost::asio::awaitable<Result<void>> RecordingPairingSocket::send_encrypted(std::vector<std::uint8_t> sealed,
                                                                            std::uint64_t sequence_number) {
  return inner_->send_encrypted(std::move(sealed), sequence_number);
}

}  // namespace tethrix
