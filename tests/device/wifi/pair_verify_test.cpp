// Pair-verify against a scripted phone that builds M2 and M4 with the
// simulator's cryptography: the failure matrix with its detail texts, the
// numbering, and the keys both sides derive.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device/wifi/pair_verify.h"
#include "tests/device/wifi/pairing_peer.h"

namespace device::wifi {
namespace {

using namespace device::wifi::test;
using phone_sim::sim_ed25519;
using phone_sim::SimEd25519;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr std::string_view phone_identifier = "00008110-00SIMPHONE0001E";
constexpr std::string_view host_identifier = "6B1F0E2A-0C4D-4E5F-8A9B-0C1D2E3F4A5B";

// Bytes rise by 3 from the first one, so seeded(0x11, 32) runs 0x11, 0x14 and on to 0x6e. Fixed
// seeds give the same keys on every run.
Bytes seeded(std::uint8_t first, std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + 3 * i);
  return out;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Made once on first use and kept until the program ends, which lets M2Script hold a plain pointer
// to it.
const SimEd25519& phone_key() {
  static const SimEd25519 key = sim_ed25519(seeded(0x11, 32));
  return key;
}
// Serves two roles: this Mac's long-term key, and the wrong signer when a case needs a proof not
// made with the phone's key.
const SimEd25519& host_key() {
  static const SimEd25519 key = sim_ed25519(seeded(0x42, 32));
  return key;
}

// The private key comes from the seed of host_key(), so read_m3 can verify this Mac's signature
// with host_key().public_key. Likewise the recorded phone key is the one M2Script signs with by
// default, so an untouched script and pairing agree.
WifiPairing recorded_pairing() {
  WifiPairing pairing{.udid = "00008110-000A1B2C3D4E5F60",
                      .host_identifier = std::string(host_identifier),
                      .phone_identifier = std::string(phone_identifier),
                      .private_key = *tethrix::Ed25519KeyPair::from_seed(host_key().seed)};
  std::copy(phone_key().public_key.begin(), phone_key().public_key.end(), pairing.phone_public_key.begin());
  return pairing;
}

// How the scripted phone builds M2; the defaults give a genuine proof.
struct M2Script {
  bool public_key = true;
  std::optional<Bytes> public_key_value;  // in place of the phone's session key
  bool sealed = true;
  // Sends item 5 with no content, whereas sealed = false leaves the item out. The two must fail
  // with different checks.
  bool empty_sealed = false;
  bool alter_sealed = false;
  // Replaced before sealing, so it still decrypts and the failure comes from reading the items.
  std::optional<Bytes> plaintext;  // in place of the proof's items
  bool identifier = true;
  // Goes into both item 1 and the signed bytes. Changing it alone leaves a signature that is
  // genuine for the identifier sent, so only the comparison with the recorded one can fail.
  Bytes named = text(phone_identifier);
  std::size_t signature_size = 64;
  const SimEd25519* signer = &phone_key();
  // What the phone signs, from its session key, the identifier and the host's.
  std::function<Bytes(const Bytes&, const Bytes&, const Bytes&)> signed_bytes = [](const Bytes& peer, const Bytes& id,
                                                                                   const Bytes& host) {
    return cat({peer, id, host});
  };
  // An empty optional leaves item 6 out altogether.
  std::optional<std::uint8_t> state = 2;
  bool error_item = false;
};

// The phone's side of one exchange, with what it learnt.
struct ScriptedPhone {
  const phone_sim::SimX25519 ours = phone_sim::sim_x25519(seeded(0x77, 32));
  Bytes host_public;
  Bytes shared;
  Bytes key;
  // Set by m2 after any change to the sealed bytes, so it is the size really sent. The tests put
  // it into the texts they expect.
  std::size_t sealed_size = 0;
  bool m3_verified = false;

  // Answers M1: takes the host's session key from item 3, derives the shared secret and the
  // sealing key, then signs, seals and assembles the items the script asks for. It has to run
  // before read_m3, which uses the host_public and key stored here.
  json m2(const json& document, const M2Script& s) {
    host_public = phone_sim::sim_tlv_join(*host_items(document), 3);
    shared = phone_sim::sim_x25519_shared(ours.secret, host_public);
    key = phone_sim::sim_hkdf(shared, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info");
    SimTlv proof;
    if (s.identifier) proof.emplace_back(1, s.named);
    Bytes signature = phone_sim::sim_sign(*s.signer, s.signed_bytes(ours.public_key, s.named, host_public));
    // Resized after signing, so 63 drops the last byte and 65 appends a zero. The default of 64
    // changes nothing.
    signature.resize(s.signature_size, 0);
    proof.emplace_back(10, signature);
    // The default proof is 92 bytes before sealing: 2 + 24 for the identifier item and 2 + 64 for
    // the signature item.
    Bytes sealed = phone_sim::sim_seal(key, "PV-Msg02", s.plaintext.value_or(phone_sim::sim_tlv_encode(proof)));
    // Flips a single bit and keeps the length, so the decryption failure still reports the full
    // sealed size.
    if (s.alter_sealed) sealed[3] ^= 0x10;
    if (s.empty_sealed) sealed.clear();
    sealed_size = sealed.size();
    SimTlv m2;
    if (s.state) m2.emplace_back(6, Bytes{*s.state});
    if (s.public_key) m2.emplace_back(3, s.public_key_value.value_or(ours.public_key));
    if (s.sealed && sealed.empty()) m2.emplace_back(5, Bytes{});
    // An item's length is one byte, so content over 255 bytes has to be spread over several items
    // of the same type.
    if (s.sealed && !sealed.empty()) phone_sim::sim_tlv_split(m2, 5, sealed, 255);
    if (s.error_item) m2.emplace_back(7, Bytes{2});
    return data_event(m2);
  }

  // Opens M3 and checks this Mac's signature with its recorded key.
  void read_m3(const json& document) {
    // Uses the same key as M2 but another nonce label, so a message sealed as M2 would not open
    // here.
    const auto opened = phone_sim::sim_open(key, "PV-Msg03", phone_sim::sim_tlv_join(*host_items(document), 5));
    const auto inner = opened ? phone_sim::sim_tlv_decode(*opened) : std::nullopt;
    // Each side signs its own session key first, then its identifier, then the other's session
    // key. Here that means host, host identifier, phone, the mirror of the default in M2Script.
    // The test of inner comes first because an M3 that fails to open leaves nothing to
    // dereference.
    m3_verified = inner && phone_sim::sim_tlv_join(*inner, 1) == text(host_identifier) &&
                  phone_sim::sim_verify(host_key().public_key,
                                        cat({host_public, text(host_identifier), ours.public_key}),
                                        phone_sim::sim_tlv_join(*inner, 10));
  }
};

// What a test may look at once the peer and its client, which are local to run_verify, are gone.
struct VerifyRun {
  PairingResult<SessionKeys> result;
  std::vector<std::string> trail;
  std::vector<json> received;
  std::uint64_t sequence = 0;
};

// Runs the whole exchange with one scripted step for each message expected from the host:
// handshake, M1 and, if m4 is given, M3. Without m4 the script ends at M2, which suits cases that
// must fail there. The phone is passed by reference so the caller can read what it learnt.
VerifyRun run_verify(ScriptedPhone& phone, M2Script script, std::optional<json> m4, WifiPairing pairing = recorded_pairing()) {
  std::vector<PeerStep> steps{
      [](const json&) { return plain(handshake_reply()); },
      [&](const json& d) { return plain(phone.m2(d, script)); },
  };
  if (m4) {
    steps.push_back([&](const json& d) {
      // M3 is checked before M4 is sent, but the outcome only lands in m3_verified. The phone
      // sends the given M4 either way, so a test has to assert the flag itself.
      phone.read_m3(d);
      return plain(*m4);
    });
  }
  PairingPeer peer(std::move(steps));
  VerifyRun run{.result = peer.run(run_pair_verify(*peer.client, pairing))};
  run.trail = peer.client->trail();
  run.sequence = peer.client->sequence_number();
  peer.finish();
  run.received = peer.received;
  return run;
}

const json m4_ok = data_event({{6, {4}}});

// Each row breaks the genuine exchange in one way, through the phone's script or the host's
// recorded pairing, and names the check, message and detail that must result. The rows also pin
// which check wins: a changed identifier is reported as such even when the signature is wrong too.
TEST(PairVerify, ProofFailuresOfM2) {
  // Has the full 32 bytes, so it gets past the length check that stops the 31-byte key and must
  // fail with the other message.
  const auto zero_key = Bytes(32, 0);
  const struct {
    const char* name;
    std::function<void(M2Script&, WifiPairing&)> tweak;
    PairingCheck check;
    const char* message;
    std::string detail;  // "{sealed}" stands for the sealed item's size
  } cases[] = {
      {"no session key", [](M2Script& s, WifiPairing&) { s.public_key = false; }, PairingCheck::session_key,
       "it sent no valid session key", ""},
      {"a 31-byte session key", [](M2Script& s, WifiPairing&) { s.public_key_value = Bytes(31, 9); },
       PairingCheck::session_key, "it sent no valid session key", ""},
      {"no proof", [](M2Script& s, WifiPairing&) { s.sealed = false; }, PairingCheck::proof_present,
       "it sent no proof of identity", ""},
      {"a session key of low order", [&](M2Script& s, WifiPairing&) { s.public_key_value = zero_key; },
       PairingCheck::session_key, "it sent an invalid session key", ""},
      {"an empty proof", [](M2Script& s, WifiPairing&) { s.empty_sealed = true; }, PairingCheck::proof_decrypts,
       "its proof of identity does not decrypt", "proof of 0 bytes"},
      {"an altered proof", [](M2Script& s, WifiPairing&) { s.alter_sealed = true; }, PairingCheck::proof_decrypts,
       "its proof of identity does not decrypt", "proof of {sealed} bytes"},
      {"a proof that is no item list", [](M2Script& s, WifiPairing&) { s.plaintext = Bytes{6, 5, 1}; },
       PairingCheck::proof_format, "its proof of identity is malformed", "decrypted proof of 3 bytes is not TLV"},
      {"no identifier", [](M2Script& s, WifiPairing&) { s.identifier = false; }, PairingCheck::proof_format,
       "its proof names no identifier", ""},
      {"an empty identifier", [](M2Script& s, WifiPairing&) { s.named.clear(); }, PairingCheck::proof_format,
       "its proof names no identifier", ""},
      {"a 63-byte signature", [](M2Script& s, WifiPairing&) { s.signature_size = 63; }, PairingCheck::proof_format,
       "its proof carries no signature", ""},
      {"a 65-byte signature", [](M2Script& s, WifiPairing&) { s.signature_size = 65; }, PairingCheck::proof_format,
       "its proof carries no signature", ""},
      {"a recorded key that is no point",
       [](M2Script&, WifiPairing& p) {
         // An Ed25519 public key stores y with its lowest byte first, so setting byte 0 over
         // cleared bytes encodes y = 2. The phone's messages stay genuine in this case.
         p.phone_public_key.fill(0);
         p.phone_public_key[0] = 2;  // y = 2 has no x on the curve
       },
       PairingCheck::recorded_key, "the recorded phone key is not usable", ""},
      {"an identifier in other letter case",
       [](M2Script& s, WifiPairing&) { s.named = text("00008110-00simphone0001e"); }, PairingCheck::identifier,
       "it answered with another identifier than the phone set up",
       "identifier of 24 bytes, recorded 24 bytes, same ignoring case: yes; signature with the recorded key over "
       "peer+sent identifier+host: yes"},
      {"another identifier, signed by another key",
       [](M2Script& s, WifiPairing&) {
         // The 13-byte name differs by more than letter case, and the other signer turns the last
         // answer in the detail to no. The identifier check must still be the one reported.
         s.named = text("another phone");
         s.signer = &host_key();
       },
       PairingCheck::identifier, "it answered with another identifier than the phone set up",
       "identifier of 13 bytes, recorded 24 bytes, same ignoring case: no; signature with the recorded key over "
       "peer+sent identifier+host: no"},
      {"signed by another key", [](M2Script& s, WifiPairing&) { s.signer = &host_key(); }, PairingCheck::signature,
       "its signature does not match the key recorded at setup",
       "signature over peer+id+host: no; host+id+peer: no; peer+host: no; host+peer: no"},
      {"signed in the other order",
       [](M2Script& s, WifiPairing&) {
         // A signature over a known but wrong order is still refused. The detail only tells which
         // of the four layouts matched, here the second.
         s.signed_bytes = [](const Bytes& peer, const Bytes& id, const Bytes& host) { return cat({host, id, peer}); };
       },
       PairingCheck::signature, "its signature does not match the key recorded at setup",
       "signature over peer+id+host: no; host+id+peer: yes; peer+host: no; host+peer: no"},
      {"signed without the identifier",
       [](M2Script& s, WifiPairing&) {
         // Item 1 still carries the right identifier, so the identifier check passes and the
         // signature check is the one that fails.
         s.signed_bytes = [](const Bytes& peer, const Bytes&, const Bytes& host) { return cat({host, peer}); };
       },
       PairingCheck::signature, "its signature does not match the key recorded at setup",
       "signature over peer+id+host: no; host+id+peer: no; peer+host: no; host+peer: yes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    M2Script script;
    WifiPairing pairing = recorded_pairing();
    c.tweak(script, pairing);
    ScriptedPhone phone;
    // A fresh script, pairing and phone for each row keep one tweak from reaching the next.
    const VerifyRun run = run_verify(phone, script, std::nullopt, pairing);
    ASSERT_FALSE(run.result.has_value());
    const auto* failed = std::get_if<pairing_failure::CheckFailed>(&run.result.error());
    // Stops this test when another kind of failure came back, since the lines below dereference
    // the pointer.
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->check, c.check);
    EXPECT_EQ(failed->message, c.message);
    std::string detail = c.detail;
    if (const auto at = detail.find("{sealed}"); at != std::string::npos) {
      // The 8 is the length of the placeholder "{sealed}". The size is known only after the run,
      // when the phone has built M2.
      detail.replace(at, 8, std::to_string(phone.sealed_size));
    }
    EXPECT_EQ(failed->detail, detail);
    ASSERT_FALSE(run.trail.empty());
    EXPECT_THAT(run.trail[0], testing::StartsWith("M2 ["));
    // No M3 goes out after a failed proof.
    EXPECT_EQ(run.sequence, 2u);
  }
}

TEST(PairVerify, TheTrailShowsTheProofBeforeALaterCheckFails) {
  M2Script script;
  script.signer = &host_key();
  ScriptedPhone phone;
  const VerifyRun run = run_verify(phone, script, std::nullopt);
  // Item types are in hex, so 0a is the signature item 10. A colon gives an item's size and an
  // equals sign its value. The second line shows that the opened proof is recorded before its
  // signature is judged.
  EXPECT_THAT(run.trail, ElementsAre("M2 [06=2 03:32 05:" + std::to_string(phone.sealed_size) + "]",
                                     "proof [01:24 0a:64]"));
}

// Only protocol failures carry their text. Failed checks and library errors both become "other",
// which no row in the tests below expects.
std::string kind_of(const PairingFailure& failure) {
  if (std::holds_alternative<pairing_failure::Rejected>(failure)) return "Rejected";
  if (std::holds_alternative<pairing_failure::RejectedUnverified>(failure)) return "RejectedUnverified";
  if (const auto* p = std::get_if<pairing_failure::Protocol>(&failure)) return "Protocol " + p->text;
  return "other";
}

// Looks up the full path in each message the phone received. A message that lacks any part of the
// path, such as the handshake, counts as no match.
bool sent_pair_verify_failed(const std::vector<json>& received) {
  for (const json& d : received) {
    if (d.contains(json::json_pointer("/message/plain/_0/event/_0/pairVerifyFailed"))) return true;
  }
  return false;
}

// A refusal in M2 arrives before the phone has proved who it is and is unverified, while one in
// answer to M3 counts as a plain rejection. The error item must win over the otherwise genuine
// proof in the same M2.
TEST(PairVerify, RefusalsAndOrder) {
  const json rejection = json::parse(R"({"event":{"_0":{"pairingRejectedWithError":{}}}})");
  const struct {
    const char* name;
    std::function<void(M2Script&)> tweak;
    std::optional<json> m4;
    const char* failure;
    // Whether the host must tell the phone that it gives up. It does after an error item in either
    // message, but not after a rejection event or a wrong state.
    bool abandons;
  } cases[] = {
      {"an error item in M2", [](M2Script& s) { s.error_item = true; }, std::nullopt, "RejectedUnverified", true},
      {"state 4 in M2", [](M2Script& s) { s.state = 4; }, std::nullopt, "Protocol pair-verify answered out of order",
       false},
      {"an error item in M4", [](M2Script&) {}, data_event({{6, {4}}, {7, {2}}}), "Rejected", true},
      {"a rejection event for M3", [](M2Script&) {}, rejection, "Rejected", false},
      {"state 2 in M4", [](M2Script&) {}, data_event({{6, {2}}}), "Protocol pair-verify answered out of order", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    M2Script script;
    c.tweak(script);
    ScriptedPhone phone;
    const VerifyRun run = run_verify(phone, script, c.m4);
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(kind_of(run.result.error()), c.failure);
    EXPECT_EQ(sent_pair_verify_failed(run.received), c.abandons);
  }
}

TEST(PairVerify, APhoneRefusingM1IsUnverified) {
  PairingPeer peer({[](const json&) { return plain(handshake_reply()); },
                    [](const json&) { return plain(json::parse(R"({"event":{"_0":{"pairingRejectedWithError":1}}})")); }});
  // Goes through the caller-level function, which returns a DeviceError, so this also covers the
  // step from an unverified refusal to wifi_identity.
  const auto result = peer.run(check_phone_identity(*peer.client, recorded_pairing()));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), DeviceError::Kind::wifi_identity);
  EXPECT_THAT(peer.client->trail(), ElementsAre("M2 rejection event"));
}

TEST(PairVerify, AgreesOnTheKeysAndProvesThisMac) {
  for (const bool with_state : {true, false}) {
    SCOPED_TRACE(with_state ? "M2 with its state" : "M2 without a state item");
    M2Script script;
    // A missing state item in M2 is accepted, unlike a wrong one, which RefusalsAndOrder expects
    // to fail.
    if (!with_state) script.state.reset();
    ScriptedPhone phone;
    const VerifyRun run = run_verify(phone, script, m4_ok);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(run.result.has_value()) << kind_of(run.result.error());
    EXPECT_TRUE(phone.m3_verified);
    const SessionKeys& keys = *run.result;
    // The phone computed its secret from its own private half and the host's public key, so
    // equality shows that both sides agree. The two expected session keys are then derived from
    // the phone's copy, with a different label for each direction.
    EXPECT_EQ(Bytes(keys.shared_secret.bytes().begin(), keys.shared_secret.bytes().end()), phone.shared);
    EXPECT_EQ(Bytes(keys.client_key.bytes().begin(), keys.client_key.bytes().end()),
              phone_sim::sim_hkdf(phone.shared, "", "ClientEncrypt-main"));
    EXPECT_EQ(Bytes(keys.server_key.bytes().begin(), keys.server_key.bytes().end()),
              phone_sim::sim_hkdf(phone.shared, "", "ServerEncrypt-main"));
    // Handshake 0, M1 1, M3 2.
    ASSERT_EQ(run.received.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(run.received[i]["sequenceNumber"], i);
    // M1 opens a new session and M3 continues it, so the flag must change between them.
    EXPECT_EQ(run.received[1]["message"]["plain"]["_0"]["event"]["_0"]["pairingData"]["_0"]["startNewSession"], true);
    EXPECT_EQ(run.received[2]["message"]["plain"]["_0"]["event"]["_0"]["pairingData"]["_0"]["startNewSession"], false);
    // Three messages were sent, numbered 0 to 2. Receiving M2 and M4 does not raise the counter.
    EXPECT_EQ(run.sequence, 3u);
  }
}

}  // namespace
}  // namespace device::wifi
