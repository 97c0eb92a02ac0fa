/*
 * Builds, sends and takes apart the nested property-list messages of remote pairing. Outgoing
 * bodies are made from the inside out with wrap and go through send_counted, which advances the
 * client's sequence number. Replies are walked key by key with member. Each read takes exactly one
 * message from the socket, and a message without the expected shape becomes an error rather than
 * being skipped.
 */
#include "device-protocol/remote_pairing/client.h"

#include "base/text.h"

namespace tethrix {
namespace {

// One member of a dictionary value; nullptr when the value is not one or
// lacks the key.
const plist::Value* member(const plist::Value* value, std::string_view key) {
  // Accepting null lets calls be nested: if any step of a path is missing, the null passes through
  // to the end and one check covers the whole path. The result points into the value given.
  if (!value) return nullptr;
  const plist::Dictionary* dict = value->as_dict();
  return dict ? dict->find(key) : nullptr;
}

plist::Value wrap(std::string_view key, plist::Value inner) {
  plist::Dictionary dict;
  dict.set(std::string(key), std::move(inner));
  return plist::Value(std::move(dict));
}

boost::asio::awaitable<Result<void>> send_counted(RemotePairingClient& client, plist::Value body) {
  // The number is read before the send and raised only after success, so the first message carries
  // 0, the next 1, and a failed send leaves its number for the next attempt. Sends must not
  // overlap, or two messages would carry the same number.
  CO_TRY_VOID(co_await client.socket().send_plain(std::move(body), client.sequence_number()));
  client.count_sent();
  co_return Result<void>{};
}

plist::Value event_body(std::string_view event, plist::Value payload) {
  return wrap("event", wrap("_0", wrap(event, std::move(payload))));
}

}  // namespace

// The pointer leads into body and is good only while body lives unchanged.
const plist::Value* find_event(const plist::Value& body) { return member(member(&body, "event"), "_0"); }

DeviceLibraryError pairing_rejected(const plist::Value& rejection) {
  // A missing step or a description that is not text leads to an empty text; the error is still
  // PairingRejected.
  const plist::Value* text = member(member(member(&rejection, "wrappedError"), "userInfo"), "NSLocalizedDescription");
  const std::string* description = text ? text->as_string() : nullptr;
  return RemotePairingError{.kind = RemotePairingError::Kind::PairingRejected,
                            .text = description ? *description : std::string()};
}

boost::asio::awaitable<Result<void>> send_pairing_data(RemotePairingClient& client, plist::Dictionary pairing_data) {
  plist::Value body = event_body("pairingData", wrap("_0", plist::Value(std::move(pairing_data))));
  co_return co_await send_counted(client, std::move(body));
}

boost::asio::awaitable<Result<void>> send_pair_verify_failed(RemotePairingClient& client) {
  plist::Value body = event_body("pairVerifyFailed", plist::Value(plist::Dictionary()));
  co_return co_await send_counted(client, std::move(body));
}

boost::asio::awaitable<Result<plist::Value>> read_pairing_data(RemotePairingClient& client) {
  CO_TRY(const plist::Value body, co_await client.socket().receive());
  const plist::Value* event = find_event(body);
  if (!event) co_return std::unexpected(DeviceLibraryError::unexpected_response("missing event._0 in pairing data response"));
  // Data is looked for first, so a message holding both data and a rejection counts as data. The
  // value is copied out because body ends with this coroutine.
  if (const plist::Value* data = member(member(member(event, "pairingData"), "_0"), "data")) co_return *data;
  if (const plist::Value* rejection = member(event, "pairingRejectedWithError")) {
    co_return std::unexpected(pairing_rejected(*rejection));
  }
  co_return std::unexpected(
      DeviceLibraryError::unexpected_response("pairing data response contained neither data nor rejection"));
}

boost::asio::awaitable<Result<plist::Value>> handshake(RemotePairingClient& client) {
  // The protocol revision the phone's current pairing service speaks.
  constexpr int wire_protocol_version = 19;
  plist::Dictionary request;
  request.set("hostOptions", wrap("attemptPairVerify", plist::Value(true)));
  request.set("wireProtocolVersion", plist::Value(wire_protocol_version));
  // Gives {"request":{"_0":{"handshake":{"_0":request}}}}; the answer is nested differently, under
  // "response" and "_1".
  plist::Value body = wrap("request", wrap("_0", wrap("handshake", wrap("_0", plist::Value(std::move(request))))));
  CO_TRY_VOID(co_await send_counted(client, std::move(body)));
  CO_TRY(const plist::Value reply, co_await client.socket().receive());
  // An answer without "handshake" and one whose "handshake" lacks "_0" both fall through to the
  // same error.
  if (const plist::Value* answer = member(member(member(&reply, "response"), "_1"), "handshake")) {
    if (const plist::Value* inner = member(answer, "_0")) co_return *inner;
  }
  co_return std::unexpected(DeviceLibraryError::unexpected_response("missing handshake response in attemptPairVerify"));
}

std::optional<std::vector<std::uint8_t>> decode_base64_value(const plist::Value& value) {
  // Only text is decoded; a data value gives nothing, even though it already holds bytes.
  const std::string* text = value.as_string();
  if (!text) return std::nullopt;
  return base::base64_decode(*text);
}

}  // namespace tethrix
