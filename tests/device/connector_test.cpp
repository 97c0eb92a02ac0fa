/*
 * Checks how phones are listed and opened through usbmuxd, and how a device list that also has
 * Wi-Fi routes picks between the two. The first tests pass hand-made records to plain list
 * functions and compare the results. The fixture tests run the connector's coroutines to
 * completion against a simulated usbmuxd and phone, then look at both the outcome and the requests
 * the simulator recorded. A scripted Wi-Fi side counts browses and opens, so a test can tell which
 * route was taken as well as what came back. Replies, gates and values set on the simulators last
 * beyond the block that sets them, so the order of blocks within a test matters.
 */
#include "device/usb/connector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device/devices.h"
#include "tests/device/session_fixture.h"
#include "tests/support/listed_device_printer.h"
#include "tests/support/matchers.h"

namespace device::usb {
namespace {

using core::ListedDevice;
using core::Transport;
using core::UsbmuxdRoute;
using core::WifiRoute;
using test_support::FailsWith;
using test_support::HasValue;
using testing::ElementsAre;
using testing::HasSubstr;

// The default number is why a row that gives none still expects UsbmuxdRoute{1}.
tethrix::UsbmuxdDevice record(std::string udid, tethrix::UsbmuxdConnectionType type, std::uint32_t id = 1) {
  return tethrix::UsbmuxdDevice{.connection_type = std::move(type), .udid = std::move(udid), .device_id = id};
}

const tethrix::UsbmuxdConnectionType usb = tethrix::UsbmuxdUsb{};
// The address appears in no expected value: a listed network entry carries its transport and
// usbmuxd number only.
const tethrix::UsbmuxdConnectionType net = tethrix::UsbmuxdNetwork{boost::asio::ip::make_address("192.168.1.20")};
// A type that is neither USB nor network, for the rows where a record must be dropped or must not
// match.
const tethrix::UsbmuxdConnectionType bluetooth = tethrix::UsbmuxdUnknown{"Bluetooth"};

// An entry is identified by udid and transport together. In the third row the records A/network/4,
// B/USB/5, A/USB/6 become B/5, A/6, A/4: USB entries come first in the order of their records, not
// sorted by udid, and the network entry follows although its record came first.
TEST(ListedUsbDevices, Table) {
  const struct {
    const char* name;
    std::vector<tethrix::UsbmuxdDevice> records;
    std::vector<ListedDevice> expected;
  } cases[] = {
      {"nothing", {}, {}},
      {"twice over USB is once, under the first number",
       {record("A", usb, 1), record("A", usb, 2)},
       {{"A", Transport::usb, UsbmuxdRoute{1}}}},
      {"USB and network are two, USB first, each with its own number",
       {record("A", net, 4), record("B", usb, 5), record("A", usb, 6)},
       {{"B", Transport::usb, UsbmuxdRoute{5}},
        {"A", Transport::usb, UsbmuxdRoute{6}},
        {"A", Transport::network, UsbmuxdRoute{4}}}},
      {"unknown types dropped", {record("C", bluetooth), record("D", usb)}, {{"D", Transport::usb, UsbmuxdRoute{1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listed_usb_devices(c.records), c.expected);
  }
}

// Both parts have to agree. The same udid under the other transport is a different entry, and so
// is another udid under the same transport.
TEST(MatchesEntry, TransportMustMatch) {
  EXPECT_TRUE(matches_entry(record("A", usb), {"A", Transport::usb}));
  EXPECT_TRUE(matches_entry(record("A", net), {"A", Transport::network}));
  EXPECT_FALSE(matches_entry(record("A", usb), {"A", Transport::network}));
  EXPECT_FALSE(matches_entry(record("A", net), {"A", Transport::usb}));
  // An unknown connection type is not taken for USB, even when the udid is right.
  EXPECT_FALSE(matches_entry(record("A", bluetooth), {"A", Transport::usb}));
  EXPECT_FALSE(matches_entry(record("B", usb), {"A", Transport::usb}));
}

// The lists are read one after the other, repeats are dropped, and USB entries are moved ahead of
// network ones without reordering either group. Here USB gives A, C and network gives B, A; the
// second A over USB and the second B over the network disappear.
TEST(MergeDeviceLists, KeepsFirstAppearanceUsbFirst) {
  std::vector<ListedDevice> first = {{"B", Transport::network}, {"A", Transport::usb}, {"A", Transport::usb}};
  std::vector<ListedDevice> second = {{"C", Transport::usb}, {"B", Transport::network}, {"A", Transport::network}};
  EXPECT_THAT(merge_device_lists(first, second),
              ElementsAre(ListedDevice{"A", Transport::usb}, ListedDevice{"C", Transport::usb},
                          ListedDevice{"B", Transport::network}, ListedDevice{"A", Transport::network}));
}

// The same phone under the same transport is one entry, whichever listing
// found it: usbmuxd's route goes first, so it is the one kept.
TEST(MergeDeviceLists, ThePhoneIsKeptOnItsFirstRoute) {
  std::vector<ListedDevice> usbmuxd = {{"B", Transport::network, UsbmuxdRoute{2}}};
  std::vector<ListedDevice> browse = {{"B", Transport::network, WifiRoute{}}, {"C", Transport::network, WifiRoute{}}};
  // B is in both lists and keeps number 2 from the first. C is known to the browse alone, so its
  // Wi-Fi route stays.
  EXPECT_THAT(merge_device_lists(usbmuxd, browse),
              ElementsAre(ListedDevice{"B", Transport::network, UsbmuxdRoute{2}},
                          ListedDevice{"C", Transport::network, WifiRoute{}}));
}

// Adds to the session fixture a connector on the simulated usbmuxd, two ways to describe its phone
// (with and without a number from a listing), and a count of the requests usbmuxd received.
class ConnectorTest : public test_support::SessionTest {
protected:
  // Each call builds a new connector, so calls in one test share the simulator's state but not a
  // connector object.
  UsbConnector connector() {
    return UsbConnector(tethrix::UsbmuxdAddr(tethrix::UsbmuxdUnixSocket{(folder / "usbmuxd").string()}), {}, clock);
  }
  // The phone named, not listed.
  ListedDevice entry(Transport transport = Transport::usb) { return {test_support::phone_udid, transport}; }
  // The phone as usbmuxd lists it.
  ListedDevice listed(std::uint32_t device_id = test_support::phone_device_id) {
    // Passing a number other than the default makes a stale entry: listed(8) names the right phone
    // under a number that does not reach it.
    return {test_support::phone_udid, Transport::usb, UsbmuxdRoute{device_id}};
  }
  // The count covers everything recorded so far in the test. Tests therefore expect running totals
  // or compare with a count taken earlier.
  std::size_t usbmuxd_requests(const std::string& type) const {
    std::size_t n = 0;
    for (const phone_sim::SimRequest& request : usbmuxd.requests()) {
      // A request without a message, or whose message has no MessageType string, is skipped rather
      // than dereferenced.
      const std::string* found = request.message ? request.message->find_string("MessageType") : nullptr;
      if (found && *found == type) ++n;
    }
    return n;
  }
};

// The address is passed as a result that may hold an error. Constructing the connector with an
// error succeeds; the listing and the connect each report it behind the same prefix.
TEST_F(ConnectorTest, ARefusedAddressFailsEachOperationNotTheConnector) {
  UsbConnector refused(std::unexpected(std::string("not on this computer")), {}, clock);
  EXPECT_THAT(run(refused.list_usb_devices()), FailsWith("cannot reach usbmuxd: not on this computer"));
  EXPECT_THAT(run(refused.connect_device(entry())), FailsWith("cannot reach usbmuxd: not on this computer"));
  // Neither operation fell back to the fixture's own usbmuxd, which is running and would have
  // accepted a socket.
  EXPECT_EQ(usbmuxd.accepted_sockets(), 0u);
}

// Here the address is well formed but leads to a socket path of its own in the fixture's folder,
// so the failure comes from connecting. The rest of the text is the system's, hence the check of
// the prefix alone.
TEST_F(ConnectorTest, UnreachableUsbmuxd) {
  UsbConnector nowhere(tethrix::UsbmuxdAddr(tethrix::UsbmuxdUnixSocket{(folder / "none").string()}), {}, clock);
  auto listed = run(nowhere.list_usb_devices());
  // A fatal check, because calling error() on a result that holds a value is undefined. The same
  // guard stands before the other error() calls.
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().kind(), DeviceError::Kind::io);
  EXPECT_THAT(listed.error().detail(), testing::StartsWith("cannot reach usbmuxd: "));
}

TEST_F(ConnectorTest, ListingGivesUpAfterThreeSeconds) {
  usbmuxd.set_fault("ListDevices", phone_sim::Fault::delay);
  const auto start = clock.now();
  EXPECT_THAT(run(connector().list_usb_devices()), FailsWith("timed out: listing devices took longer than 3.0 s"));
  // Equality rather than a bound: the connector waits on the same clock that is read here, so
  // giving up early fails the test just as giving up late does.
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(3));
}

// The entry carries no number, so the connector has to find the phone in usbmuxd's list by udid
// and transport before it can connect.
TEST_F(ConnectorTest, ConnectsAndChecksTheIdentity) {
  auto session = run(connector().connect_device(entry()));
  ASSERT_THAT(session, HasValue());
  EXPECT_EQ((*session)->udid(), test_support::phone_udid);
  EXPECT_TRUE((*session)->holds_lockdown());
  auto info = run((*session)->info());
  ASSERT_THAT(info, HasValue());
  EXPECT_EQ(info->name, "Simulated iPhone");
}

// The last block changes what the simulated phone reports and does not put it back, so a case that
// needs the true udid has to come before it.
TEST_F(ConnectorTest, ConnectFailures) {
  {
    SCOPED_TRACE("not listed under the asked transport");
    // The udid is right, but usbmuxd has the phone over USB only; the connector does not switch
    // transports by itself.
    auto session = run(connector().connect_device(entry(Transport::network)));
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().kind(), DeviceError::Kind::no_device);
  }
  {
    SCOPED_TRACE("another udid");
    auto session = run(connector().connect_device({"someone-else", Transport::usb}));
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().kind(), DeviceError::Kind::no_device);
  }
  {
    SCOPED_TRACE("lockdown reports another phone");
    // usbmuxd still lists the phone under the expected udid, so the look-up succeeds and only
    // lockdown's answer disagrees.
    phone.set_value("UniqueDeviceID", plist::Value("someone-else"));
    EXPECT_THAT(run(connector().connect_device(entry())),
                FailsWith(HasSubstr(std::string("expected device ") + test_support::phone_udid +
                                    ", lockdown reports String(\"someone-else\")")));
    // A value of the wrong type is also a mismatch, and the message shows it with its type, as
    // Integer(7).
    phone.set_value("UniqueDeviceID", plist::Value(7));
    EXPECT_THAT(run(connector().connect_device(entry())), FailsWith(HasSubstr("lockdown reports Integer(7)")));
  }
}

TEST_F(ConnectorTest, WithoutAPairRecordThePhoneIsNotTrusted) {
  // The reply carries a number and no pair record. The connector turns this into not_trusted
  // instead of a general protocol or io failure.
  usbmuxd.set_reply("ReadPairRecord", plist::Dictionary{{"Number", plist::Value(2)}});
  auto session = run(connector().connect_device(entry()));
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().kind(), DeviceError::Kind::not_trusted);
}

// Recorded phones with what the network answers, for the routing rules.
class ScriptedWifi final : public WifiRoutes {
public:
  std::vector<std::string> records;
  // Starts as a successful browse that found nothing. A test may store an error here to make the
  // browse fail.
  DeviceResult<std::vector<std::string>> found = std::vector<std::string>{};
  // Both counters are raised inside the coroutine bodies. An asio awaitable does not run until it
  // is awaited, so they count operations that really started.
  int browses = 0;
  int opens = 0;

  std::vector<std::string> recorded() const override { return records; }
  bool has_record(const std::string& udid) const override {
    return std::find(records.begin(), records.end(), udid) != records.end();
  }
  std::vector<std::string> warnings;
  std::vector<std::string> record_warnings() override { return warnings; }
  boost::asio::awaitable<DeviceResult<std::vector<std::string>>> find_on_network() override {
    ++browses;
    // The member is copied out, so later browses give the same answer until a test changes it.
    co_return found;
  }
  // Opening never yields a session. The fixed wifi_identity failure serves as a marker that the
  // request went over Wi-Fi.
  boost::asio::awaitable<DeviceResult<std::unique_ptr<core::Session>>> open(std::string) override {
    ++opens;
    co_return std::unexpected(DeviceError::wifi_identity("scripted"));
  }
};

// Each block builds its own Devices and, where needed, its own scripted Wi-Fi, while the simulated
// usbmuxd and its request log are shared by all blocks.
TEST_F(ConnectorTest, DeviceListAndRouting) {
  {
    SCOPED_TRACE("no Wi-Fi records: the USB entries, no browse");
    Devices devices(connector());
    auto found = run(devices.list());
    ASSERT_THAT(found, HasValue());
    EXPECT_THAT(*found, ElementsAre(listed()));
    auto session = run(devices.open(entry()));
    ASSERT_THAT(session, HasValue());
    EXPECT_THAT(run((*session)->info()), HasValue());
  }
  {
    SCOPED_TRACE("a recorded phone on the cable is listed once and not browsed for");
    auto wifi = std::make_shared<ScriptedWifi>();
    // The only recorded phone is already in usbmuxd's list, which leaves nothing to browse for.
    wifi->records = {test_support::phone_udid};
    Devices devices(connector(), wifi);
    EXPECT_THAT(run(devices.list()), HasValue(ElementsAre(listed())));
    EXPECT_EQ(wifi->browses, 0);
  }
  {
    SCOPED_TRACE("a recorded phone off the cable: found on the network after the USB ones, browse failure warns");
    auto wifi = std::make_shared<ScriptedWifi>();
    // Records and browse both say W2, W1 while the listing is expected to say W1, W2, so network
    // entries do not simply follow the order in which they were found.
    wifi->records = {"W2", "W1"};
    wifi->found = std::vector<std::string>{"W2", "W1"};
    Devices devices(connector(), wifi);
    EXPECT_THAT(run(devices.list()), HasValue(ElementsAre(listed(), ListedDevice{"W1", Transport::network, WifiRoute{}},
                                                          ListedDevice{"W2", Transport::network, WifiRoute{}})));
    // A failed browse does not fail the listing: the USB entries are still returned, and the
    // error's text becomes a warning.
    wifi->found = std::unexpected(DeviceError::timeout("browsing took longer than 2.5 s"));
    wifi->warnings = {"Wi-Fi for W3 must be set up again"};
    auto listing = run(devices.list_with_warnings());
    ASSERT_THAT(listing, HasValue());
    EXPECT_THAT(listing->entries, ElementsAre(listed()));
    // Warnings about records come before the one about the browse, and the browse warning contains
    // the error's full text, including its "timed out: " prefix.
    EXPECT_THAT(listing->warnings,
                ElementsAre("Wi-Fi for W3 must be set up again",
                            "Wi-Fi devices could not be looked for: timed out: browsing took longer than 2.5 s"));
    wifi->warnings.clear();
    // A Network entry with a record goes over Wi-Fi when usbmuxd does not reach it.
    auto opened = run(devices.open({"W1", Transport::network}));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), DeviceError::Kind::wifi_identity);
    EXPECT_EQ(wifi->opens, 1);
    // One the browse found goes there without asking usbmuxd again.
    const std::size_t listings = usbmuxd_requests("ListDevices");
    auto browsed = run(devices.open({"W1", Transport::network, WifiRoute{}}));
    ASSERT_FALSE(browsed.has_value());
    EXPECT_EQ(browsed.error().kind(), DeviceError::Kind::wifi_identity);
    EXPECT_EQ(wifi->opens, 2);
    // Compared with the earlier count because listings in the blocks above have already raised it.
    EXPECT_EQ(usbmuxd_requests("ListDevices"), listings);
  }
  {
    SCOPED_TRACE("usbmuxd down: a phone found on the network hides the failure; nothing found gives it");
    auto wifi = std::make_shared<ScriptedWifi>();
    wifi->records = {"W1"};
    wifi->found = std::vector<std::string>{"W1"};
    UsbConnector nowhere(tethrix::UsbmuxdAddr(tethrix::UsbmuxdUnixSocket{(folder / "none").string()}), {}, clock);
    Devices devices(nowhere, wifi);
    EXPECT_THAT(run(devices.list()), HasValue(ElementsAre(ListedDevice{"W1", Transport::network, WifiRoute{}})));
    // An empty success, not a browse failure. With no entry to show, usbmuxd's own error becomes
    // the result.
    wifi->found = std::vector<std::string>{};
    auto listed = run(devices.list());
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().kind(), DeviceError::Kind::io);
  }
  {
    SCOPED_TRACE("a Network entry without a record goes to usbmuxd");
    Devices devices(connector());
    auto opened = run(devices.open(entry(Transport::network)));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), DeviceError::Kind::no_device);
  }
}

// A phone chosen on the cable is opened there and nowhere else: gone from
// usbmuxd by the time it is opened, it is NoDevice, even with a Wi-Fi
// record that could reach it.
TEST_F(ConnectorTest, APhoneListedOnTheCableIsNotLookedForOverWifi) {
  auto wifi = std::make_shared<ScriptedWifi>();
  wifi->records = {test_support::phone_udid};
  Devices devices(connector(), wifi);
  auto found = run(devices.list());
  ASSERT_THAT(found, HasValue(ElementsAre(listed())));
  // The cable comes out between the listing and the open.
  usbmuxd.set_reply("ListDevices", plist::Dictionary{{"DeviceList", plist::Value(plist::Array{})}});
  // Both ways to the phone are closed: the gate refuses a connection under the listed number, and
  // the empty list gives a new look-up nothing to find.
  usbmuxd.set_connect_gate([](std::uint32_t) { return false; });
  auto opened = run(devices.open(found->front()));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), DeviceError::Kind::no_device);
  EXPECT_EQ(wifi->opens, 0);
}

// The listing's number is used as it is: opening the listed phone asks
// usbmuxd for nothing but the connections.
TEST_F(ConnectorTest, AListedPhoneIsOpenedWithoutListingAgain) {
  Devices devices(connector());
  auto found = run(devices.list());
  ASSERT_THAT(found, HasValue(ElementsAre(listed())));
  auto session = run(devices.open(found->front()));
  ASSERT_THAT(session, HasValue());
  auto info = run((*session)->info());
  ASSERT_THAT(info, HasValue());
  EXPECT_EQ(info->udid, test_support::phone_udid);
  // The single request is the one made by list(); open() added none.
  EXPECT_EQ(usbmuxd_requests("ListDevices"), 1u);
}

// A number from the listing that is no longer the phone's (it was plugged
// in again, or usbmuxd started over and gave the number to another phone)
// is looked up once: the phone is opened under its udid and transport, or
// the open fails; another phone is never read as it.
TEST_F(ConnectorTest, AStaleNumberIsLookedUpOnce) {
  // A second phone that answers under number 9 with a different udid, used by the second block.
  phone_sim::LockdownSim other(usbmuxd, 9, "someone-else");
  {
    SCOPED_TRACE("plugged in again: the number reaches nobody");
    auto session = run(connector().connect_device(listed(8)));
    ASSERT_THAT(session, HasValue());
    EXPECT_EQ((*session)->udid(), test_support::phone_udid);
    // The expected totals run 1, 2, 3 through the blocks, which is one look-up for each open.
    EXPECT_EQ(usbmuxd_requests("ListDevices"), 1u);
  }
  {
    SCOPED_TRACE("the number is another phone's, which does not take this one's pair record");
    usbmuxd.add_device({.device_id = 9, .udid = "someone-else"});
    auto session = run(connector().connect_device(listed(9)));
    ASSERT_THAT(session, HasValue());
    EXPECT_EQ((*session)->udid(), test_support::phone_udid);
    EXPECT_EQ(usbmuxd_requests("ListDevices"), 2u);
  }
  {
    SCOPED_TRACE("gone from the cable");
    // This reply replaces the real list for the rest of the test, so the block has to stay last.
    usbmuxd.set_reply("ListDevices", plist::Dictionary{{"DeviceList", plist::Value(plist::Array{})}});
    auto session = run(connector().connect_device(listed(8)));
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().kind(), DeviceError::Kind::no_device);
    EXPECT_EQ(usbmuxd_requests("ListDevices"), 3u);
  }
}

// A failure that is the phone's own, under the number it still has, is
// the result after one look-up; the open is not tried twice.
TEST_F(ConnectorTest, AFailureUnderAnUnchangedNumberIsKept) {
  usbmuxd.set_connect_gate([](std::uint32_t) { return false; });
  auto session = run(connector().connect_device(listed()));
  ASSERT_FALSE(session.has_value());
  // The look-up finds the phone still listed under the same number, so the first failure is
  // returned and not no_device.
  EXPECT_EQ(session.error().kind(), DeviceError::Kind::disconnected);
  EXPECT_EQ(usbmuxd_requests("ListDevices"), 1u);
  EXPECT_EQ(usbmuxd_requests("Connect"), 1u);
}

}  // namespace
}  // namespace device::usb
