// The tunnel request against a scripted phone that opens and seals the
// encrypted stream with the simulator's ChaCha20-Poly1305.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "device/wifi/tunnel_request.h"
#include "tests/device/wifi/pairing_peer.h"

namespace device::wifi {
namespace {

using namespace device::wifi::test;

// Gives reproducible bytes, each 5 above the one before modulo 256: 0x30, 0x35, 0x3a and so on.
Bytes seeded(std::uint8_t first, std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + 5 * i);
  return out;
}

// ChaCha20-Poly1305 with a whole 12-byte nonce, on OpenSSL directly.
std::optional<Bytes> chacha(bool seal, const Bytes& key, std::uint64_t counter, const Bytes& input) {
  std::array<std::uint8_t, 12> nonce{};
  // The counter fills the first eight bytes, lowest byte first, and the last four stay zero:
  // counter 2 gives 02 followed by eleven zero bytes.
  for (int i = 0; i < 8; ++i) nonce[i] = static_cast<std::uint8_t>(counter >> (8 * i));
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // The last 16 bytes of sealed input are the tag. Without this check a shorter input would make
  // the unsigned subtraction below wrap around.
  if (!seal && input.size() < 16) return std::nullopt;
  const std::size_t body = seal ? input.size() : input.size() - 16;
  Bytes out(body + (seal ? 16 : 0));
  int n = 0;
  EVP_CipherInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data(), seal ? 1 : 0);
  EVP_CipherUpdate(ctx.get(), out.data(), &n, input.data(), static_cast<int>(body));
  // When opening, the tag has to be set before the final call, because that call compares it and
  // fails on a mismatch. The cast only satisfies the signature; OpenSSL reads the tag and does not
  // change it.
  if (!seal) EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, const_cast<std::uint8_t*>(input.data() + body));
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + n, &n) != 1) return std::nullopt;
  // The tag exists only after the final call; it goes behind the ciphertext, so 32 bytes of input
  // become 48.
  if (seal) EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, out.data() + body);
  return out;
}

Bytes to_bytes(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

SessionKeys keys() { return *session_keys_from_secret(tethrix::SecretBytes(seeded(0x30, 32))); }

// Takes the text as it is, so a case can put something other than valid base64 where the sealed
// block belongs.
json encrypted(const std::string& text) {
  return {{"message", {{"streamEncrypted", {{"_0", text}}}}}, {"originatedBy", "device"}, {"sequenceNumber", 0}};
}

json sealed_reply(const Bytes& key, std::uint64_t counter, const std::string& plain) {
  return encrypted(base::base64_encode(*chacha(true, key, counter, Bytes(plain.begin(), plain.end()))));
}

// `port` is pasted in unquoted, which lets a case pass a fraction, a negative number or a quoted
// string as the JSON value.
std::string port_reply(const std::string& port) {
  return R"({"response":{"_1":{"createListener":{"devicePublicKey":"x","port":)" + port + "}}}}";
}

TEST(TunnelRequest, SendsTheKeySealedAndReadsThePort) {
  const SessionKeys k = keys();
  const Bytes client = to_bytes(k.client_key.bytes()), server = to_bytes(k.server_key.bytes());
  std::string opened_request;
  PairingPeer peer({[&](const json& d) {
    // Opens the request with the client key and counter 2, and answers with the server key and the
    // same counter. If the request does not open, opened_request stays empty and the comparison
    // below fails.
    const auto sealed = base::base64_decode(d["message"]["streamEncrypted"]["_0"].get<std::string>());
    const auto plain = chacha(false, client, 2, *sealed);
    if (plain) opened_request.assign(plain->begin(), plain->end());
    return whole(sealed_reply(server, 2, port_reply("58783")));
  }});
  // Three sent messages and two encrypted exchanges are counted in advance, so the request must
  // carry sequence number 3 and be sealed with counter 2. Starting away from zero shows that the
  // client's running counts are used.
  peer.client->count_sent();  // as after the handshake, M1 and M3
  peer.client->count_sent();
  peer.client->count_sent();
  peer.client->count_encrypted();
  peer.client->count_encrypted();
  const auto port = peer.run(request_tunnel(*peer.client, k));
  ASSERT_TRUE(port.has_value()) << port.error().text();
  EXPECT_EQ(*port, 58783);
  // The key sent is the base64 form of the same 32-byte secret from which keys() derives the
  // session keys.
  EXPECT_EQ(opened_request, R"({"request":{"_0":{"createListener":{"key":")" +
                                base::base64_encode(seeded(0x30, 32)) + R"(","transportProtocolType":"tcp"}}}})");
  EXPECT_EQ(peer.received[0]["originatedBy"], "host");
  EXPECT_EQ(peer.received[0]["sequenceNumber"], 3);
  EXPECT_EQ(peer.client->sequence_number(), 4u);
  // The counter rises by one for the whole exchange, not once per message: request and reply were
  // both sealed with 2.
  EXPECT_EQ(peer.client->encrypted_counter(), 3u);
}

TEST(TunnelRequest, RepliesItRefuses) {
  const SessionKeys k = keys();
  const Bytes client = to_bytes(k.client_key.bytes()), server = to_bytes(k.server_key.bytes());
  const struct {
    const char* name;
    json reply;
    std::string text;  // empty: a port
    // Stays 0 when the reply could not be opened, and is 1 once it authenticated, even if its
    // contents are then refused. Replies that should open are therefore sealed with the server key
    // and counter 0, where a new client starts.
    std::uint64_t counter_after;
  } cases[] = {
      {"a plain answer", whole(json{{"message", {{"plain", {{"_0", json::parse(port_reply("1"))}}}}}}).document,
       "the phone's reply is not encrypted", 0},
      {"bad base64", encrypted("not base64!"), "the phone's reply is not encrypted", 0},
      {"base64 without its padding", encrypted("AAAA" "AAA"), "the phone's reply is not encrypted", 0},
      {"a sealed block shorter than its tag", encrypted(base::base64_encode(Bytes(15))),
       "the phone's encrypted reply does not authenticate", 0},
      {"sealed with the client key", sealed_reply(client, 0, port_reply("58783")),
       "the phone's encrypted reply does not authenticate", 0},
      {"sealed with the next nonce", sealed_reply(server, 1, port_reply("58783")),
       "the phone's encrypted reply does not authenticate", 0},
      {"not JSON", sealed_reply(server, 0, "{port"), "the phone's encrypted reply is unreadable", 1},
      {"port 0", sealed_reply(server, 0, port_reply("0")), "the phone named no tunnel port", 1},
      {"port 65536", sealed_reply(server, 0, port_reply("65536")), "the phone named no tunnel port", 1},
      {"a negative port", sealed_reply(server, 0, port_reply("-1")), "the phone named no tunnel port", 1},
      {"the port as text", sealed_reply(server, 0, port_reply("\"58783\"")), "the phone named no tunnel port", 1},
      {"a fractional port", sealed_reply(server, 0, port_reply("80.5")), "the phone named no tunnel port", 1},
      {"no port", sealed_reply(server, 0, R"({"response":{"_1":{}}})"), "the phone named no tunnel port", 1},
      {"port 1", sealed_reply(server, 0, port_reply("1")), "", 1},
      {"port 65535", sealed_reply(server, 0, port_reply("65535")), "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new peer for each case starts both counts at zero, so one refused reply cannot affect the
    // next case.
    PairingPeer peer({[&](const json&) { return whole(c.reply); }});
    const auto port = peer.run(request_tunnel(*peer.client, k));
    if (c.text.empty()) {
      EXPECT_TRUE(port.has_value());
    } else {
      ASSERT_FALSE(port.has_value());
      EXPECT_EQ(port.error().kind(), DeviceError::Kind::protocol);
      EXPECT_EQ(port.error().detail(), c.text);
    }
    EXPECT_EQ(peer.client->encrypted_counter(), c.counter_after);
    // The request went out whatever the answer was, so the sequence number is 1 in each case,
    // unlike the encrypted counter.
    EXPECT_EQ(peer.client->sequence_number(), 1u);
  }
}

}  // namespace
}  // namespace device::wifi
