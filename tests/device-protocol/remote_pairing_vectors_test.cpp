// Our SRP, HKDF, seals, signatures and a whole pair set-up against vectors
// written by independent libraries (make_remote_pairing_vectors.py).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>

#include "base/text.h"
#include "device-protocol/remote_pairing/pair_setup.h"
#include "device-protocol/remote_pairing/srp.h"
#include "tests/device-protocol/async_helpers.h"
#include "tests/device-protocol/memory_stream.h"
#include "tests/support/matchers.h"

namespace tethrix {
namespace {

using test_support::HasValue;

const nlohmann::json& vectors() {
  static const nlohmann::json loaded = [] {
    std::ifstream in(PLINKORA_FIXTURES "/device-protocol/remote_pairing_vectors.json");
    return nlohmann::json::parse(in);
  }();
  return loaded;
}

std::vector<std::uint8_t> hex(const nlohmann::json& text) { return *base::hex_decode(text.get<std::string>()); }
std::string hex_of(std::span<const std::uint8_t> bytes) { return base::hex_lower(bytes); }

TEST(RemotePairingVectors, SrpMatchesTheIndependentSides) {
  for (const auto& c : vectors()["srp"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const auto session = srp_client_session(hex(c["a"]), hex(c["salt"]), hex(c["B"]), "Pair-Setup", "318524");
    ASSERT_THAT(session, HasValue());
    EXPECT_EQ(hex_of(session->public_a), c["A"]);
    EXPECT_EQ(hex_of(session->session_key.bytes()), c["K"]);
    EXPECT_EQ(hex_of(session->proof), c["M1"]);
    EXPECT_EQ(hex_of(session->expected_phone_proof.bytes()), c["M2"]);
  }
}

TEST(RemotePairingVectors, SrpRefusesAPublicNumberThatFixesTheKey) {
  const auto& c = vectors()["srp"][0];
  const std::vector<std::uint8_t> zero(384, 0);
  // N itself: B mod N is 0.
  const std::vector<std::uint8_t> n = *base::hex_decode(
      "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
      "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
      "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
      "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
      "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
      "15728E5A8AAAC42DAD33170D04507A33A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7"
      "ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864D87602733EC86A64521F2B18177B200C"
      "BBE117577A615D6C770988C0BAD946E208E24FA074E5AB3143DB5BFCE0FD108E4B82D120A93AD2CAFFFFFFFFFFFFFFFF");
  for (const auto& b : {zero, n}) {
    const auto session = srp_client_session(hex(c["a"]), hex(c["salt"]), b, "Pair-Setup", "318524");
    ASSERT_FALSE(session);
    ASSERT_NE(session.error().payload<RemotePairingError>(), nullptr);
    EXPECT_EQ(session.error().payload<RemotePairingError>()->kind, RemotePairingError::Kind::SrpAuthFailed);
  }
}

TEST(RemotePairingVectors, HkdfSealsAndSignaturesMatch) {
  const auto& h = vectors()["hkdf"];
  for (const auto& c : h["cases"]) {
    SCOPED_TRACE(c["info"].get<std::string>());
    const auto key = hkdf_sha512(hex(h["secret"]), c["salt"].get<std::string>(), c["info"].get<std::string>(), 32);
    ASSERT_THAT(key, HasValue());
    EXPECT_EQ(hex_of(key->bytes()), c["key"]);
  }
  const auto streams = derive_pairing_stream_keys(hex(h["secret"]));
  ASSERT_THAT(streams, HasValue());
  EXPECT_EQ(hex_of(streams->client_to_phone.bytes()), h["cases"][3]["key"]);
  EXPECT_EQ(hex_of(streams->phone_to_client.bytes()), h["cases"][4]["key"]);

  for (const auto& c : vectors()["seals"]) {
    SCOPED_TRACE(c["nonce"].get<std::string>());
    const std::string label = c["nonce"];
    const auto sealed = seal_chacha(hex(c["key"]), label, hex(c["plaintext"]));
    ASSERT_THAT(sealed, HasValue());
    EXPECT_EQ(hex_of(*sealed), c["sealed"]);
    const auto opened = open_chacha(hex(c["key"]), label, *sealed);
    ASSERT_THAT(opened, HasValue());
    EXPECT_EQ(*opened, hex(c["plaintext"]));
    auto altered = *sealed;
    altered.back() ^= 1;
    EXPECT_FALSE(open_chacha(hex(c["key"]), label, altered));
    EXPECT_FALSE(open_chacha(hex(c["key"]), label, std::span(*sealed).first(15)));
  }

  const auto& s = vectors()["signature"];
  const auto pair = Ed25519KeyPair::from_seed(hex(s["seed"]));
  ASSERT_THAT(pair, HasValue());
  EXPECT_EQ(hex_of(pair->public_key()), s["public_key"]);
  const auto signature = pair->sign(hex(s["message"]));
  ASSERT_THAT(signature, HasValue());
  EXPECT_EQ(hex_of(*signature), s["signature"]);
  EXPECT_TRUE(verify_ed25519(pair->public_key(), hex(s["message"]), *signature));
  auto other = hex(s["message"]);
  other[0] ^= 1;
  EXPECT_FALSE(verify_ed25519(pair->public_key(), other, *signature));
}

TEST(RemotePairingVectors, WholeTranscriptMatchesByteForByte) {
  const auto& t = vectors()["transcript"];
  boost::asio::io_context io;
  auto state = std::make_shared<test::MemoryStreamState>();
  for (const auto& message : t["phone"]) {
    const auto frame = test::pairing_frame(message.get<std::string>());
    state->to_read.insert(state->to_read.end(), frame.begin(), frame.end());
  }
  RemotePairingClient client(std::make_unique<RemotePairingSocket>(std::make_unique<test::MemoryStream>(state), "host"),
                             t["host_name"]);
  PairingIdentity identity{.identifier = t["host_identifier"]};
  auto randoms = std::make_shared<std::deque<std::vector<std::uint8_t>>>();
  for (const auto& r : t["randoms"]) randoms->push_back(hex(r));
  PairSetupSettings settings;
  settings.random = [randoms](std::span<std::uint8_t> out) -> Result<void> {
    EXPECT_FALSE(randoms->empty());
    EXPECT_EQ(randoms->front().size(), out.size());
    std::copy(randoms->front().begin(), randoms->front().end(), out.begin());
    randoms->pop_front();
    return {};
  };

  const auto outcome = test_support::run_until_done(io, pair_setup(client, identity, settings));
  ASSERT_THAT(outcome, HasValue());
  EXPECT_TRUE(randoms->empty());
  const auto sent = test::frame_texts(state->written);
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE("host message " + std::to_string(i));
    EXPECT_EQ(sent[i], t["host"][i].get<std::string>());
  }
  EXPECT_TRUE(outcome->verified());
  ASSERT_TRUE(outcome->phone);
  EXPECT_EQ(outcome->phone->identifier, t["phone_identifier"]);
  EXPECT_EQ(hex_of(outcome->phone->public_key), t["phone_public_key"]);
  EXPECT_EQ(hex_of(identity.key_pair.public_key()), t["host_public_key"]);
  ASSERT_TRUE(identity.phone_alt_irk);
  EXPECT_EQ(hex_of(*identity.phone_alt_irk), t["phone_alt_irk"]);
  ASSERT_TRUE(client.srp_session_key());
  EXPECT_EQ(hex_of(client.srp_session_key()->bytes()), t["session_key"]);
  ASSERT_TRUE(client.stream_keys());
  EXPECT_EQ(hex_of(client.stream_keys()->client_to_phone.bytes()), t["stream_keys"][0]);
  EXPECT_EQ(hex_of(client.stream_keys()->phone_to_client.bytes()), t["stream_keys"][1]);
  ASSERT_TRUE(client.peer_device_info());
  EXPECT_EQ(client.peer_device_info()->model, "iPhone14,2");
  EXPECT_EQ(client.peer_device_info()->name, "Test iPhone");
  EXPECT_EQ(client.sequence_number(), 3u);
}

}  // namespace
}  // namespace tethrix
