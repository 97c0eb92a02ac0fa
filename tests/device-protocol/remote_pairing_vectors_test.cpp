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
#include "tests/support/drive.h"
#include "tests/device-protocol/memory_stream.h"
#include "tests/support/matchers.h"

namespace tethrix {
namespace {

using test_support::HasValue;

// Feeds fixed inputs from a JSON fixture to the SRP, HKDF, sealing and signing functions, and
// compares the results with the values stored beside them. The whole-run tests then put pair_setup
// on an in-memory stream: the phone's frames are queued beforehand, the host's random draws are
// replaced by known bytes, and the written frames are read back afterwards. That makes a run
// repeatable, so its messages can be compared exactly. The last test builds its own signed items
// to try each check on the phone's identity. The fixture is parsed once, on the first call, and
// shared by the tests.
const nlohmann::json& vectors() {
  static const nlohmann::json loaded = [] {
    std::ifstream in(PLINKORA_FIXTURES "/device-protocol/remote_pairing_vectors.json");
    return nlohmann::json::parse(in);
  }();
  return loaded;
}

// The fixture must hold valid hex, since the decoded value is taken without a check.
std::vector<std::uint8_t> hex(const nlohmann::json& text) { return *base::hex_decode(text.get<std::string>()); }
// Results are compared as hex text, so a mismatch prints in the same form as the fixture.
std::string hex_of(std::span<const std::uint8_t> bytes) { return base::hex_lower(bytes); }
std::string str(const nlohmann::json& text) { return text.get<std::string>(); }

// The vectors are made with the code the field's clients use; the default
// settings must carry it, or every set-up on a real phone fails at M4.
TEST(RemotePairingVectors, TheDefaultSetupCodeIsTheVectorsOne) {
  EXPECT_EQ(PairSetupSettings{}.setup_code, str(vectors()["password"]));
  // Pins the fixture as well. The line above alone would still pass if the default and the fixture
  // were changed together.
  EXPECT_EQ(str(vectors()["password"]), "000000");
}

TEST(RemotePairingVectors, SrpMatchesTheIndependentSides) {
  for (const auto& c : vectors()["srp"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    // The private number a is passed in rather than drawn, which makes A, the key and both proofs
    // fully determined by the fixture.
    const auto session = srp_client_session(hex(c["a"]), hex(c["salt"]), hex(c["B"]), "Pair-Setup", str(vectors()["password"]));
    ASSERT_THAT(session, HasValue());
    EXPECT_EQ(hex_of(session->public_a), str(c["A"]));
    EXPECT_EQ(hex_of(session->session_key.bytes()), str(c["K"]));
    EXPECT_EQ(hex_of(session->proof), str(c["M1"]));
    // The client works out the phone's proof in advance and later compares the received one with
    // it, so a wrong value here would turn away an honest phone.
    EXPECT_EQ(hex_of(session->expected_phone_proof.bytes()), str(c["M2"]));
  }
}

TEST(RemotePairingVectors, SrpRefusesAPublicNumberThatFixesTheKey) {
  const auto& c = vectors()["srp"][0];
  // 384 bytes is the size of the 3072-bit modulus. Zero and N are different byte strings, but both
  // are 0 modulo N, so a check for zero bytes alone would let the second one through.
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
    const auto session = srp_client_session(hex(c["a"]), hex(c["salt"]), b, "Pair-Setup", str(vectors()["password"]));
    ASSERT_FALSE(session);
    // Checked before the next line reads through the pointer, which is null when the error carries
    // another payload.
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
    EXPECT_EQ(hex_of(key->bytes()), str(c["key"]));
  }
  const auto streams = derive_pairing_stream_keys(hex(h["secret"]));
  ASSERT_THAT(streams, HasValue());
  // Relies on the order of the fixture's cases: the fourth is the key towards the phone and the
  // fifth the key from it. Inserting a case before them shifts both.
  EXPECT_EQ(hex_of(streams->client_to_phone.bytes()), str(h["cases"][3]["key"]));
  EXPECT_EQ(hex_of(streams->phone_to_client.bytes()), str(h["cases"][4]["key"]));

  for (const auto& c : vectors()["seals"]) {
    SCOPED_TRACE(c["nonce"].get<std::string>());
    const std::string label = c["nonce"];
    const auto sealed = seal_chacha(hex(c["key"]), label, hex(c["plaintext"]));
    ASSERT_THAT(sealed, HasValue());
    EXPECT_EQ(hex_of(*sealed), str(c["sealed"]));
    const auto opened = open_chacha(hex(c["key"]), label, *sealed);
    ASSERT_THAT(opened, HasValue());
    EXPECT_EQ(*opened, hex(c["plaintext"]));
    auto altered = *sealed;
    // One changed bit must make opening fail as a whole rather than give back altered plaintext.
    altered.back() ^= 1;
    EXPECT_FALSE(open_chacha(hex(c["key"]), label, altered));
    // Fifteen bytes are fewer than the 16-byte Poly1305 tag, so there is no complete tag to check
    // and the input must be refused by its length.
    EXPECT_FALSE(open_chacha(hex(c["key"]), label, std::span(*sealed).first(15)));
  }

  const auto& s = vectors()["signature"];
  // Ed25519 signatures are deterministic, so a fixed seed and message must give exactly the stored
  // signature and not just one that verifies.
  const auto pair = Ed25519KeyPair::from_seed(hex(s["seed"]));
  ASSERT_THAT(pair, HasValue());
  EXPECT_EQ(hex_of(pair->public_key()), str(s["public_key"]));
  const auto signature = pair->sign(hex(s["message"]));
  ASSERT_THAT(signature, HasValue());
  EXPECT_EQ(hex_of(*signature), str(s["signature"]));
  EXPECT_TRUE(verify_ed25519(pair->public_key(), hex(s["message"]), *signature));
  auto other = hex(s["message"]);
  other[0] ^= 1;
  EXPECT_FALSE(verify_ed25519(pair->public_key(), other, *signature));
}

TEST(RemotePairingVectors, WholeTranscriptMatchesByteForByte) {
  const auto& t = vectors()["transcript"];
  boost::asio::io_context io;
  auto state = std::make_shared<test::MemoryStreamState>();
  // The phone's messages are all queued before the host starts. This works because the host's own
  // bytes are fixed as well, so the stored answers fit whatever it sends.
  for (const auto& message : t["phone"]) {
    const auto frame = test::pairing_frame(message.get<std::string>());
    state->to_read.insert(state->to_read.end(), frame.begin(), frame.end());
  }
  // The stream shares its state with the test, which can therefore read the written bytes while
  // the client still owns the stream.
  RemotePairingClient client(std::make_unique<RemotePairingSocket>(std::make_unique<test::MemoryStream>(state), "host"),
                             str(t["host_name"]));
  PairingIdentity identity{.identifier = str(t["host_identifier"])};
  // Held through a shared pointer, so the function stored in the settings takes from the same
  // queue that the test inspects afterwards, even if that function is copied.
  auto randoms = std::make_shared<std::deque<std::vector<std::uint8_t>>>();
  for (const auto& r : t["randoms"]) randoms->push_back(hex(r));
  PairSetupSettings settings;
  settings.random = [randoms](std::span<std::uint8_t> out) -> Result<void> {
    EXPECT_FALSE(randoms->empty());
    // The size of each draw must match the next stored value, so a draw that was added, dropped or
    // moved to another place shows up here.
    EXPECT_EQ(randoms->front().size(), out.size());
    std::copy(randoms->front().begin(), randoms->front().end(), out.begin());
    randoms->pop_front();
    return {};
  };

  const auto outcome = test_support::run_until_done(io, pair_setup(client, identity, settings));
  ASSERT_THAT(outcome, HasValue());
  // Nothing may be left over: an unused value means the host drew less randomness than the
  // transcript expects.
  EXPECT_TRUE(randoms->empty());
  const auto sent = test::frame_texts(state->written);
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE("host message " + std::to_string(i));
    // Compares the JSON as text, so the order of its keys and its spacing count as well as its
    // values. Index 0 is M1, 1 is M3 and 2 is M5.
    EXPECT_EQ(sent[i], t["host"][i].get<std::string>());
  }
  EXPECT_TRUE(outcome->verified());
  ASSERT_TRUE(outcome->phone);
  EXPECT_EQ(outcome->phone->identifier, str(t["phone_identifier"]));
  EXPECT_EQ(hex_of(outcome->phone->public_key), str(t["phone_public_key"]));
  // The key pair is fixed too, because the bytes it was made from came from the stored draws.
  EXPECT_EQ(hex_of(identity.key_pair.public_key()), str(t["host_public_key"]));
  ASSERT_TRUE(identity.phone_alt_irk);
  EXPECT_EQ(hex_of(*identity.phone_alt_irk), str(t["phone_alt_irk"]));
  ASSERT_TRUE(client.srp_session_key());
  EXPECT_EQ(hex_of(client.srp_session_key()->bytes()), str(t["session_key"]));
  ASSERT_TRUE(client.stream_keys());
  EXPECT_EQ(hex_of(client.stream_keys()->client_to_phone.bytes()), str(t["stream_keys"][0]));
  EXPECT_EQ(hex_of(client.stream_keys()->phone_to_client.bytes()), str(t["stream_keys"][1]));
  ASSERT_TRUE(client.peer_device_info());
  EXPECT_EQ(client.peer_device_info()->model, "iPhone14,2");
  EXPECT_EQ(client.peer_device_info()->name, "Test iPhone");
  EXPECT_EQ(client.sequence_number(), 3u);
}

}  // namespace
}  // namespace tethrix

namespace tethrix {
namespace {

// Wraps TLV8 bytes in the phone's JSON envelope as base64. The test below takes the host's M3
// apart along the same path of keys.
std::string plain_pairing_data(std::span<const std::uint8_t> tlv) {
  return R"({"message":{"plain":{"_0":{"event":{"_0":{"pairingData":{"_0":{"data":")" + base::base64_encode(tlv) +
         R"("}}}}}}},"originatedBy":"device","sequenceNumber":0})";
}

// This A has a leading zero byte in its 384-byte form and so is 383 bytes long without it. The
// host must send the short form but hash the padded one; mixing them up would break the proof for
// the few private numbers that give such an A.
TEST(RemotePairingVectors, AShortAIsSentUnpaddedAndProvedPadded) {
  const auto& c = vectors()["srp"][1];
  // Guards the choice of fixture entry: with a full-length A the rest of the test would show
  // nothing about padding.
  ASSERT_EQ(hex(c["A"]).size(), 383u);
  std::vector<Tlv8Item> m2;
  m2.emplace_back(Tlv8Type::State, std::vector<std::uint8_t>{2});
  m2.emplace_back(Tlv8Type::Salt, hex(c["salt"]));
  append_tlv8_split(m2, Tlv8Type::PublicKey, hex(c["B"]), 255);
  // Items 0 and 1 are State and Salt, so B starts at index 2. Its 384 bytes are cut into 255 and
  // 129.
  ASSERT_EQ(m2[2].value.size(), 255u);
  ASSERT_EQ(m2[3].value.size(), 129u);
  std::vector<Tlv8Item> m4;
  m4.emplace_back(Tlv8Type::Proof, hex(c["M2"]));

  boost::asio::io_context io;
  auto state = std::make_shared<test::MemoryStreamState>();
  for (const auto& tlv : {encode_tlv8(m2), encode_tlv8(m4)}) {
    const auto frame = test::pairing_frame(plain_pairing_data(tlv));
    state->to_read.insert(state->to_read.end(), frame.begin(), frame.end());
  }
  RemotePairingClient client(std::make_unique<RemotePairingSocket>(std::make_unique<test::MemoryStream>(state), "host"),
                             "Test-Mac");
  PairingIdentity identity{.identifier = "host-id"};
  PairSetupSettings settings;
  // Copied out of the fixture, since the lambda below keeps its own copy for as long as the
  // settings hold it.
  const auto a = hex(c["a"]);
  // The first draw is the SRP private number; the later ones stay random.
  settings.random = [a, first = true](std::span<std::uint8_t> out) mutable -> Result<void> {
    if (!first) return system_random(out);
    first = false;
    std::copy(a.begin(), a.end(), out.begin());
    return {};
  };
  // M2 and M4 are right (the phone's proof of this A), so the run goes on to
  // M5 and then finds the stream ended.
  const auto outcome = test_support::run_until_done(io, pair_setup(client, identity, settings));
  ASSERT_FALSE(outcome);
  // A socket error, not a pairing one, shows that both phone messages were accepted and that only
  // the missing M6 ended the run.
  EXPECT_EQ(outcome.error().kind(), DeviceLibraryErrorKind::Socket);
  const auto sent = test::frame_texts(state->written);
  ASSERT_EQ(sent.size(), 3u);
  const auto m3_json = nlohmann::json::parse(sent[1]);
  const std::string data = m3_json["message"]["plain"]["_0"]["event"]["_0"]["pairingData"]["_0"]["data"];
  // The plain decoder leaves neighbours of one type apart, so the host's own cuts can be measured.
  // The joining one would merge the two key pieces.
  const auto items = decode_tlv8(*base::base64_decode(data));
  ASSERT_THAT(items, HasValue());
  // State, two pieces of the public key, and the proof.
  ASSERT_EQ(items->size(), 4u);
  EXPECT_TRUE((*items)[0].is(Tlv8Type::State));
  // The host cuts its key at 254 bytes and not at 255, so 383 bytes become 254 and 129.
  EXPECT_EQ((*items)[1].value.size(), 254u);
  EXPECT_EQ((*items)[2].value.size(), 129u);
  EXPECT_EQ(join_tlv8(*items, Tlv8Type::PublicKey), hex(c["A"]));
  // The stored proof was made over the padded A, so a match shows that the padding reached the
  // hash although it was not sent.
  EXPECT_EQ(hex_of((*items)[3].value), str(c["M1"]));
  // The session key is kept even though the run failed later.
  ASSERT_TRUE(client.srp_session_key());
  EXPECT_EQ(hex_of(client.srp_session_key()->bytes()), str(c["K"]));
}

// Calls check_phone_identity directly with hand-made items, where type 1 is the identifier, 3 the
// public key and 10 the signature. Apart from the good row, each has one fault and must give the
// result named for it.
TEST(PhoneIdentity, EachCheckFailsOnItsOwnFault) {
  const std::vector<std::uint8_t> session_key(64, 7);
  const std::vector<std::uint8_t> seed(32, 9);
  const auto phone = Ed25519KeyPair::from_seed(seed);
  ASSERT_THAT(phone, HasValue());
  const std::string identifier = "phone-1";
  // The signed message starts with 32 bytes derived from the session key, which ties a signature
  // to one session.
  const auto input = hkdf_sha512(session_key, "Pair-Setup-Accessory-Sign-Salt", "Pair-Setup-Accessory-Sign-Info", 32);
  ASSERT_THAT(input, HasValue());
  // Signs the derived input, then the identifier, then the public key, in that order. The
  // identifier is a parameter so that a row can carry a valid signature over an unusual
  // identifier, or one made for a different identifier.
  const auto sign = [&](std::span<const std::uint8_t> id) {
    std::vector<std::uint8_t> message(input->bytes().begin(), input->bytes().end());
    message.insert(message.end(), id.begin(), id.end());
    message.insert(message.end(), phone->public_key().begin(), phone->public_key().end());
    const auto s = phone->sign(message);
    return std::vector<std::uint8_t>(s->begin(), s->end());
  };
  const auto id_bytes = base::as_bytes(identifier);
  const std::vector<std::uint8_t> id(id_bytes.begin(), id_bytes.end());
  const std::vector<std::uint8_t> key(phone->public_key().begin(), phone->public_key().end());
  // The byte 0xFF occurs nowhere in valid UTF-8, so this identifier cannot be read as text.
  const std::vector<std::uint8_t> not_text = {0xFF, 0xFE};
  auto flipped = sign(id);
  flipped[3] ^= 1;
  // The rows also fix the order of the checks. The empty identifier is properly signed and still
  // refused as missing. The same non-text bytes give bad_signature when the signature is for
  // another identifier and identifier_not_text when it fits, so the signature is judged before the
  // text.
  const struct {
    const char* name;
    std::vector<Tlv8Item> items;
    PhoneIdentityCheck check;
  } cases[] = {
      {"all good", {{1, id}, {3, key}, {10, sign(id)}}, PhoneIdentityCheck::verified},
      {"no identifier", {{3, key}, {10, sign(id)}}, PhoneIdentityCheck::no_identifier},
      {"empty identifier", {{1, {}}, {3, key}, {10, sign({})}}, PhoneIdentityCheck::no_identifier},
      {"short key", {{1, id}, {3, std::vector<std::uint8_t>(31, 1)}, {10, sign(id)}}, PhoneIdentityCheck::invalid_key},
      {"no signature", {{1, id}, {3, key}}, PhoneIdentityCheck::no_signature},
      {"63-byte signature", {{1, id}, {3, key}, {10, std::vector<std::uint8_t>(63, 0)}},
       PhoneIdentityCheck::no_signature},
      {"altered signature", {{1, id}, {3, key}, {10, flipped}}, PhoneIdentityCheck::bad_signature},
      {"signature for another identifier", {{1, not_text}, {3, key}, {10, sign(id)}},
       PhoneIdentityCheck::bad_signature},
      {"identifier not text", {{1, not_text}, {3, key}, {10, sign(not_text)}},
       PhoneIdentityCheck::identifier_not_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PhoneIdentityOutcome outcome = check_phone_identity(session_key, c.items);
    EXPECT_EQ(outcome.check, c.check);
    // The phone's identity is handed out only for verified; any other result must leave it empty.
    EXPECT_EQ(outcome.phone.has_value(), c.check == PhoneIdentityCheck::verified);
    if (outcome.phone) {
      EXPECT_EQ(outcome.phone->identifier, identifier);
      EXPECT_EQ(outcome.phone->public_key, phone->public_key());
    }
  }
  // Another session's key gives another signing input.
  std::vector<std::uint8_t> other_key(64, 8);
  // These items pass with the right session key, as the first row shows, so only the other key can
  // cause the refusal.
  const std::vector<Tlv8Item> good = {{1, id}, {3, key}, {10, sign(id)}};
  EXPECT_EQ(check_phone_identity(other_key, good).check, PhoneIdentityCheck::bad_signature);
}

}  // namespace
}  // namespace tethrix
