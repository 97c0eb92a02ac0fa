// The check of the phone's pair set-up reply among the recorded messages,
// with M6 built by the simulator's cryptography.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "device/wifi/setup.h"
#include "tests/sim/pair_setup_sim_crypto.h"

namespace device::wifi {
namespace {

using phone_sim::Bytes;
using phone_sim::SimTlv;
using testing::MatchesRegex;

// Gives repeatable test bytes: byte i is first + 11 * i, cut to eight bits. From 0x05 they run 5,
// 16, 27 and so on, and byte 23 wraps from 258 to 2.
Bytes seeded(std::uint8_t first, std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + 11 * i);
  return out;
}
// Joins the parts in the order given. That order matters for the signature, which covers one exact
// run of bytes.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Both sides work from this key: m6 derives its signing prefix and its sealing key from it, and
// the check under test is given the same bytes to open the message.
const Bytes session_key = seeded(0x05, 64);
const phone_sim::SimEd25519 phone_key = phone_sim::sim_ed25519(seeded(0x61, 32));
const Bytes identifier = {'P', 'H', 'O', 'N', 'E', '-', '1'};

// Wraps the bytes as base64 under event, _0, pairingData, _0, data, where the check looks for
// them. The list {6, 1, 2}, which is type 6, length 1, value 2, travels as the string BgEC.
plist::Value event_with(const Bytes& tlv_bytes) {
  plist::Dictionary data;
  data.set("data", plist::Value(base::base64_encode(tlv_bytes)));
  plist::Dictionary inner;
  inner.set("_0", plist::Value(std::move(data)));
  plist::Dictionary pairing;
  pairing.set("pairingData", plist::Value(std::move(inner)));
  plist::Dictionary zero;
  zero.set("_0", plist::Value(std::move(pairing)));
  plist::Dictionary event;
  event.set("event", plist::Value(std::move(zero)));
  return plist::Value(std::move(event));
}

// How M6 is built; the defaults give the genuine reply.
struct M6Script {
  // When false, the type 5 item is left out and the message holds its state alone.
  bool sealed = true;
  // Flips one bit after sealing, so the message keeps its length and layout but no longer
  // decrypts.
  bool alter = false;
  // Sealed in place of the identity list, so decryption succeeds and the failure comes from
  // reading what was opened.
  std::optional<Bytes> plaintext;
  // Without a value, item 1 is left out and the signature covers an empty identifier, so the
  // missing name is the one thing wrong.
  std::optional<Bytes> named = identifier;
  // The signature covers this value as well, so a replaced key has to be caught by the check of
  // the key itself and not by a change in the signed bytes.
  Bytes key = phone_key.public_key;
  std::size_t signature_size = 64;
  // Signs other bytes in place of the derived prefix. The signature keeps its 64 bytes and is
  // valid, but for a different message.
  bool sign_wrong = false;
  bool error_item = false;
};

// Builds the message in two layers. The inner list holds the identifier (1), the key (3) and a
// signature (10) over the derived prefix, the identifier and the key. It is sealed under a second
// derived key and put in an outer list as type 5, next to state 6. The two derivations use
// different salts and infos, so the signing prefix and the sealing key differ.
plist::Value m6(const M6Script& s) {
  const Bytes x = phone_sim::sim_hkdf(session_key, "Pair-Setup-Accessory-Sign-Salt", "Pair-Setup-Accessory-Sign-Info");
  const Bytes named = s.named.value_or(Bytes{});
  Bytes signature = phone_sim::sim_sign(phone_key, cat({s.sign_wrong ? seeded(1, 32) : x, named, s.key}));
  // A size of 64 changes nothing, while 63 drops the last byte.
  signature.resize(s.signature_size);
  SimTlv sub;
  if (s.named) sub.emplace_back(1, named);
  sub.emplace_back(3, s.key);
  sub.emplace_back(10, signature);
  const Bytes key = phone_sim::sim_hkdf(session_key, "Pair-Setup-Encrypt-Salt", "Pair-Setup-Encrypt-Info");
  Bytes sealed = phone_sim::sim_seal(key, "PS-Msg06", s.plaintext.value_or(phone_sim::sim_tlv_encode(sub)));
  if (s.alter) sealed[0] ^= 1;
  SimTlv items;
  if (s.sealed) phone_sim::sim_tlv_split(items, 5, sealed, 254);
  items.emplace_back(6, Bytes{6});
  if (s.error_item) items.emplace_back(7, Bytes{2});
  return event_with(phone_sim::sim_tlv_encode(items));
}

// Turns the result or the failure into one line that the table can match. The visitor names each
// kind of failure, so a kind added to the variant does not compile until it gets a line here.
std::string outcome_of(const PairSetupReplyCheck& check) {
  if (check.result) return "phone " + check.result->phone_identifier;
  struct Describe {
    std::string operator()(const pairing_failure::Library&) const { return "Library"; }
    std::string operator()(const pairing_failure::Rejected&) const { return "Rejected"; }
    std::string operator()(const pairing_failure::RejectedUnverified&) const { return "RejectedUnverified"; }
    std::string operator()(const pairing_failure::CheckFailed& f) const {
      return std::string(pairing_check_name(f.check)) + ": " + f.message + " | " + f.detail;
    }
    std::string operator()(const pairing_failure::Protocol& f) const { return "Protocol " + f.text; }
  };
  return std::visit(Describe{}, check.result.error());
}

TEST(PairSetupReply, ChecksTheFirstStateSixMessage) {
  // The notes list items by type in hexadecimal, then a colon and the length, or an equals sign
  // and the value. So 06=6 is the state, and 0a:64 is the type 10 signature with 64 bytes.
  const std::string m6_note = "M6 \\[05:[0-9]+ 06=6\\]";
  const std::string identity = ", identity \\[01:7 03:32 0a:64\\]";
  // These 32 bytes have the right length for a key but do not decode to a point on the curve, so a
  // check of the length alone would let them through.
  Bytes not_a_point(32, 0);
  not_a_point[0] = 2;
  const struct {
    const char* name;
    M6Script script;
    std::string outcome;  // a regular expression
  } cases[] = {
      {"the genuine reply", {}, "phone PHONE-1"},
      {"an error item", {.error_item = true}, "Rejected"},
      {"no sealed identity", {.sealed = false}, "proof present: its pairing reply holds no identity \\| M6 \\[06=6\\]"},
      {"an altered seal", {.alter = true}, "proof decrypts: its pairing reply does not decrypt \\| " + m6_note},
      {"opened bytes that are no list", {.plaintext = Bytes{6, 5, 1}},
       "proof format: its pairing reply is malformed \\| " + m6_note},
      {"no identifier", {.named = std::nullopt},
       "proof format: its pairing reply names no identifier \\| " + m6_note + ", identity \\[03:32 0a:64\\]"},
      {"a 31-byte key", {.key = seeded(9, 31)},
       "proof format: its pairing reply holds no valid key \\| " + m6_note + ", identity \\[01:7 03:31 0a:64\\]"},
      {"a key that is no point", {.key = not_a_point},
       "proof format: its pairing reply holds no valid key \\| " + m6_note + identity},
      {"a 63-byte signature", {.signature_size = 63},
       "proof format: its pairing reply carries no signature \\| " + m6_note + ", identity \\[01:7 03:32 0a:63\\]"},
      {"a signature over something else", {.sign_wrong = true},
       "signature: its pairing reply's signature does not verify \\| " + m6_note + identity},
      {"an identifier that is no text", {.named = Bytes{0xff, 0xfe}},
       "Protocol the phone's pairing identifier is not text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Messages that are not M6 come first and are passed over.
    const std::vector<plist::Value> recorded{plist::Value(plist::Dictionary()), event_with({6, 1, 2}),
                                             event_with({6, 1}), m6(c.script), m6({.error_item = true})};
    // Ahead of the message under test come an empty dictionary, a state 2 message and a list cut
    // off before its value. After it comes a second M6 with an error item: a check that took the
    // last M6 would report Rejected in every case.
    const PairSetupReplyCheck check = check_pair_setup_reply(recorded, session_key);
    EXPECT_THAT(outcome_of(check), MatchesRegex(c.outcome));
    // The note gains its identity part once the sealed bytes open and read as a list. The cases
    // left out here stop before that.
    if (!c.script.error_item && c.script.sealed && !c.script.alter && !c.script.plaintext) {
      EXPECT_THAT(check.note, MatchesRegex(m6_note + ", identity \\[.*\\]"));
    }
  }
  const PairSetupReplyCheck good = check_pair_setup_reply(std::vector{m6({})}, session_key);
  ASSERT_TRUE(good.result.has_value());
  EXPECT_EQ(Bytes(good.result->phone_public_key.begin(), good.result->phone_public_key.end()), phone_key.public_key);
  EXPECT_THAT(good.note, MatchesRegex(m6_note + identity));
}

TEST(PairSetupReply, WithoutStateSixThePhoneSentNoIdentity) {
  // The first message is state 4, and the second claims five bytes for its state but carries one.
  // Neither may count as state 6.
  const std::vector<plist::Value> recorded{event_with({6, 1, 4}), event_with({6, 5, 1})};
  const PairSetupReplyCheck check = check_pair_setup_reply(recorded, session_key);
  EXPECT_EQ(outcome_of(check), "Protocol the phone finished pairing without sending its identity");
  EXPECT_EQ(check.note, "");
}

TEST(UnverifiedSetupError, NamesTheCheckAndJoinsTheDetail) {
  const struct {
    PairingFailure failure;
    const char* check;
    const char* diagnostic;
  } cases[] = {
      {pairing_failure::Rejected{}, "the phone accepts this computer's proof (M3)", "before pairing: x"},
      {pairing_failure::RejectedUnverified{}, "the phone answers pair-verify (M2)", "before pairing: x"},
      {check_failed(PairingCheck::signature, "m", "seen"), "signature", "before pairing: x; seen"},
      {check_failed(PairingCheck::proof_format, "m"), "proof format", "before pairing: x"},
      {pairing_protocol("odd"), "protocol (odd)", "before pairing: x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.check);
    // The second argument is the note gathered so far. A failure with a detail has it added after
    // a semicolon, as in "before pairing: x; seen", and one without leaves the note as it was.
    const DeviceError error = unverified_setup_error(c.failure, "before pairing: x");
    EXPECT_EQ(error, DeviceError::wifi_setup_unverified(
                         WifiSetupCheck{.paired = true, .check = c.check, .diagnostic = c.diagnostic}));
  }
  // An empty side brings no separator, so a stage that noted nothing leaves no stray semicolon.
  EXPECT_EQ(join_notes("", "b"), "b");
  EXPECT_EQ(join_notes("a", ""), "a");
  EXPECT_EQ(join_notes("", ""), "");
}

}  // namespace
}  // namespace device::wifi
