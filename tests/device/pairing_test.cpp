/*
 * Runs pair_over_usb against a simulated usbmuxd and phone and checks what it asks, when it asks
 * and what it stores. A working pair record ends the attempt at once; only missing trust leads on
 * to Pair requests, which repeat while the phone's dialog is open, and then to SavePairRecord.
 * Request times come from the fixture's clock, so waits can be compared exactly. Records, scripted
 * answers and replies have to be set before the attempt runs.
 */
#include "device/usb/pairing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "plist/codec.h"
#include "tests/device/session_fixture.h"
#include "tests/support/matchers.h"

namespace device::usb {
namespace {

using core::ListedDevice;
using core::Transport;
using phone_sim::PairAnswer;
using test_support::FailsWith;
using test_support::HasValue;
using testing::ElementsAre;

// Far longer than the three seconds the scripted acceptance takes, so the bound plays no part in
// tests that use it.
constexpr auto two_minutes = std::chrono::seconds(120);

// A phone on the cable that does not trust this Mac yet: usbmuxd has no
// record for it.
class PairingTest : public test_support::SessionTest {
protected:
  void SetUp() override {
    usbmuxd.listen_unix(folder / "usbmuxd");
    usbmuxd.add_device({.device_id = test_support::phone_device_id, .udid = test_support::phone_udid});
    phone.set_log([this](const std::string& line) {
      // The phone's log line must match exactly; other wording would leave pair_times empty.
      if (line == "request Pair") pair_times.push_back(clock.now());
    });
  }

  UsbConnector connector() {
    return UsbConnector(tethrix::UsbmuxdAddr(tethrix::UsbmuxdUnixSocket{(folder / "usbmuxd").string()}), {}, clock);
  }
  ListedDevice entry() { return {test_support::phone_udid, Transport::usb}; }

  DeviceResult<void> pair(core::Duration wait = two_minutes) {
    // A named local, so the connector lives until run() has finished the coroutine.
    UsbConnector c = connector();
    return run(pair_over_usb(c, wait, entry()));
  }

  // Counts over the whole test, not since the last pair(). Requests without a message or a
  // MessageType are passed over, and the order of the conditions keeps the text from being read
  // before it is known to exist.
  std::size_t usbmuxd_requests(const std::string& type) const {
    std::size_t n = 0;
    for (const auto& r : usbmuxd.requests())
      if (r.message && r.message->find_string("MessageType") && *r.message->find_string("MessageType") == type) ++n;
    return n;
  }

  std::vector<core::Instant> pair_times;
};

TEST_F(PairingTest, AlreadyTrustedWritesNothing) {
  usbmuxd.set_pair_record(test_support::phone_udid,
                          phone.make_trusted_record(test_support::host_id, test_support::system_buid));
  EXPECT_THAT(pair(), HasValue());
  // The stored record works, so it must be neither replaced nor renewed on the phone.
  EXPECT_EQ(usbmuxd_requests("SavePairRecord"), 0u);
  EXPECT_EQ(count_requests("Pair"), 0u);
}

TEST_F(PairingTest, ANetworkEntryIsRefusedBeforeAnyExchange) {
  UsbConnector c = connector();
  auto result = run(pair_over_usb(c, two_minutes, {test_support::phone_udid, Transport::network}));
  EXPECT_THAT(result, FailsWith("the device refused the service: pairing is only possible over a USB cable"));
  // Not even a socket was opened, so the refusal rests on the entry's transport alone.
  EXPECT_EQ(usbmuxd.accepted_sockets(), 0u);
}

TEST_F(PairingTest, OnlyNotTrustedLeadsOn) {
  UsbConnector c = connector();
  auto gone = run(pair_over_usb(c, two_minutes, {"unplugged", Transport::usb}));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind(), DeviceError::Kind::no_device);
  // If a missing device were taken for missing trust, the attempt would go on and ask usbmuxd for
  // its BUID.
  EXPECT_EQ(usbmuxd_requests("ReadBUID"), 0u);
}

TEST_F(PairingTest, PendingThenAcceptedIsAskedEverySecondThenTestedAndSaved) {
  phone.set_pair_script({PairAnswer::dialog_pending, PairAnswer::dialog_pending, PairAnswer::dialog_pending,
                         PairAnswer::accept});
  const auto start = clock.now();
  ASSERT_THAT(pair(), HasValue());
  ASSERT_EQ(pair_times.size(), 4u);
  // Four requests at 0, 1, 2 and 3 s have three gaps of exactly one second, which is also the
  // total checked next.
  for (std::size_t i = 1; i < pair_times.size(); ++i) EXPECT_EQ(pair_times[i] - pair_times[i - 1], std::chrono::seconds(1));
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(3));
  EXPECT_EQ(usbmuxd_requests("SavePairRecord"), 1u);

  auto saved = usbmuxd.pair_record(test_support::phone_udid);
  ASSERT_TRUE(saved.has_value());
  const std::string text(saved->begin(), saved->end());
  // Checked on the raw bytes, because the indentation is gone once the text is parsed.
  EXPECT_NE(text.find("\n\t<key>DeviceCertificate</key>"), std::string::npos) << "tab-indented XML";
  auto parsed = plist::parse_plist(*saved);
  ASSERT_TRUE(parsed.has_value());
  const plist::Dictionary* dict = parsed->as_dict();
  ASSERT_NE(dict, nullptr);
  std::vector<std::string> keys;
  for (const auto& [key, value] : *dict) keys.push_back(key);
  // ElementsAre compares the order as well, so the order in which the keys are written is part of
  // what is fixed here.
  EXPECT_THAT(keys, ElementsAre("DeviceCertificate", "HostPrivateKey", "HostCertificate", "RootPrivateKey",
                                "RootCertificate", "SystemBUID", "HostID", "EscrowBag", "WiFiMACAddress", "UDID"));
  EXPECT_EQ(*dict->find_string("UDID"), test_support::phone_udid);
  EXPECT_EQ(*dict->find_string("SystemBUID"), test_support::system_buid);
  const std::string host = *dict->find_string("HostID");
  // In a version 4 UUID the third group starts with 4 and the fourth with 8, 9, A or B.
  EXPECT_TRUE(std::regex_match(host, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << host;
  // The stored HostID has to be the one the phone accepted, or the saved record would be of no
  // use.
  EXPECT_TRUE(phone.trusts(host));
  // The next ordinary connection reads the saved record.
  EXPECT_THAT(run(connector().connect_device(entry())), HasValue());
}

TEST_F(PairingTest, Refusals) {
  const struct {
    const char* name;
    PairAnswer answer;
    DeviceError::Kind kind;
  } cases[] = {
      {"the person taps Don't Trust", PairAnswer::user_denied, DeviceError::Kind::trust_declined},
      {"the phone is locked", PairAnswer::password_protected, DeviceError::Kind::locked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One answer is enough, since either refusal ends the attempt. Nothing is saved in the first
    // row, so the second starts without a record too.
    phone.set_pair_script({c.answer});
    auto result = pair();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_EQ(usbmuxd_requests("SavePairRecord"), 0u);
  }
}

TEST_F(PairingTest, NoAnswerWithinTheBoundIsTrustPending) {
  // Every Pair makes a fresh RSA key, so a short bound keeps this quick.
  constexpr auto bound = std::chrono::seconds(4);
  // At one request a second, 50 pending answers outlast the 4 s bound, so the attempt ends by time
  // and not because the script ran out.
  phone.set_pair_script(std::vector<PairAnswer>(50, PairAnswer::dialog_pending));
  const auto start = clock.now();
  auto result = pair(bound);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), DeviceError::Kind::trust_pending);
  // The bound counts from the start of the attempt.
  EXPECT_EQ(clock.now() - start, bound);
  EXPECT_EQ(usbmuxd_requests("SavePairRecord"), 0u);
  EXPECT_FALSE(usbmuxd.pair_record(test_support::phone_udid).has_value());
}

TEST_F(PairingTest, SavePairRecordMustAnswerZero) {
  // The reply is well formed but its Number is 1. The attempt must fail although the exchange with
  // the phone got as far as saving.
  usbmuxd.set_reply("SavePairRecord", plist::Dictionary{{"MessageType", plist::Value("Result")},
                                                        {"Number", plist::Value(1)}});
  auto result = pair();
  EXPECT_THAT(result, FailsWith(testing::HasSubstr("SavePairRecord did not return success")));
  EXPECT_FALSE(usbmuxd.pair_record(test_support::phone_udid).has_value());
}

TEST(NewHostId, IsAnUpperCaseVersion4Uuid) {
  auto a = new_host_id();
  auto b = new_host_id();
  ASSERT_THAT(a, HasValue());
  ASSERT_THAT(b, HasValue());
  // A constant would also match the pattern below, so two ids are compared.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
}

}  // namespace
}  // namespace device::usb
