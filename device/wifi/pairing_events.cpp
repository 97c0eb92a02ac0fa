/*
 * Builds, sends and reads the messages that carry a Wi-Fi pairing exchange, and turns its failures
 * into device errors. Outgoing TLV bytes from pairing_message are wrapped as base64 in a
 * dictionary by send_pairing_data_event; read_pairing_data_event undoes this for replies and notes
 * them in the client's trail. The functions share no state except the client passed in, whose
 * handshake comes before the first event. Failures travel as PairingFailure until
 * pairing_rejection_error makes the message a user sees.
 */
#include "device/wifi/pairing_events.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "device/library_error.h"

namespace device::wifi {
namespace {

using nlohmann::json;

// The member `key` of an object, or nullptr.
const json* member(const json* value, std::string_view key) {
  // Null or a non-object gives null, so lookups can be nested without a test at each level. The
  // result points into the parsed document and is valid only as long as that lives.
  if (!value || !value->is_object()) return nullptr;
  const auto found = value->find(key);
  return found == value->end() ? nullptr : &*found;
}

const json* object_member(const json* value, std::string_view key) {
  const json* found = member(value, key);
  return found && found->is_object() ? found : nullptr;
}

// Nested calls build a path from the inside out: wrap("a", wrap("b", x)) gives {a: {b: x}}.
plist::Value wrap(std::string_view key, plist::Value inner) {
  plist::Dictionary dict;
  dict.set(std::string(key), std::move(inner));
  return plist::Value(std::move(dict));
}

PairingFailure library(tethrix::DeviceLibraryError error) {
  return pairing_failure::Library{.error = std::move(error)};
}

}  // namespace

std::string_view pairing_check_name(PairingCheck check) {
  switch (check) {
    case PairingCheck::session_key: return "session key";
    case PairingCheck::proof_present: return "proof present";
    case PairingCheck::proof_decrypts: return "proof decrypts";
    case PairingCheck::proof_format: return "proof format";
    case PairingCheck::identifier: return "identifier";
    case PairingCheck::signature: return "signature";
    case PairingCheck::recorded_key: return "recorded key";
  }
  // Reached only by a value outside the enumerators. Leaving out a default label lets the compiler
  // warn when a new check has no name.
  return "unknown";
}

PairingFailure check_failed(PairingCheck check, std::string message, std::string detail) {
  return pairing_failure::CheckFailed{.detail = std::move(detail), .message = std::move(message), .check = check};
}

PairingFailure pairing_protocol(std::string text) { return pairing_failure::Protocol{.text = std::move(text)}; }

// Taken by value so that the visitor can move texts and library errors out of it. For a failed
// check only the message survives; callers that need the detail or the check must read them before
// converting.
DeviceError pairing_rejection_error(PairingFailure failure) {
  struct Convert {
    DeviceError operator()(pairing_failure::Library& f) const {
      return device_error_from_library(std::move(f.error), ErrorContext::WifiPairing);
    }
    DeviceError operator()(pairing_failure::Rejected&) const {
      return DeviceError::wifi_not_trusted(
          "the phone no longer accepts this computer's Wi-Fi key (it may have been erased or reset, or its trusted "
          "computers were reset)");
    }
    // Kept apart from Rejected because the answer may come from another device. It becomes an
    // identity error, not the statement that the phone has dropped this computer.
    DeviceError operator()(pairing_failure::RejectedUnverified&) const {
      return DeviceError::wifi_identity(
          "it answered that this computer's Wi-Fi key is not accepted, but before proving it is your iPhone, so that "
          "answer is unverified");
    }
    DeviceError operator()(pairing_failure::CheckFailed& f) const { return DeviceError::wifi_identity(f.message); }
    DeviceError operator()(pairing_failure::Protocol& f) const { return DeviceError::protocol(std::move(f.text)); }
  };
  return std::visit(Convert{}, failure);
}

boost::asio::awaitable<PairingResult<void>> pairing_handshake(tethrix::RemotePairingClient& client) {
  // The protocol revision the phone's current pairing service speaks.
  constexpr int wire_protocol_version = 19;
  plist::Dictionary request;
  request.set("hostOptions", wrap("attemptPairVerify", plist::Value(true)));
  request.set("wireProtocolVersion", plist::Value(wire_protocol_version));
  // The request's members end up under request, _0, handshake, _0.
  plist::Value body = wrap("request", wrap("_0", wrap("handshake", wrap("_0", plist::Value(std::move(request))))));
  auto sent = co_await client.socket().send_plain(std::move(body), client.sequence_number());
  if (!sent) co_return std::unexpected(library(std::move(sent).error()));
  // Counted only after a successful send; the message itself used the sequence number from before
  // this call.
  client.count_sent();
  auto reply = co_await client.socket().receive_json();
  if (!reply) co_return std::unexpected(library(std::move(reply).error()));
  // Only the presence of response, _1, handshake is tested. Its content is not read, so no value
  // in it can fail the handshake.
  if (!member(object_member(object_member(&*reply, "response"), "_1"), "handshake")) {
    co_return std::unexpected(pairing_protocol("the phone did not answer the pairing handshake"));
  }
  co_return PairingResult<void>{};
}

std::vector<std::uint8_t> pairing_message(tethrix::Tlv8Type first_type, std::span<const std::uint8_t> first,
                                          tethrix::Tlv8Type second_type, std::span<const std::uint8_t> second) {
  // An item holds at most 255 value bytes.
  constexpr std::size_t piece = 255;
  std::vector<tethrix::Tlv8Item> items;
  // A longer value is spread over several items of the same type: 300 bytes become one of 255 and
  // one of 45.
  tethrix::append_tlv8_split(items, first_type, first, piece);
  tethrix::append_tlv8_split(items, second_type, second, piece);
  return tethrix::encode_tlv8(items);
}

boost::asio::awaitable<PairingResult<void>> send_pairing_data_event(tethrix::RemotePairingClient& client,
                                                                    std::vector<std::uint8_t> payload,
                                                                    bool start_new_session) {
  plist::Dictionary data;
  data.set("data", plist::Value(base::base64_encode(payload)));
  data.set("kind", plist::Value(std::string("verifyManualPairing")));
  data.set("startNewSession", plist::Value(start_new_session));
  auto sent = co_await tethrix::send_pairing_data(client, std::move(data));
  if (!sent) co_return std::unexpected(library(std::move(sent).error()));
  co_return PairingResult<void>{};
}

boost::asio::awaitable<PairingResult<std::vector<tethrix::Tlv8Item>>> read_pairing_data_event(
    tethrix::RemotePairingClient& client, std::string label, bool verified) {
  auto message = co_await client.socket().receive_json();
  if (!message) co_return std::unexpected(library(std::move(message).error()));
  const json* event = object_member(object_member(&*message, "event"), "_0");
  if (!event) co_return std::unexpected(pairing_protocol("the phone sent no pairing event"));
  // Looked for before the data, since a rejection need not carry any. It is noted in the trail
  // first, and `verified` then decides which of the two rejections the caller gets.
  if (member(event, "pairingRejectedWithError")) {
    client.add_trail_line(label + " rejection event");
    if (verified) co_return std::unexpected(PairingFailure(pairing_failure::Rejected{}));
    co_return std::unexpected(PairingFailure(pairing_failure::RejectedUnverified{}));
  }
  const json* data = member(object_member(object_member(event, "pairingData"), "_0"), "data");
  // The type is tested before get_ref, which throws on a value that is not a string. A missing
  // member, another type and bad base64 all end in the same "no data" failure.
  const auto bytes = data && data->is_string() ? base::base64_decode(data->get_ref<const std::string&>())
                                               : std::nullopt;
  if (!bytes) co_return std::unexpected(pairing_protocol("the phone's pairing event has no data"));
  auto items = tethrix::decode_tlv8_joined(*bytes);
  if (!items) co_return std::unexpected(pairing_protocol(std::move(items).error()));
  // Added only once the bytes have decoded, for example as "M2 [items]", so a malformed event
  // leaves no line here.
  client.add_trail_line(label + " [" + tethrix::describe_tlv8(*items) + "]");
  co_return std::move(*items);
}

// The send's result is dropped because the caller already has the rejection to report, and a
// failed notice would not change it.
boost::asio::awaitable<void> abandon_pair_verify(tethrix::RemotePairingClient& client) {
  (void)co_await tethrix::send_pair_verify_failed(client);
}

std::string join_pairing_trail(std::span<const std::string> trail) {
  // Tells an exchange that got no message apart from a blank text; otherwise the lines are joined
  // in order, as in "M2 [...], proof [...], M4 [...]".
  if (trail.empty()) return "no pairing message";
  return fmt::format("{}", fmt::join(trail, ", "));
}

}  // namespace device::wifi
