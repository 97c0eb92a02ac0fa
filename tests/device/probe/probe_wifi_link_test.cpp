// The Wi-Fi probe through its real link: real Wi-Fi sessions, their
// SpringBoard, lockdown and installation-proxy exchanges over TCP to a phone
// behind a loopback tunnel, from the run's route choice to the last read.
#include "device/probe/wifi_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "tests/device/probe/probe_checks.h"
#include "tests/device/probe/probe_fixture.h"
#include "tests/device/probe/tunnel_phone.h"
#include "tests/sim/probe_answers_sim.h"

namespace device::probe {
namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// The identity key of the recorded phone; the private key is the
// fixture's 32 bytes of 0x11.
constexpr std::uint8_t irk_fill = 0xA7;

// Sets up one phone twice: as a record held by this computer and as a Bonjour advert. Both are
// made with irk_fill, and that shared key is what makes the browse count the advert as matching,
// so changing one side alone leaves no Wi-Fi route.
class WifiLinkTest : public ProbeFixture {
protected:
  // phone runs on the inherited io_, which exists before any member of this class and outlives it.
  WifiLinkTest() : phone(io_.get_executor(), std::string(wifi::test_udid)) {
    record_phone(std::string(wifi::test_udid), irk_fill);
    announce_phone(0ms, "ours", irk_fill, "192.168.1.20");
  }

  // The link is the real one; only the connection call handed to it comes from the test phone.
  // With no device named and network set, run_probe has to pick the phone itself. Set
  // phone.attempts and phone.locked and call phone.serve() before this, since the whole run
  // happens inside it.
  void probe() {
    ProbeHost h = host();
    h.wifi_link = tunnel_probe_link(phone.connect(clock));
    ProbeArgs args{.out = out_folder(), .note = "", .device = std::nullopt, .network = true};
    run_void(run_probe(args, out_folder(), report, std::move(h)));
  }

  // The lines after the route choice.
  std::vector<std::string> wifi_lines() const {
    // lines_from includes the "device: " line itself, so that one is dropped. A run that never
    // chose a phone gives an empty list, and the check keeps erase away from an empty vector.
    std::vector<std::string> from = lines_from("device: ");
    if (!from.empty()) from.erase(from.begin());
    return from;
  }

  // Configured before probe(), then asked afterwards which requests arrived, how many connections
  // were made and how many tunnels are still open.
  TunnelPhone phone;
};

// Pins the complete run: each report line in order, the exact set of files, and the requests as
// the phone received them.
TEST_F(WifiLinkTest, APhoneOverWifi) {
  phone.serve();
  probe();
  // ElementsAre fails on a missing, extra or moved line, so a new probe step needs its line here
  // at its place in the run. Only the first connect line has a discovery time; the next two go
  // without one.
  EXPECT_THAT(
      report.lines,
      ElementsAre(
          "OK        0 ms  usbmuxd ListDevices: 0 raw entries, 0 usable",
          "OK        0 ms  Wi-Fi records held by this computer: 1 record(s)",
          "OK        0 ms  Bonjour browse _remotepairing._tcp (4 s, contacts nothing): 1 advert(s), 1 matching our "
          "records",
          "device: 00008110-000A1B2C3D4E5F60 over Wi-Fi (RemotePairing tunnel)",
          "OK        0 ms  Wi-Fi connect #1 (new tunnel): discovery 120 ms, tcp 4 ms, pair-verify 30 ms, tunnel 8 ms, "
          "rsd 0 ms",
          "OK        0 ms  Wi-Fi connect #2 (new tunnel): tcp 4 ms, pair-verify 30 ms, tunnel 8 ms, rsd 0 ms",
          "OK        0 ms  Wi-Fi connect #3 (new tunnel): tcp 4 ms, pair-verify 30 ms, tunnel 8 ms, rsd 0 ms",
          "OK        0 ms  RSD services and properties: 4 services; springboard shim true, installation_proxy shim "
          "true, lockdown true",
          "OK        0 ms  Wi-Fi Session::info: iPhone iPhone14,2 (17.4)",
          "OK        0 ms  Wi-Fi Session::lock_state: Unlocked (PasswordProtected = Ok(Boolean(false)))",
          "OK        0 ms  Wi-Fi open service com.apple.mobile.lockdown.remote.trusted: opened (RSDCheckin done), then "
          "closed",
          "OK        0 ms  Wi-Fi open service com.apple.springboardservices.shim.remote: opened (RSDCheckin done), "
          "then closed",
          "OK        0 ms  Wi-Fi open service com.apple.mobile.installation_proxy.shim.remote: opened (RSDCheckin "
          "done), then closed",
          StartsWith("OK        0 ms  Wi-Fi getHomeScreenIconMetrics: Dictionary({\"homeScreenIconColumns\": "
                     "Integer(4)"),
          "OK        0 ms  Wi-Fi getInterfaceOrientation: Dictionary({\"interfaceOrientation\": Integer(1)})",
          "screen: orientation 1; 4 x 6, Dock 4, folders 3 x 3, ? pages, ? x ? pt, icon ? x ? pt",
          "OK        0 ms  Wi-Fi getIconState: 872 bytes",
          "OK        0 ms  Wi-Fi installation_proxy Browse (with placeholders): 15 entries, 14 mapped",
          "OK        0 ms  Wi-Fi getIconPNGData settings (com.apple.Preferences): 29 bytes",
          "OK        0 ms  Wi-Fi getIconPNGData first-dock-item (com.apple.mobilephone): 29 bytes",
          "OK        0 ms  Wi-Fi Session::wallpaper_png (new tunnel): stored wallpaper image, 26702 bytes",
          "OK        0 ms  Wi-Fi readback-shaped read #1 (connect + info + icon state): connect 0 ms, total 0 ms, "
          "array of 3 lists (Dock, then pages?), items per list [4, 4, 5]",
          StartsWith("OK        0 ms  Wi-Fi readback-shaped read #2 (connect + info + icon state): connect 0 ms"),
          StartsWith("OK        0 ms  Wi-Fi readback-shaped read #3 (connect + info + icon state): connect 0 ms")));

  // The whole set is compared, so a stray file fails as surely as a missing one. devices.txt,
  // wifi-adverts.txt and wifi-records.txt belong to the route choice; the other names come from
  // the steps over the tunnel.
  EXPECT_EQ(files(), (std::set<std::string>{
                         "devices.txt", "wifi-adverts.txt", "wifi-device-info.txt", "wifi-icon-first-dock-item.png",
                         "wifi-icon-metrics.reply", "wifi-icon-metrics.xml", "wifi-icon-settings.png",
                         "wifi-icon-state-fv-2.keys.txt", "wifi-icon-state-fv-2.reply", "wifi-icon-state-fv-2.xml",
                         "wifi-installed-apps-raw.xml", "wifi-interface-orientation.reply",
                         "wifi-interface-orientation.xml", "wifi-lock-state.txt", "wifi-records.txt",
                         "wifi-rsd-properties.xml", "wifi-rsd-services.txt", "wifi-screen.txt", "wifi-wallpaper.png"}));
  EXPECT_THAT(file("wifi-rsd-services.txt"), StartsWith("com.apple.afc.shim.remote 9\n"));
  EXPECT_THAT(file("wifi-rsd-properties.xml"), HasSubstr("<string>F2LXK0AAHG7F</string>"));
  EXPECT_EQ(file("wifi-device-info.txt"),
            "DeviceInfo {\n    udid: \"00008110-000A1B2C3D4E5F60\",\n    transport: Network,\n    name: \"Anna's "
            "iPhone\",\n    product_type: \"iPhone14,2\",\n    product_version: \"17.4\",\n    build_version: "
            "\"21E219\",\n    device_class: \"iPhone\",\n}\n");
  // The first line is the raw lockdown answer, the second the state the session derives from it:
  // false for PasswordProtected reads as Unlocked.
  EXPECT_EQ(file("wifi-lock-state.txt"), "PasswordProtected: Ok(Boolean(false))\nlock_state: Ok(Unlocked)\n");
  EXPECT_EQ(file("wifi-screen.txt"), "orientation 1; 4 x 6, Dock 4, folders 3 x 3, ? pages, ? x ? pt, icon ? x ? pt\n");
  // The expected bytes come from the same simulator function as the phone's picture, so this shows
  // that the image is stored byte for byte.
  const plist::Data wallpaper = phone_sim::probe_wallpaper_png();
  EXPECT_EQ(file("wifi-wallpaper.png"), std::string(wallpaper.begin(), wallpaper.end()));
  // Eight signature bytes followed by the 21 characters of the bundle id give the 29 bytes
  // reported above. The hex escapes end where they should because neither P nor the backslash is a
  // hex digit.
  EXPECT_EQ(file("wifi-icon-settings.png"), "\x89PNG\r\n\x1a\ncom.apple.Preferences");

  // Three attempts, then the wallpaper's and the three reads' own tunnels,
  // each closed before the next step; nothing but reads went out.
  EXPECT_EQ(phone.connections(), 3 + 4);
  EXPECT_EQ(phone.tunnels_open(), 0);
  // The first getIconState belongs to the icon state step and the last three to the
  // readback-shaped reads, one each. The wallpaper request sits between them because its step runs
  // after the icons and before the reads.
  EXPECT_THAT(phone.requests(tunnel_springboard),
              ElementsAre("getHomeScreenIconMetrics", "getInterfaceOrientation", "getIconState", "getIconPNGData",
                          "getIconPNGData", "getHomeScreenWallpaperPNGData", "getIconState", "getIconState",
                          "getIconState"));
  EXPECT_THAT(phone.requests(tunnel_proxy), ElementsAre("Browse with placeholders"));
  // The first GetValue serves Session::info and the last three the info part of each
  // readback-shaped read. PasswordProtected is asked for twice because the lock step records both
  // the raw answer and the session's lock state.
  EXPECT_THAT(phone.requests(tunnel_lockdown),
              ElementsAre("GetValue", "GetValue PasswordProtected", "GetValue PasswordProtected", "GetValue",
                          "GetValue", "GetValue"));

  expect_plistlib_reads_every_xml(out_folder());
  expect_private_modes(out_folder());
}

// Searches all output of a full run for the two keys in the forms in which they could plausibly be
// printed.
TEST_F(WifiLinkTest, NoKeyMaterialReachesAFileOrALine) {
  phone.serve();
  probe();
  // Reaching the last read proves that the run was complete. Without this, a probe that stopped
  // early would leave little to search and the test would pass for nothing.
  ASSERT_THAT(report.lines, Contains(StartsWith("OK        0 ms  Wi-Fi readback-shaped read #3")));
  std::vector<std::string> secrets;
  for (std::uint8_t fill : {std::uint8_t{0x11}, irk_fill}) {
    // The identity key has 16 bytes and the private key 32, and each is one byte repeated, so the
    // fill value alone tells which length to build.
    const std::size_t size = fill == irk_fill ? 16 : 32;
    const std::string raw(size, static_cast<char>(fill));
    const core::Bytes bytes(raw.begin(), raw.end());
    secrets.push_back(raw);
    secrets.push_back(base::hex_lower(bytes));
    // Sixteen base64 characters stand for the first 12 key bytes. Stopping there keeps the search
    // independent of the padding and of whatever was encoded after the key.
    secrets.push_back(base::base64_encode(bytes).substr(0, 16));
  }
  expect_no_key_material(out_folder(), secrets);
  // The report lines are held in memory apart from the output folder, so they need a search of
  // their own.
  for (const std::string& line : report.lines)
    for (const std::string& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// A failed second attempt must not cost the run the tunnel that the first attempt already opened.
TEST_F(WifiLinkTest, WhenAttemptTwoFailsTheStepsRunOverTheFirstTunnel) {
  // One entry per connection, in order. The second is refused its tunnel; the next four serve the
  // wallpaper and the three readback-shaped reads. Six connections are made in all, so the last
  // entry stays unused.
  phone.attempts = {true, false, true, true, true, true, true};
  phone.serve();
  probe();
  const std::vector<std::string> lines = wifi_lines();
  // Stops here if the run was too short, as the indexing and the begin() + 2 below need at least
  // two lines before them and one after.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "OK        0 ms  Wi-Fi connect #1 (new tunnel): discovery 120 ms, tcp 4 ms, pair-verify 30 ms, tunnel 8 ms, "
            "rsd 0 ms");
  EXPECT_EQ(lines[1],
            "FAIL      0 ms  Wi-Fi connect #2: timed out: asking for a tunnel [Timeout(\"asking for a tunnel\")]");
  EXPECT_THAT(lines[2], StartsWith("OK        0 ms  RSD services and properties: 4 services"));
  // The first failure ends the attempts, which is why the RSD step already stands at index 2.
  EXPECT_THAT(lines, Not(Contains(HasSubstr("Wi-Fi connect #3"))));
  // The "screen: " line is a summary without an OK or FAIL status, so it is left out of the check.
  for (const std::string& line : std::vector<std::string>(lines.begin() + 2, lines.end()))
    if (!line.starts_with("screen: ")) {
      EXPECT_THAT(line, StartsWith("OK ")) << "over the tunnel of attempt 1";
    }
  // Two attempts instead of three, then the same four separate tunnels as in a run without
  // failures.
  EXPECT_EQ(phone.connections(), 2 + 4);
  EXPECT_EQ(phone.tunnels_open(), 0);
  EXPECT_FALSE(report.needs_attention) << "a time-out is no trust problem";
}

// A missing service fails just the steps that need it: lockdown and installation_proxy steps still
// succeed, and the run goes on to its last line.
TEST_F(WifiLinkTest, WithoutTheSpringboardShim) {
  // The argument names the services the phone leaves out, which takes the RSD count from 4 to 3.
  phone.serve({tunnel_springboard});
  probe();
  const std::string not_offered = "com.apple.springboardservices.shim.remote is not offered over Wi-Fi";
  // An error prints as its message followed by its kind in brackets, so the same text appears
  // twice in each failed line.
  const std::string refused = ": the device refused the service: " + not_offered + " [ServiceRefused(\"" + not_offered + "\")]";
  // The explicit Matcher type lets exact strings and prefixes share one array. There is no
  // first-dock-item line: that app is taken from the icon state, and without one only the settings
  // icon is asked for.
  EXPECT_THAT(
      wifi_lines(),
      ElementsAreArray(std::vector<testing::Matcher<std::string>>{
          StartsWith("OK        0 ms  Wi-Fi connect #1 (new tunnel): "),
          StartsWith("OK        0 ms  Wi-Fi connect #2 (new tunnel): "),
          StartsWith("OK        0 ms  Wi-Fi connect #3 (new tunnel): "),
          "OK        0 ms  RSD services and properties: 3 services; springboard shim false, installation_proxy shim "
          "true, lockdown true",
          "OK        0 ms  Wi-Fi Session::info: iPhone iPhone14,2 (17.4)",
          StartsWith("OK        0 ms  Wi-Fi Session::lock_state: Unlocked"),
          StartsWith("OK        0 ms  Wi-Fi open service com.apple.mobile.lockdown.remote.trusted: "),
          "FAIL      0 ms  Wi-Fi open service com.apple.springboardservices.shim.remote" + refused,
          StartsWith("OK        0 ms  Wi-Fi open service com.apple.mobile.installation_proxy.shim.remote: "),
          "FAIL      0 ms  Wi-Fi getHomeScreenIconMetrics" + refused,
          "FAIL      0 ms  Wi-Fi getInterfaceOrientation" + refused,
          "screen: orientation ?; ? x ?, Dock ?, folders ? x ?, ? pages, ? x ? pt, icon ? x ? pt",
          "FAIL      0 ms  Wi-Fi getIconState" + refused,
          "OK        0 ms  Wi-Fi installation_proxy Browse (with placeholders): 15 entries, 14 mapped",
          "FAIL      0 ms  Wi-Fi getIconPNGData settings (com.apple.Preferences)" + refused,
          "FAIL      0 ms  Wi-Fi Session::wallpaper_png (new tunnel)" + refused,
          "FAIL      0 ms  Wi-Fi readback-shaped read #1 (connect + info + icon state)" + refused,
          "FAIL      0 ms  Wi-Fi readback-shaped read #2 (connect + info + icon state)" + refused,
          "FAIL      0 ms  Wi-Fi readback-shaped read #3 (connect + info + icon state)" + refused,
      }));
  // A failed step leaves no file behind, while the device information, read through lockdown, is
  // still written.
  EXPECT_FALSE(std::filesystem::exists(out_folder() / "wifi-wallpaper.png"));
  EXPECT_TRUE(std::filesystem::exists(out_folder() / "wifi-device-info.txt"));
  EXPECT_EQ(phone.tunnels_open(), 0);
}

// A lock is an answer as well as an error: the raw read fails with Locked, and lock_state turns
// that into a successful Locked result, so the step is reported as OK.
TEST_F(WifiLinkTest, ALockedPhoneIsRememberedForTheAdvice) {
  phone.locked = true;
  phone.serve();
  probe();
  EXPECT_THAT(report.lines, Contains("OK        0 ms  Wi-Fi Session::lock_state: Locked (PasswordProtected = "
                                     "Err(Locked))"));
  EXPECT_EQ(file("wifi-lock-state.txt"), "PasswordProtected: Err(Locked)\nlock_state: Ok(Locked)\n");
  // Has to be an ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(report.needs_attention);
  EXPECT_EQ(report.needs_attention->kind(), DeviceError::Kind::locked);
  // Session::info still works on a locked phone, so the lock does not end the run.
  EXPECT_THAT(report.lines, Contains("OK        0 ms  Wi-Fi Session::info: iPhone iPhone14,2 (17.4)"));
}

// The link's own connection call: the browse finds the recorded phone and
// the dial goes to the address it announced; a refused dial fails the
// attempt with the connection's error, and nothing is left open.
TEST_F(WifiLinkTest, TheRealConnectionCallBrowsesForThePhoneAndDialsItsAddress) {
  // Declared before the link that ends up holding the dial function, so it is destroyed after it;
  // the lambda keeps only a reference.
  std::vector<boost::asio::ip::tcp::endpoint> dialled;
  wifi::WifiConnectEnv env;
  // Notes the address and refuses, so no socket is opened. A coroutine lambda reaches its captures
  // through the closure object, not its own frame, so the closure must live until the call has
  // finished.
  env.dial = [&dialled](boost::asio::ip::tcp::endpoint address)
      -> boost::asio::awaitable<std::expected<tethrix::ByteStreamPtr, boost::system::error_code>> {
    dialled.push_back(address);
    co_return std::unexpected(make_error_code(boost::asio::error::connection_refused));
  };
  auto link = tunnel_probe_link(tunnel_connect_call(context_, bonjour(), std::move(env)));
  auto connected = run(link->discover_and_connect(std::string(wifi::test_udid)));
  ASSERT_FALSE(connected.has_value());
  // A refused TCP dial surfaces as no_device, unlike a connection that is accepted and then
  // dropped, which DefaultLinkTest sees as Disconnected.
  EXPECT_EQ(connected.error().kind(), DeviceError::Kind::no_device);
  const boost::asio::ip::tcp::endpoint announced(boost::asio::ip::make_address("192.168.1.20"), 49152);
  // Comparing the whole vector also rules out a second dial to the same address.
  EXPECT_EQ(dialled, std::vector<boost::asio::ip::tcp::endpoint>{announced});
  // This udid has no record, so the call has to fail before dialling and the count stays at the
  // one entry from the first call.
  auto session = run(link->open_wifi_session("00008120-0000000000000099"));
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(dialled.size(), 1u) << "a phone without a record is never dialled";
}


// A host given without a link of its own reaches the phone through the real
// connection. The phone's address here is a loopback listener that hangs up
// at once, so the first attempt fails on the wire and the probe of the phone
// ends with it.
class DefaultLinkTest : public ProbeFixture {
protected:
  // Only the record is made here. The advert has to wait until the test has bound its listener and
  // knows the port.
  DefaultLinkTest() { record_phone(std::string(wifi::test_udid), irk_fill); }

  // The advert of our phone at 127.0.0.1:`port`.
  void announce_on_loopback(std::uint16_t port) {
    std::array<std::uint8_t, 16> irk{};
    irk.fill(irk_fill);
    // The tag is a hash of the advert's identifier under a key derived from the identity key.
    // "ours-id" must therefore equal the identifier in the TXT record below, and irk must equal
    // the recorded key, or the advert matches no record.
    const std::uint64_t hash = *tethrix::siphash_2_4(*tethrix::tag_key(irk), base::as_bytes("ours-id"));
    std::vector<std::uint8_t> tag;
    // Takes the low 48 bits, highest byte first: a hash of 0x1122334455667788 gives 33 44 55 66 77
    // 88. The top 16 bits are dropped.
    for (int shift = 40; shift >= 0; shift -= 8) tag.push_back(static_cast<std::uint8_t>(hash >> shift));
    fake_->announce(0ms, "ours");
    // The browse goes from instance to host to address, so "ours.local." must be spelled the same
    // here and in the address call.
    fake_->service("ours", "ours.local.", port,
                   wifi::txt_record({"identifier=ours-id", "authTag=" + base::base64_encode(tag)}));
    fake_->address("ours.local.", "127.0.0.1");
  }
};

// Accepts and drops connections until the acceptor is closed. Both arguments are references, so
// the caller has to keep them alive for as long as this can resume.
boost::asio::awaitable<void> hang_up_on_each(boost::asio::ip::tcp::acceptor& acceptor, int& accepted) {
  for (;;) {
    // as_tuple returns the error as a value instead of throwing, so closing the acceptor ends the
    // loop quietly through the check below.
    auto [ec, socket] = co_await acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return;
    ++accepted;
    socket.close();
  }
}

TEST_F(DefaultLinkTest, AHostWithoutALinkConnectsThroughTheRealTunnelCall) {
  // Port 0 lets the system pick a free port, which local_endpoint() reads back for the advert.
  boost::asio::ip::tcp::acceptor acceptor(
      io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  int accepted = 0;
  boost::asio::co_spawn(io_, hang_up_on_each(acceptor, accepted), boost::asio::detached);
  announce_on_loopback(acceptor.local_endpoint().port());
  ProbeArgs args{.out = out_folder(), .note = "", .device = std::nullopt, .network = true};
  // host() is passed on without setting wifi_link, which is the case under test.
  run_void(run_probe(args, out_folder(), report, host()));
  acceptor.close();
  const std::vector<std::string> from = lines_from("device: ");
  // Exactly the route choice and one failed attempt: with no tunnel from an earlier attempt, there
  // is nothing to run the steps over.
  ASSERT_EQ(from.size(), 2u) << testing::PrintToString(report.lines);
  EXPECT_EQ(from[0], "device: 00008110-000A1B2C3D4E5F60 over Wi-Fi (RemotePairing tunnel)");
  EXPECT_EQ(from[1], "FAIL      0 ms  Wi-Fi connect #1: the device disconnected [Disconnected]");
  // One accepted connection shows that the link did reach the announced port and did not try
  // again.
  EXPECT_EQ(accepted, 1);
}

}  // namespace
}  // namespace device::probe
