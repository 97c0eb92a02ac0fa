// The handshake, pairing-data events and pairVerifyFailed against a scripted
// phone, the sequence numbers they raise, and the device errors of their
// failures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device/wifi/pairing_events.h"
#include "tests/device/wifi/pairing_peer.h"
#include "tests/support/matchers.h"

namespace device::wifi {
namespace {

using namespace device::wifi::test;
using testing::ElementsAre;

// Turns each kind of failure into a line that starts with its name, so table rows can compare
// plain strings. A failed check gives its message but not its detail. The visitor has no
// catch-all, so a new kind of failure stops this from compiling until it gets an overload.
std::string failure_text(const PairingFailure& failure) {
  struct Describe {
    std::string operator()(const pairing_failure::Library& f) const { return "Library " + f.error.text(); }
    std::string operator()(const pairing_failure::Rejected&) const { return "Rejected"; }
    std::string operator()(const pairing_failure::RejectedUnverified&) const { return "RejectedUnverified"; }
    std::string operator()(const pairing_failure::CheckFailed& f) const { return "CheckFailed " + f.message; }
    std::string operator()(const pairing_failure::Protocol& f) const { return "Protocol " + f.text; }
  };
  return std::visit(Describe{}, failure);
}

// What counts is that "_1" is an object with a "handshake" member, whatever its value: null is
// accepted, while the same member inside an array is not.
TEST(PairingHandshake, SendsTheRequestAndAcceptsAnyHandshakeMember) {
  const struct {
    const char* name;
    json reply;
    std::string failure;  // empty: accepted
  } cases[] = {
      {"a handshake object", handshake_reply(), ""},
      {"a null handshake", json::parse(R"({"response":{"_1":{"handshake":null}}})"), ""},
      {"no handshake member", json::parse(R"({"response":{"_1":{"other":1}}})"),
       "Protocol the phone did not answer the pairing handshake"},
      {"_1 not an object", json::parse(R"({"response":{"_1":[{"handshake":1}]}})"),
       "Protocol the phone did not answer the pairing handshake"},
      {"no response", json::parse(R"({"event":{}})"), "Protocol the phone did not answer the pairing handshake"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PairingPeer peer({[&](const json&) { return plain(c.reply); }});
    const auto result = peer.run(pairing_handshake(*peer.client));
    // The error is read only when there is one, so an accepted reply compares as the empty string.
    EXPECT_EQ(result ? "" : failure_text(result.error()), c.failure);
    ASSERT_EQ(peer.received.size(), 1u);
    // The JSON library keeps object members sorted by name, so the dumped text is stable and can
    // be compared whole.
    EXPECT_EQ(peer.received[0].dump(),
              R"({"message":{"plain":{"_0":{"request":{"_0":{"handshake":{"_0":{"hostOptions":)"
              R"({"attemptPairVerify":true},"wireProtocolVersion":19}}}}}}},"originatedBy":"host","sequenceNumber":0})");
    // The number is used up by sending, so it rises to 1 in the refused rows as well.
    EXPECT_EQ(peer.client->sequence_number(), 1u);
  }
}

// The data is base64 of type, length and value. "BgEC" is 6, 1, 2, shown as 06=2, while "BgUB" is
// 6, 5, 1, an item that claims five bytes where one follows. The bytes 6, 1, 2 given as a JSON
// array are refused, as the data has to be text.
TEST(PairingEvents, ReadsAnEventIntoItemsAndATrailLine) {
  const std::string m2_trail = "M2 [06=2 03:32]";
  const json good = data_event({{6, {2}}, {3, Bytes(32, 1)}});
  // Carries a rejection next to valid pairing data. The rejection must win, and the trail must not
  // list the items.
  json both = good;
  both["event"]["_0"]["pairingRejectedWithError"] = json::object();
  const struct {
    const char* name;
    json reply;
    std::string label;
    // Whether the phone has already proved its identity. It decides if a rejection is reported as
    // Rejected or as RejectedUnverified.
    bool verified;
    std::string failure;
    // Failures found before the items could be read leave the trail empty, but a rejection event
    // adds a line of its own.
    std::vector<std::string> trail;
  } cases[] = {
      {"pairing data", good, "M2", false, "", {m2_trail}},
      {"a rejection with pairing data, unverified", both, "M2", false, "RejectedUnverified", {"M2 rejection event"}},
      {"a null rejection, verified", json::parse(R"({"event":{"_0":{"pairingRejectedWithError":null}}})"), "M4",
       true, "Rejected", {"M4 rejection event"}},
      {"no event", json::parse(R"({"response":{}})"), "M2", false, "Protocol the phone sent no pairing event", {}},
      {"event._0 not an object", json::parse(R"({"event":{"_0":3}})"), "M2", false,
       "Protocol the phone sent no pairing event", {}},
      {"data not text", json::parse(R"({"event":{"_0":{"pairingData":{"_0":{"data":[6,1,2]}}}}})"), "M2", false,
       "Protocol the phone's pairing event has no data", {}},
      {"canonical base64", json::parse(R"({"event":{"_0":{"pairingData":{"_0":{"data":"BgEC"}}}}})"), "M2",
       false, "", {"M2 [06=2]"}},
      {"base64 with padding cut", json::parse(R"({"event":{"_0":{"pairingData":{"_0":{"data":"BgE"}}}}})"), "M2",
       false, "Protocol the phone's pairing event has no data", {}},
      {"items cut short", json::parse(R"({"event":{"_0":{"pairingData":{"_0":{"data":"BgUB"}}}}})"), "M2", false,
       "Protocol a pairing message is shorter than its items say", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PairingPeer peer({[&](const json&) { return plain(c.reply); }});
    // Any message gets the scripted answer; the handshake is the cheapest.
    ASSERT_TRUE(peer.run(tethrix::send_pair_verify_failed(*peer.client)).has_value());
    const auto items = peer.run(read_pairing_data_event(*peer.client, c.label, c.verified));
    EXPECT_EQ(items ? "" : failure_text(items.error()), c.failure);
    EXPECT_EQ(peer.client->trail(), c.trail);
  }
}

TEST(PairingEvents, SendsDataAndAbandonsWithRisingNumbers) {
  PairingPeer peer({[](const json&) { return silent(); }, [](const json&) { return silent(); }});
  // One item of type 6, length 1 and value 1, which is "BgEB" in the expected message.
  const Bytes payload{6, 1, 1};
  ASSERT_TRUE(peer.run(send_pairing_data_event(*peer.client, payload, true)).has_value());
  peer.run(test_support::as_value(abandon_pair_verify(*peer.client)));
  // The phone answers neither message, so no reply shows that they arrived. The loop has to run
  // until both are in before received is indexed.
  test_support::run_until(peer.io, [&] { return peer.received.size() == 2; });
  EXPECT_EQ(peer.received[0].dump(),
            R"({"message":{"plain":{"_0":{"event":{"_0":{"pairingData":{"_0":{"data":"BgEB","kind":)"
            R"("verifyManualPairing","startNewSession":true}}}}}}},"originatedBy":"host","sequenceNumber":0})");
  EXPECT_EQ(peer.received[1].dump(),
            R"({"message":{"plain":{"_0":{"event":{"_0":{"pairVerifyFailed":{}}}}}},"originatedBy":"host",)"
            R"("sequenceNumber":1})");
  EXPECT_EQ(peer.client->sequence_number(), 2u);
}

// A socket whose sends fail when told to, for the numbering rule.
class FlakySocket final : public tethrix::PairingSocket {
public:
  // Notes the number before deciding whether to fail, so failed attempts show up in numbers too.
  // The failure is used up by one send, and the next succeeds unless the flag is set again.
  boost::asio::awaitable<tethrix::Result<void>> send_plain(plist::Value, std::uint64_t n) override {
    numbers.push_back(n);
    if (fail_next) {
      fail_next = false;
      co_return std::unexpected(tethrix::DeviceLibraryError::internal_error("gone"));
    }
    co_return tethrix::Result<void>{};
  }
  // The numbering test only sends, so both ways of receiving simply fail.
  boost::asio::awaitable<tethrix::Result<plist::Value>> receive() override {
    co_return std::unexpected(tethrix::DeviceLibraryError::internal_error("nothing"));
  }
  boost::asio::awaitable<tethrix::Result<nlohmann::json>> receive_json() override {
    co_return std::unexpected(tethrix::DeviceLibraryError::internal_error("nothing"));
  }
  boost::asio::awaitable<tethrix::Result<void>> send_encrypted(std::vector<std::uint8_t>, std::uint64_t) override {
    co_return tethrix::Result<void>{};
  }
  std::vector<std::uint64_t> numbers;
  bool fail_next = false;
};

// The first send takes 0. The second fails with 1, the abandon message fails with 1 again, and the
// last send succeeds with 1, leaving 2 as the next. The counter thus moves only after a successful
// send, and the phone sees no gap.
TEST(PairingEvents, AFailedSendKeepsItsNumberForTheNext) {
  boost::asio::io_context io;
  auto owned = std::make_unique<FlakySocket>();
  // Taken before ownership moves into the client, so the test can still set fail_next and read
  // numbers. It is valid only as long as the client keeps the socket alive.
  FlakySocket& socket = *owned;
  tethrix::RemotePairingClient client(std::move(owned), "Test-Mac");
  const Bytes payload{6, 1, 1};
  ASSERT_TRUE(test_support::run_until_done(io, send_pairing_data_event(client, payload, true)).has_value());
  socket.fail_next = true;
  const auto failed = test_support::run_until_done(io, send_pairing_data_event(client, payload, false));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(std::holds_alternative<pairing_failure::Library>(failed.error()));
  socket.fail_next = true;
  test_support::run_until_done(io, test_support::as_value(abandon_pair_verify(client)));  // dropped, not counted
  ASSERT_TRUE(test_support::run_until_done(io, send_pairing_data_event(client, payload, false)).has_value());
  EXPECT_THAT(socket.numbers, ElementsAre(0, 1, 1, 1));
  EXPECT_EQ(client.sequence_number(), 2u);
}

// The same refusal maps to wifi_not_trusted once the phone is proven and to wifi_identity before
// that, so an unproven device cannot make the pairing look revoked. For a failed check, only its
// message reaches the device error, not its detail.
TEST(PairingRejectionError, EachFailureItsDeviceError) {
  const struct {
    PairingFailure failure;
    DeviceError::Kind kind;
    const char* text;
  } cases[] = {
      {pairing_failure::Rejected{}, DeviceError::Kind::wifi_not_trusted,
       "the phone no longer accepts this computer's Wi-Fi key (it may have been erased or reset, or its trusted "
       "computers were reset)"},
      {pairing_failure::RejectedUnverified{}, DeviceError::Kind::wifi_identity,
       "it answered that this computer's Wi-Fi key is not accepted, but before proving it is your iPhone, so that answer "
       "is unverified"},
      {check_failed(PairingCheck::signature, "its signature does not match", "detail stays out"),
       DeviceError::Kind::wifi_identity, "its signature does not match"},
      {pairing_protocol("pair-verify answered out of order"), DeviceError::Kind::protocol,
       "pair-verify answered out of order"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const DeviceError error = pairing_rejection_error(c.failure);
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.detail(), c.text);
  }
}

TEST(PairingTrail, JoinsLinesOrSaysThereWasNone) {
  // An empty trail gives a phrase instead of an empty string, so text built from it still says
  // something.
  EXPECT_EQ(join_pairing_trail({}), "no pairing message");
  const std::vector<std::string> lines{"M2 [06=2]", "proof [01:4]"};
  EXPECT_EQ(join_pairing_trail(lines), "M2 [06=2], proof [01:4]");
}

}  // namespace
}  // namespace device::wifi
