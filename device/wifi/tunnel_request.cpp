/*
 * Builds a JSON request around the base64 of a shared secret, sends it sealed and reads a TCP port
 * out of the sealed reply. One nonce, taken from the client's encrypted counter, serves both
 * directions under different keys: client_key seals and server_key opens. The counter moves on
 * only after the reply has opened, so calls on one client must not overlap, or two requests would
 * be sealed with the same nonce.
 */
#include "device/wifi/tunnel_request.h"

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace device::wifi {
namespace {

constexpr std::string_view request_head = R"({"request":{"_0":{"createListener":{"key":")";
constexpr std::string_view request_tail = R"(","transportProtocolType":"tcp"}}}})";

// The value down a path of object members, or nullptr.
const nlohmann::json* walk(const nlohmann::json& value, std::initializer_list<const char*> path) {
  // The result points into `value`, which must outlive it. An empty path gives `value` itself.
  const nlohmann::json* at = &value;
  for (const char* key : path) {
    // The reply may have any shape: an array, text or null partway down ends the walk here.
    if (!at->is_object()) return nullptr;
    const auto found = at->find(key);
    if (found == at->end()) return nullptr;
    at = &*found;
  }
  return at;
}

}  // namespace

tethrix::SecretBytes tunnel_request_text(std::span<const std::uint8_t> shared_secret) {
  // The key's text is wiped with the buffer; no std::string holds it.
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Each started group of three bytes takes four characters: 32 bytes give (32 + 2) / 3 * 4 = 44,
  // an empty secret gives 0. The buffer is sized exactly, so the loops below must write neither
  // more nor less than this.
  const std::size_t encoded = (shared_secret.size() + 2) / 3 * 4;
  tethrix::SecretBytes text(request_head.size() + encoded + request_tail.size());
  std::span<std::uint8_t> out = text.mutable_bytes();
  std::size_t p = 0;
  for (const char c : request_head) out[p++] = static_cast<std::uint8_t>(c);
  for (std::size_t i = 0; i < shared_secret.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, shared_secret.size() - i);
    // The first byte sits at the top of 24 bits and bytes past the end count as zero. A lone last
    // byte 0xFF makes the group 0xFF0000, whose two upper sextets are 63 and 48, and the output is
    // "/w==".
    std::uint32_t group = std::uint32_t{shared_secret[i]} << 16;
    if (n > 1) group |= std::uint32_t{shared_secret[i + 1]} << 8;
    if (n > 2) group |= shared_secret[i + 2];
    out[p++] = static_cast<std::uint8_t>(alphabet[(group >> 18) & 63]);
    out[p++] = static_cast<std::uint8_t>(alphabet[(group >> 12) & 63]);
    out[p++] = n > 1 ? static_cast<std::uint8_t>(alphabet[(group >> 6) & 63]) : std::uint8_t{'='};
    out[p++] = n > 2 ? static_cast<std::uint8_t>(alphabet[group & 63]) : std::uint8_t{'='};
    group = 0;
  }
  for (const char c : request_tail) out[p++] = static_cast<std::uint8_t>(c);
  return text;
}

PairingResult<std::uint16_t> tunnel_port_from_reply(std::span<const std::uint8_t> opened) {
  // The last argument turns exceptions off, so malformed text comes back as a discarded value.
  const nlohmann::json reply = nlohmann::json::parse(opened.begin(), opened.end(), nullptr, false);
  if (reply.is_discarded()) return std::unexpected(pairing_protocol("the phone's encrypted reply is unreadable"));
  const nlohmann::json* port = walk(reply, {"response", "_1", "createListener", "port"});
  // A non-negative whole number only: texts, reals and negatives are no port.
  if (!port || !port->is_number_unsigned() || port->get<std::uint64_t>() < 1 || port->get<std::uint64_t>() > 65535) {
    return std::unexpected(pairing_protocol("the phone named no tunnel port"));
  }
  // The range was checked at 64 bits, so the cast loses nothing: 65537 was refused above, not cut
  // down to 1.
  return static_cast<std::uint16_t>(port->get<std::uint64_t>());
}

boost::asio::awaitable<PairingResult<std::uint16_t>> send_tunnel_request(tethrix::RemotePairingClient& client,
                                                                         const SessionKeys& keys) {
  const tethrix::ChachaNonce nonce = tethrix::counter_nonce(client.encrypted_counter());
  const tethrix::SecretBytes request = tunnel_request_text(keys.shared_secret.bytes());
  auto sealed = tethrix::seal_chacha(keys.client_key.bytes(), nonce, request.bytes());
  if (!sealed) co_return std::unexpected(pairing_protocol("cannot seal a request"));
  auto sent = co_await client.socket().send_encrypted(std::move(*sealed), client.sequence_number());
  if (!sent) co_return std::unexpected(PairingFailure(pairing_failure::Library{.error = std::move(sent).error()}));
  // Counted once the send succeeds, before the reply is read, so a bad reply does not undo it.
  client.count_sent();

  auto reply = co_await client.socket().receive_json();
  if (!reply) co_return std::unexpected(PairingFailure(pairing_failure::Library{.error = std::move(reply).error()}));
  const nlohmann::json* sealed_text = walk(*reply, {"message", "streamEncrypted", "_0"});
  std::optional<std::vector<std::uint8_t>> bytes;
  // A missing member or one that is not text leaves `bytes` unset, and both end in the same error.
  if (sealed_text && sealed_text->is_string()) bytes = base::base64_decode(sealed_text->get_ref<const std::string&>());
  if (!bytes) co_return std::unexpected(pairing_protocol("the phone's reply is not encrypted"));
  auto opened = tethrix::open_chacha(keys.server_key.bytes(), nonce, *bytes);
  if (!opened) co_return std::unexpected(pairing_protocol("the phone's encrypted reply does not authenticate"));
  client.count_encrypted();
  const tethrix::SecretBytes plain(std::move(*opened));
  co_return tunnel_port_from_reply(plain.bytes());
}

boost::asio::awaitable<DeviceResult<std::uint16_t>> request_tunnel(tethrix::RemotePairingClient& client,
                                                                   const SessionKeys& keys) {
  auto port = co_await send_tunnel_request(client, keys);
  if (!port) co_return std::unexpected(pairing_rejection_error(std::move(port).error()));
  co_return *port;
}

}  // namespace device::wifi
