/*
 * Runs the Wi-Fi probe against a fake link and checks its report lines, its output files and how
 * it treats tunnels. WifiProbeTest calls probe_device with a known udid, so its reports start at
 * the first connect line. NetworkRouteTest goes through run_probe instead, where the records and
 * the Bonjour advert decide which phone is probed. A test changes the fake phone first, runs the
 * probe to its end, and then reads the report, the folder and the phone's counters.
 */
#include "device/probe/wifi_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/device/probe/fake_wifi_link.h"
#include "tests/device/probe/probe_checks.h"
#include "tests/device/probe/probe_fixture.h"

namespace device::probe {
namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// The fixture and the link share one FakeWifiPhone, so a test can change attempts or services
// after the link has been built and the probe will see it.
class WifiProbeTest : public ProbeFixture {
protected:
  WifiProbeTest() : wifi_phone(std::make_shared<FakeWifiPhone>()), link(wifi_phone) {
    // A reference into the fake phone, so these assignments change what it answers; the expected
    // "iPhone14,2 (17.4)" lines come from here.
    core::DeviceInfo& device = wifi_phone->home.device;
    device.udid = std::string(wifi::test_udid);
    device.product_type = "iPhone14,2";
    device.product_version = "17.4";
    device.build_version = "21E219";
  }
  // Skips the route choice, so no "device: " line is reported and no records or adverts are
  // involved.
  void probe() { run_void(probe_device(std::string(wifi::test_udid), link, clock, out_folder(), report)); }

  // Must stay declared before link: members are initialised in declaration order, and link is
  // built from this pointer.
  std::shared_ptr<FakeWifiPhone> wifi_phone;
  FakeWifiLink link;
};

// A complete run in order. Finding no wallpaper counts as a result, not a failure: that step is
// reported as OK with None.
TEST_F(WifiProbeTest, APhoneOverWifi) {
  probe();
  EXPECT_THAT(
      report.lines,
      ElementsAre(
          "OK        0 ms  Wi-Fi connect #1 (new tunnel): discovery 120 ms, tcp 4 ms, pair-verify 30 ms",
          "OK        0 ms  Wi-Fi connect #2 (new tunnel): tcp 4 ms, pair-verify 30 ms",
          "OK        0 ms  Wi-Fi connect #3 (new tunnel): tcp 4 ms, pair-verify 30 ms",
          "OK        0 ms  RSD services and properties: 4 services; springboard shim true, installation_proxy shim "
          "true, "
          "lockdown true",
          "OK        0 ms  Wi-Fi Session::info: iPhone iPhone14,2 (17.4)",
          "OK        0 ms  Wi-Fi Session::lock_state: Unlocked (PasswordProtected = Ok(Boolean(false)))",
          "OK        0 ms  Wi-Fi open service com.apple.mobile.lockdown.remote.trusted: opened (RSDCheckin done), then "
          "closed",
          "OK        0 ms  Wi-Fi open service com.apple.springboardservices.shim.remote: opened (RSDCheckin done), "
          "then closed",
          "OK        0 ms  Wi-Fi open service com.apple.mobile.installation_proxy.shim.remote: opened (RSDCheckin "
          "done), "
          "then closed",
          StartsWith(
              "OK        0 ms  Wi-Fi getHomeScreenIconMetrics: Dictionary({\"homeScreenIconColumns\": Integer(4)"),
          "OK        0 ms  Wi-Fi getInterfaceOrientation: Dictionary({\"interfaceOrientation\": Integer(1)})",
          "screen: orientation 1; 4 x 6, Dock 4, folders 3 x 3, ? pages, ? x ? pt, icon ? x ? pt",
          StartsWith("OK        0 ms  Wi-Fi getIconState: "),
          "OK        0 ms  Wi-Fi installation_proxy Browse (with placeholders): 15 entries, 14 mapped",
          "OK        0 ms  Wi-Fi getIconPNGData settings (com.apple.Preferences): 21 bytes",
          "OK        0 ms  Wi-Fi getIconPNGData first-dock-item (com.apple.mobilephone): 21 bytes",
          "OK        0 ms  Wi-Fi Session::wallpaper_png (new tunnel): None: neither request gave a picture",
          StartsWith(
              "OK        0 ms  Wi-Fi readback-shaped read #1 (connect + info + icon state): connect 0 ms, total 0 ms, "
              "array of 3 lists"),
          StartsWith("OK        0 ms  Wi-Fi readback-shaped read #2"),
          StartsWith("OK        0 ms  Wi-Fi readback-shaped read #3")));
  // No wifi-wallpaper.png here, since a step that found no picture writes no file. The files of
  // the route choice are absent too, because probe_device is called directly.
  EXPECT_EQ(files(), (std::set<std::string>{
                         "wifi-device-info.txt", "wifi-icon-first-dock-item.png", "wifi-icon-metrics.reply",
                         "wifi-icon-metrics.xml", "wifi-icon-settings.png", "wifi-icon-state-fv-2.keys.txt",
                         "wifi-icon-state-fv-2.reply", "wifi-icon-state-fv-2.xml", "wifi-installed-apps-raw.xml",
                         "wifi-interface-orientation.reply", "wifi-interface-orientation.xml", "wifi-lock-state.txt",
                         "wifi-rsd-properties.xml", "wifi-rsd-services.txt", "wifi-screen.txt"}));
  EXPECT_EQ(file("wifi-rsd-services.txt"),
            "com.apple.afc.shim.remote 50300\ncom.apple.mobile.installation_proxy.shim.remote 50200\n"
            "com.apple.mobile.lockdown.remote.trusted 50001\ncom.apple.springboardservices.shim.remote 50100\n");
  EXPECT_THAT(file("wifi-device-info.txt"), HasSubstr("    transport: Network,\n"));
  EXPECT_EQ(wifi_phone->tunnels_opened, 3 + 4) << "three attempts, the wallpaper and three reads";
  // Each tunnel must be closed again, those of the three attempts included; a step that keeps one
  // open shows up as a difference here.
  EXPECT_EQ(wifi_phone->tunnels_closed, wifi_phone->tunnels_opened);
  // The probe may only read. The search is case-sensitive and covers the whole request, so a call
  // such as setIconState would be caught.
  for (const std::string& request : wifi_phone->requests) EXPECT_THAT(request, Not(HasSubstr("set"))) << request;
  expect_plistlib_reads_every_xml(out_folder());
  expect_private_modes(out_folder());
}

TEST_F(WifiProbeTest, WhenAttemptTwoFailsTheStepsRunOverTheFirstTunnel) {
  // Attempt #1 connects and #2 is refused. The probe then stops trying, so the steps begin at the
  // third report line, over the first tunnel.
  wifi_phone->attempts = {true, false, true};
  probe();
  // Guards the three indexed reads below.
  ASSERT_GE(report.lines.size(), 3u);
  EXPECT_THAT(report.lines[0], StartsWith("OK        0 ms  Wi-Fi connect #1 (new tunnel): "));
  EXPECT_THAT(report.lines[1], StartsWith("FAIL      0 ms  Wi-Fi connect #2: "));
  EXPECT_THAT(report.lines[1], HasSubstr("[WifiNotTrusted(\"pair-verify refused\")]"));
  EXPECT_THAT(report.lines[2], StartsWith("OK        0 ms  RSD services and properties: "));
  EXPECT_THAT(report.lines, Not(Contains(HasSubstr("Wi-Fi connect #3"))));
  // The last step still succeeds, so the failed attempt did not cut the run short.
  EXPECT_THAT(report.lines, Contains(StartsWith("OK        0 ms  Wi-Fi readback-shaped read #3")));
  EXPECT_FALSE(report.needs_attention) << "a Wi-Fi trust failure is not one the advice covers";
}

// With the first attempt failed there is no earlier tunnel to fall back on: the report is that
// single line, and no file has been written by then.
TEST_F(WifiProbeTest, NoConnectionEndsTheProbeOfThePhone) {
  wifi_phone->attempts = {false};
  probe();
  EXPECT_THAT(report.lines, ElementsAre(StartsWith("FAIL      0 ms  Wi-Fi connect #1: ")));
  EXPECT_TRUE(files().empty());
}

TEST_F(WifiProbeTest, WithoutTheSpringboardShim) {
  // Taken out by name before the run, which leaves three of the four services. The lockdown steps
  // must not notice.
  std::erase_if(wifi_phone->services,
                [](const RsdService& s) { return s.name == "com.apple.springboardservices.shim.remote"; });
  probe();
  EXPECT_THAT(report.lines, Contains("OK        0 ms  RSD services and properties: 3 services; springboard shim false, "
                                     "installation_proxy shim true, lockdown true"));
  EXPECT_THAT(report.lines, Contains("OK        0 ms  Wi-Fi Session::info: iPhone iPhone14,2 (17.4)"));
  EXPECT_THAT(report.lines,
              Contains(StartsWith("FAIL      0 ms  Wi-Fi open service com.apple.springboardservices.shim")));
  EXPECT_THAT(report.lines, Contains(StartsWith("FAIL      0 ms  Wi-Fi getIconState: ")));
  EXPECT_THAT(report.lines, Contains(StartsWith("FAIL      0 ms  Wi-Fi getHomeScreenIconMetrics: ")));
  // Gathers the icon steps by name, so that the check below can also prove that one is missing.
  std::vector<std::string> icons;
  for (const std::string& line : report.lines)
    if (line.find("getIconPNGData") != std::string::npos) icons.push_back(line);
  // Only the settings icon is tried. The first Dock item is known from the icon state, which
  // failed, so there is no second bundle id to ask for.
  EXPECT_THAT(icons,
              ElementsAre(StartsWith("FAIL      0 ms  Wi-Fi getIconPNGData settings (com.apple.Preferences): ")));
}

// The run order hands a phone found on the network to the Wi-Fi probe.
class NetworkRouteTest : public WifiProbeTest {
protected:
  // Runs after the base constructor and leaves two records with one identity key, so the choice
  // between them cannot rest on the advert. The 0x33 fill has to be the same in the record and the
  // advert.
  NetworkRouteTest() {
    write_file(good_file());
    put_key(plist::Value(good_key()));
    record_phone(std::string(second), 0x33);  // the same identity key: one advert matches both
    announce_phone(0ms, "ours", 0x33, "192.168.1.20");
  }
  void route(std::optional<std::string> device) {
    ProbeHost h = host();
    // A fresh fake phone for each call, so the inherited wifi_phone and link take no part in these
    // runs.
    h.wifi_link = std::make_shared<FakeWifiLink>(std::make_shared<FakeWifiPhone>());
    ProbeArgs args{.out = out_folder(), .note = "", .device = std::move(device), .network = true};
    run_void(run_probe(args, out_folder(), report, std::move(h)));
  }
  static constexpr std::string_view second = "00008120-0000000000000002";
};

// Both cases see the same records and the same advert; only the device argument differs, so a
// different choice can come from nothing else.
TEST_F(NetworkRouteTest, TheFirstMatchedPhoneUnlessDeviceNamesAnother) {
  const struct {
    const char* name;
    std::optional<std::string> device;
    std::string chosen;
  } cases[] = {
      {"first matched", std::nullopt, std::string(wifi::test_udid)},
      {"named", std::string(second), std::string(second)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Report lines add up across runs. Without the reset, the second case would find the first
    // one's "device: " line and check the wrong choice.
    report = ProbeReport{};
    route(c.device);
    // The matches are counted per record, not per advert, so one advert gives 2.
    EXPECT_THAT(report.lines, Contains("OK        0 ms  Bonjour browse _remotepairing._tcp (4 s, contacts nothing): "
                                       "1 advert(s), 2 matching our records"));
    const std::vector<std::string> from = lines_from("device: ");
    // The two reads below need the chosen device and at least one line after it.
    ASSERT_GE(from.size(), 2u);
    EXPECT_EQ(from[0], "device: " + c.chosen + " over Wi-Fi (RemotePairing tunnel)");
    // The connect line right after the choice shows that the phone was really handed to the Wi-Fi
    // probe.
    EXPECT_THAT(from[1], StartsWith("OK        0 ms  Wi-Fi connect #1 (new tunnel)"));
  }
}

}  // namespace
}  // namespace device::probe
