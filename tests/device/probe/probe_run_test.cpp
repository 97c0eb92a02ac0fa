/*
 * Runs the whole probe against the simulated phone and network and checks the report lines and the
 * files it leaves. The tests follow the choice of device: the usbmuxd listing, the Wi-Fi records
 * and the Bonjour browse come first, then either a "device: " line and the USB steps or the advice
 * on connecting a phone. State is set up before the run, since plugging in, trusting, writing
 * records and announcing adverts must be in place when the probe looks. Two plain tests at the end
 * cover the list filter and the advert text without a phone.
 */
#include "device/probe/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "tests/device/probe/probe_checks.h"
#include "tests/device/probe/probe_fixture.h"

namespace device::probe {
namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// The report ends with these two entries when no device is chosen: a blank line, then the advice
// as a single entry although its text spans several lines.
const std::string advice_lines[] = {"", std::string(no_device_advice)};

class RunProbeTest : public ProbeFixture {
protected:
  // Drives one run to its end, so the report and the folder can be read right after. With default
  // arguments no device is named and the network route is off.
  void probe(ProbeArgs args = {}, bool with_wifi = true) {
    args.out = out_folder();
    run_void(run_probe(args, out_folder(), report, host(with_wifi)));
  }
  // Points usbmuxd at a socket path on which nothing listens, so the listing fails with an Io
  // error. The Wi-Fi parts of the host stay as they were, which lets a test see that those steps
  // still run.
  ProbeHost unreachable_host() {
    ProbeHost h = host();
    h.usb = usb::UsbConnector(tethrix::UsbmuxdAddr(tethrix::UsbmuxdUnixSocket{(sim_folder / "nobody").string()}),
                              Timeouts{}, clock);
    return h;
  }
  // The phone's second record: usbmuxd reaching it over the network.
  void plug_in_over_network() {
    // The four bytes from offset 4 hold the IPv4 address that devices.txt prints as 192.168.1.30.
    // The entry shares the cable entry's UDID but has device id 4 instead of 3, so usbmuxd lists
    // one phone twice.
    const plist::Data address = {16, 2, 0xF2, 0x7E, 192, 168, 1, 30, 0, 0, 0, 0, 0, 0, 0, 0};
    usbmuxd.add_device({.device_id = 4, .udid = usb_udid, .connection_type = "Network", .network_address = address});
  }
};

TEST_F(RunProbeTest, UsbmuxdUnreachable) {
  run_void(run_probe(ProbeArgs{}, out_folder(), report, unreachable_host()));
  // One failed listing, two Wi-Fi steps and the two advice entries make five. The exact size also
  // guards the indexing below.
  ASSERT_EQ(report.lines.size(), 5u);
  EXPECT_THAT(report.lines[0], StartsWith("FAIL      0 ms  usbmuxd ListDevices: "));
  EXPECT_THAT(report.lines[0], HasSubstr("[Io("));
  EXPECT_EQ(report.lines[1], "OK        0 ms  Wi-Fi records held by this computer: 0 record(s)");
  EXPECT_EQ(report.lines[2],
            "OK        0 ms  Bonjour browse _remotepairing._tcp (4 s, contacts nothing): 0 advert(s), 0 matching our "
            "records");
  EXPECT_THAT(std::vector<std::string>(report.lines.begin() + 3, report.lines.end()),
              testing::ElementsAreArray(advice_lines));
  EXPECT_EQ(files(), (std::set<std::string>{"wifi-adverts.txt", "wifi-records.txt"})) << "no devices.txt";
}

TEST_F(RunProbeTest, NoPhoneAndNoRecords) {
  probe();
  EXPECT_EQ(report.lines[0], "OK        0 ms  usbmuxd ListDevices: 0 raw entries, 0 usable");
  // The raw entries come first, then a blank line and the probe's own view. With no entries the
  // file therefore begins with the blank line.
  EXPECT_EQ(file("devices.txt"), "\nas seen by Plinkora:\n");
  EXPECT_EQ(file("wifi-adverts.txt"), "0 other advert(s) on this network, not recorded (not ours)\n");
  EXPECT_EQ(file("wifi-records.txt"), "folder: " + context_.folder.string() + "\nkeys: " + store_->location() + "\n");
  EXPECT_EQ(report.lines.size(), 5u);
  EXPECT_EQ(report.lines.back(), no_device_advice);
  EXPECT_EQ(no_device_advice.find("No iPhone or iPad found.\n\n  1. Connect"), 0u);
  EXPECT_TRUE(no_device_advice.ends_with("then unplug and run the probe\nwith --network.)"));
  expect_private_modes(out_folder());
}

TEST_F(RunProbeTest, WithoutADataFolderTheWifiStepsAreLeftOutSilently) {
  probe({}, false);
  EXPECT_THAT(report.lines, ElementsAre(StartsWith("OK        0 ms  usbmuxd ListDevices"), "", no_device_advice));
}

TEST_F(RunProbeTest, TheBrowseRunsItsFourSecondsEvenWhenOurPhoneAnswersAtOnce) {
  write_file(good_file());
  // The record file and its key are stored separately, and both are needed for the record to read
  // "usable" and for its advert to be matched.
  put_key(plist::Value(good_key()));  // alt_irk 0x33 * 16
  announce_phone(0ms, "ours", 0x33, "192.168.1.20");
  announce_phone(10ms, "foreign", 0x99, "fe80::1");
  probe();
  // The phone answers at 0 ms, yet the full four seconds pass on the network's fake clock. The
  // report measures steps on another clock, which is why the browse line still reads 0 ms.
  EXPECT_EQ(fake_->now() - fake_->start(), 4s);
  EXPECT_THAT(report.lines, Contains("OK        0 ms  Bonjour browse _remotepairing._tcp (4 s, contacts nothing): "
                                     "2 advert(s), 1 matching our records"));
  EXPECT_THAT(report.lines, Contains("OK        0 ms  Wi-Fi records held by this computer: 1 record(s)"));
  EXPECT_EQ(file("wifi-records.txt"),
            "folder: " + context_.folder.string() + "\nkeys: " + store_->location() + "\n" +
                std::string(wifi::test_udid) +
                " created 2025-03-01T08:05:09Z name Anna's iPhone: usable (phone key recorded)\n");
  const std::string adverts = file("wifi-adverts.txt");
  EXPECT_THAT(adverts, StartsWith("instance ours host ours.local. port 49152\n  txt {\"authtag\": \""));
  EXPECT_THAT(adverts, HasSubstr("\"identifier\": \"ours-id\"}\n  addresses [192.168.1.20:49152]\n"
                                 "  matches record: [\"" +
                                 std::string(wifi::test_udid) +
                                 "\"]\n"
                                 "1 other advert(s) on this network, not recorded (not ours)\n"));
  // An advert that matches no record is only counted; its name must not reach the file.
  EXPECT_THAT(adverts, testing::Not(HasSubstr("foreign")));
  // Without --network the phone found on the network is not probed.
  EXPECT_EQ(report.lines.back(), no_device_advice);

  std::vector<std::string> secrets;
  // Each key is searched for in three forms: hex, base64 and raw bytes. For the fill 0x33 that is
  // 16 raw bytes and 32 hex digits.
  for (std::uint8_t fill : {0x11, 0x33}) {
    std::vector<std::uint8_t> bytes(fill == 0x11 ? 32 : 16, fill);
    secrets.push_back(base::hex_lower(bytes));
    secrets.push_back(base::base64_encode(bytes));
    secrets.emplace_back(bytes.begin(), bytes.end());
  }
  expect_no_key_material(out_folder(), secrets);
}

TEST_F(RunProbeTest, ARecordWithoutItsKeyIsListedAsNeedingSetUpAgain) {
  write_file(good_file());  // no key in the store
  probe();
  EXPECT_THAT(report.lines, Contains("OK        0 ms  Wi-Fi records held by this computer: 1 record(s)"));
  const std::string records = file("wifi-records.txt");
  EXPECT_THAT(records, HasSubstr("\n" + std::string(wifi::test_udid) +
                                 " created 2025-03-01T08:05:09Z name Anna's iPhone: needs setup again ("));
  EXPECT_THAT(records, EndsWith(")\n"));
}

TEST_F(RunProbeTest, APhoneOnTheCableAndOverTheNetworkIsProbedOnTheCable) {
  plug_in();
  plug_in_over_network();
  trust();
  probe();
  EXPECT_EQ(
      file("devices.txt"),
      "UsbmuxdDevice { connection_type: Usb, udid: \"00008030-001A2B3C4D5E6F70\", device_id: 3 }\n"
      "UsbmuxdDevice { connection_type: Network(192.168.1.30), udid: \"00008030-001A2B3C4D5E6F70\", device_id: 4 }\n"
      "\nas seen by Plinkora:\n00008030-001A2B3C4D5E6F70 usb\n00008030-001A2B3C4D5E6F70 network\n");
  EXPECT_THAT(report.lines, Contains("OK        0 ms  usbmuxd ListDevices: 2 raw entries, 2 usable"));
  const std::vector<std::string> chosen = lines_from("device: ");
  // Stops the test before the indexing below if the "device: " line or the one after it is
  // missing.
  ASSERT_GE(chosen.size(), 2u);
  EXPECT_EQ(chosen[0], "device: 00008030-001A2B3C4D5E6F70 over usb");
  // The first USB step directly after the "device: " line shows that the chosen entry went on to
  // the USB probe.
  EXPECT_THAT(chosen[1], StartsWith("OK        0 ms  usbmuxd ReadBUID"));
  EXPECT_THAT(report.lines, Contains("OK        0 ms  connect: pair record, TLS session, identity checked"));
  expect_plistlib_reads_every_xml(out_folder());
}

TEST_F(RunProbeTest, NetworkWithoutAnAdvertFallsBackToTheUsbmuxdNetworkEntry) {
  plug_in();
  plug_in_over_network();
  trust();
  ProbeArgs args;
  args.network = true;
  probe(args);
  const std::vector<std::string> from = lines_from("no RemotePairing device");
  ASSERT_GE(from.size(), 3u);
  // The cable entry is present too, but with network set it is passed over: the fallback takes the
  // entry with device id 4.
  EXPECT_EQ(from[0], "no RemotePairing device on the network; trying the usbmuxd Wi-Fi entry");
  EXPECT_EQ(from[1], "device: 00008030-001A2B3C4D5E6F70 over network");
  EXPECT_EQ(from[2], "(Wi-Fi sync route: this run doubles as experiment E7c)");
}

TEST_F(RunProbeTest, ADeviceThatIsNotListedGetsTheAdvice) {
  plug_in();
  trust();
  ProbeArgs args;
  // A phone is plugged in and trusted, but under another UDID. The probe must not fall back to it
  // when a device was asked for by name.
  args.device = "00008110-0000000000000099";
  probe(args);
  EXPECT_EQ(report.lines.back(), no_device_advice);
  EXPECT_THAT(report.lines, testing::Not(Contains(StartsWith("device: "))));
}

TEST(ProbeRunHelpers, UsbFilterKeepsListOrder) {
  // The filter goes by UDID alone. Asking for "a" keeps both its usb and its network entry and
  // drops "b", no UDID keeps the whole list, and an unknown one gives an empty list.
  const std::vector<core::ListedDevice> list{
      {"a", core::Transport::usb}, {"b", core::Transport::usb}, {"a", core::Transport::network}};
  const std::vector<core::ListedDevice> only_a{{"a", core::Transport::usb}, {"a", core::Transport::network}};
  EXPECT_EQ(usb_filter(list, "a"), only_a);
  EXPECT_EQ(usb_filter(list, std::nullopt), list);
  EXPECT_TRUE(usb_filter(list, "c").empty());
  EXPECT_FALSE(never_stop_early({}));
}

TEST(ProbeRunHelpers, AdvertTextWritesIpv6WithItsNumericZone) {
  wifi::dnssd::Advert advert{.name = "n", .host = "h.local.", .addresses = {}, .txt = {{"k", "v\"q"}}, .port = 7};
  auto v6 = boost::asio::ip::make_address_v6("fe80::1");
  // The zone is written as the number 5 and not as an interface name. In the expected text the
  // outer brackets enclose the address list and the inner ones set the IPv6 address apart from
  // port 7. The quote inside the TXT value comes out escaped.
  v6.scope_id(5);
  advert.addresses.emplace_back(boost::asio::ip::address(v6), 7);
  EXPECT_EQ(advert_text(advert, {"u1", "u2"}),
            "instance n host h.local. port 7\n  txt {\"k\": \"v\\\"q\"}\n  addresses [[fe80::1%5]:7]\n"
            "  matches record: [\"u1\", \"u2\"]\n");
}

}  // namespace
}  // namespace device::probe
