// What the simulated phone accepts from the field's other tools: usbmuxd's
// Listen with its Attached events, and lockdown's Unpair.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device-protocol/lockdown/client.h"
#include "device-protocol/usbmuxd/client.h"
#include "tests/device-protocol/lockdown_fixture.h"
#include "tests/support/matchers.h"

namespace tethrix {
namespace {

using test_support::HasValue;
using test_support::LockdownTest;

using SimPeers = LockdownTest;

// The phone with sim_udid is already there from the fixture, so adding one device makes two in
// total and Listen owes two Attached events.
TEST_F(SimPeers, ListenSendsAnAttachedEventPerPhone) {
  usbmuxd.add_device({.device_id = 9, .udid = "second-phone"});
  auto mux = run(connect_usbmuxd(UsbmuxdUnixSocket{(folder / "usbmuxd").string()}, 1));
  ASSERT_THAT(mux, HasValue());
  plist::Dictionary listen{{"MessageType", plist::Value("Listen")}};
  ASSERT_THAT(run(send_usbmuxd_plist(*mux, listen)), HasValue());
  // The answer to Listen comes first on the same connection, with Number 0 for success. It has to
  // be read before the loop, or the loop would take it for an event.
  auto result = run(read_usbmuxd_plist(*mux));
  ASSERT_THAT(result, HasValue());
  EXPECT_EQ(result->find("Number")->as_u64(), 0u);
  std::vector<std::string> attached;
  // Each read takes one plist, so exactly two reads match the two phones.
  for (int i = 0; i < 2; ++i) {
    auto event = run(read_usbmuxd_plist(*mux));
    ASSERT_THAT(event, HasValue());
    EXPECT_EQ(*event->find_string("MessageType"), "Attached");
    attached.push_back(*event->find_dict("Properties")->find_string("SerialNumber"));
  }
  // ElementsAre also checks the order: the fixture's phone comes before the one added here.
  EXPECT_THAT(attached, testing::ElementsAre(test_support::sim_udid, "second-phone"));
}

// trust_host first makes the phone trust the host, so the later refusal can only follow from
// Unpair.
TEST_F(SimPeers, UnpairForgetsTheHost) {
  const PairingFile file = trust_host();
  LockdownClient client = connect();
  plist::Dictionary record{{"HostID", plist::Value(file.host_id)}};
  plist::Dictionary unpair{{"Label", plist::Value("plinkora")},
                           {"Request", plist::Value("Unpair")},
                           {"PairRecord", plist::Value(record)}};
  ASSERT_THAT(run(send_plist(client.connection(), unpair)), HasValue());
  EXPECT_THAT(run(read_plist(client.connection())), HasValue());
  EXPECT_FALSE(phone.trusts(file.host_id));
  // A second connection shows that the pairing is gone from the phone itself and not just from the
  // connection that sent Unpair.
  LockdownClient again = connect();
  auto started = run(again.start_session(file));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), DeviceLibraryErrorKind::InvalidHostID);
}

// One connection asks for PasswordProtected twice, first refused and then answered with false, so
// the only thing that changes the outcome is start_session in between.
TEST_F(SimPeers, OnlyPublicValuesBeforeASession) {
  const PairingFile file = trust_host();
  LockdownClient client = connect();
  EXPECT_THAT(run(client.get_value("ProductVersion", std::nullopt)), HasValue(plist::Value("17.4")));
  auto hidden = run(client.get_value("PasswordProtected", std::nullopt));
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().kind(), DeviceLibraryErrorKind::UnknownErrorType);
  // With neither a key nor a domain the phone returns a whole dictionary. Before a session it
  // succeeds but leaves values out, here SerialNumber, instead of failing as the single hidden key
  // does.
  auto all = run(client.get_value(std::nullopt, std::nullopt));
  ASSERT_THAT(all, HasValue());
  EXPECT_FALSE(all->as_dict()->contains("SerialNumber"));
  EXPECT_TRUE(all->as_dict()->contains("UniqueDeviceID"));
  ASSERT_THAT(run(client.start_session(file)), HasValue());
  EXPECT_THAT(run(client.get_value("PasswordProtected", std::nullopt)), HasValue(plist::Value(false)));
}

}  // namespace
}  // namespace tethrix
