/*
 * Runs the USB part of the probe alone, with a hand-made list entry, against the simulated phone.
 * The steps go from usbmuxd's own records through raw lockdown requests to a session, then to the
 * icon state variants and the wallpaper requests. Each test breaks one thing, such as trust, the
 * lock, a request or the time limit, and checks which later steps still run, what is remembered in
 * needs_attention and which files are left. Faults and answers have to be set before probe(),
 * which returns only when the run is over.
 */
#include "device/probe/usb_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "base/text.h"
#include "device-protocol/pairing_file.h"
#include "tests/device/probe/probe_checks.h"
#include "tests/device/probe/probe_fixture.h"

namespace device::probe {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Stands in for the listing step, so a test can pass an entry that usbmuxd does not know, such as
// a phone that has just been unplugged.
core::ListedDevice usb_entry(std::string udid = usb_udid) {
  return core::ListedDevice{.udid = std::move(udid), .transport = core::Transport::usb};
}

std::vector<std::string> fixture_lines(const std::string& name) {
  std::istringstream in(test_support::read_file(test_support::fixture("device/probe/" + name)));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class UsbProbeTest : public ProbeFixture {
protected:
  // The connector is a local variable, which is enough because run_void drives the coroutine to
  // its end before returning.
  void probe(core::ListedDevice entry = usb_entry()) {
    const usb::UsbConnector usb = connector();
    run_void(probe_usb_device(usb, std::move(entry), out_folder(), report));
  }
  // What the pair record holds that must never reach the folder.
  std::vector<std::string> secrets() const {
    // The two identifiers are searched for even when there is no pair record; the keys and the
    // escrow bag are added only when there is one.
    std::vector<std::string> out{system_buid, host_id};
    const auto raw = usbmuxd.pair_record(usb_udid);
    if (!raw) return out;
    auto record = tethrix::parse_raw_pairing_file(*raw);
    EXPECT_TRUE(record.has_value());
    for (const tethrix::Bytes* key : {&record->host_private_key, &record->root_private_key}) {
      // A line from the middle of the key's PEM body.
      const std::string pem(key->begin(), key->end());
      // Takes 40 characters after the first line break past the middle, far from the BEGIN and END
      // lines. A piece from within one line is found even if a file breaks the lines differently.
      const std::size_t middle = pem.find('\n', pem.size() / 2);
      out.push_back(pem.substr(middle + 1, 40));
    }
    // The bag may be absent. It is searched for as hex, base64 and raw bytes; the minimum of 8
    // bytes keeps the raw form above the 6 that expect_no_key_material requires.
    if (record->escrow_bag && record->escrow_bag->size() >= 8) {
      out.push_back(base::hex_lower(*record->escrow_bag));
      out.push_back(base::base64_encode(*record->escrow_bag));
      out.emplace_back(record->escrow_bag->begin(), record->escrow_bag->end());
    }
    return out;
  }
};

TEST_F(UsbProbeTest, APhoneOverUsb) {
  plug_in();
  trust();
  probe();
  // The whole report is compared with a stored list, and the file names with another, so a step
  // that is added, moved or reworded needs both fixtures looked at.
  EXPECT_EQ(report.lines, fixture_lines("usb-phone.lines.txt"));
  const std::vector<std::string> names = fixture_lines("usb-phone.files.txt");
  EXPECT_EQ(files(), std::set<std::string>(names.begin(), names.end()));
  EXPECT_FALSE(report.needs_attention);

  EXPECT_EQ(
      file("device-info.txt"),
      "DeviceInfo {\n    udid: \"00008030-001A2B3C4D5E6F70\",\n    transport: Usb,\n    name: \"Simulated iPhone\",\n"
      "    product_type: \"iPhone14,2\",\n    product_version: \"17.4\",\n    build_version: \"21E219\",\n"
      "    device_class: \"iPhone\",\n}\n");
  // The same key gives two results: inside the session PasswordProtected is answered with false,
  // while the request without a session below gets MissingValue.
  EXPECT_EQ(file("lock-state.txt"), "PasswordProtected: Ok(Boolean(false))\nlock_state: Ok(Unlocked)\n");
  EXPECT_EQ(file("e1-presession-values.txt"),
            "ProductType: Ok(String(\"iPhone14,2\"))\nProductVersion: Ok(String(\"17.4\"))\n"
            "BuildVersion: Ok(String(\"21E219\"))\nDeviceClass: Ok(String(\"iPhone\"))\n"
            "PasswordProtected: Err(UnknownErrorType(\"MissingValue\"))\n");
  EXPECT_THAT(file("installed-apps.tsv"), StartsWith("bundle_id\tkind\thidden\tplaceholder\tname\n"
                                                     "com.apple.mobilephone\tSystem\tfalse\tfalse\tPhone\n"));
  EXPECT_THAT(file("installed-apps.tsv"), HasSubstr("com.example.coming\tUser\tfalse\ttrue\tComing\n"));
  EXPECT_EQ(file("screen.txt"), "orientation 1; 4 x 6, Dock 4, folders 3 x 3, ? pages, ? x ? pt, icon ? x ? pt\n");
  const plist::Data wallpaper = phone_sim::probe_wallpaper_png();
  EXPECT_EQ(file("wallpaper-homescreen.png"), std::string(wallpaper.begin(), wallpaper.end()));

  // The XML request variant went out as XML, the others binary.
  std::size_t xml_requests = 0;
  // A request counts when its formatVersion is the string "2". The variant sent without the key
  // yields no string and is skipped.
  for (const plist::Dictionary& request : home.springboard_requests())
    if (const std::string* fv = request.find_string("formatVersion"); fv && *fv == "2") ++xml_requests;
  EXPECT_EQ(xml_requests, 3u) << "variants 2 and 2-xml-request, and the session's own read";

  expect_plistlib_reads_every_xml(out_folder());
  expect_no_key_material(out_folder(), secrets());
  expect_private_modes(out_folder());
}

TEST_F(UsbProbeTest, UnpluggedAfterTheListing) {
  trust();  // usbmuxd still holds the record, but lists no phone
  probe();
  // The listing is 18 lines long: three reads, the skip line, the failed connect, seven icon state
  // variants and six wallpaper steps. The variants and wallpaper steps do not depend on the
  // session, so each is still tried and fails on its own.
  EXPECT_THAT(
      report.lines,
      ElementsAre(
          "OK        0 ms  usbmuxd ReadBUID: host BUID present (36 chars)",
          "OK        0 ms  usbmuxd ReadPairRecord: record present; HostID set: true; EscrowBag: true",
          "FAIL      0 ms  read /var/db/lockdown/<UDID>.plist directly (expected to fail): NotFound: No such file or "
          "directory",
          std::string(skip_line), StartsWith("FAIL      0 ms  connect: "),
          StartsWith("FAIL      0 ms  getIconState formatVersion=none: "), StartsWith("FAIL"), StartsWith("FAIL"),
          StartsWith("FAIL"), StartsWith("FAIL"), StartsWith("FAIL"),
          StartsWith("FAIL      0 ms  getIconState formatVersion=2-xml-request: "),
          StartsWith("FAIL      0 ms  getHomeScreenWallpaperPNGData (own connection): "),
          StartsWith("FAIL      0 ms  Session::wallpaper_png (the product's path): "),
          StartsWith("FAIL      0 ms  getWallpaperPreviewImage homescreen: "),
          StartsWith("FAIL      0 ms  getWallpaperPreviewImage lockscreen: "),
          StartsWith("FAIL      0 ms  getWallpaperInfo homescreen: "),
          StartsWith("FAIL      0 ms  getWallpaperInfo lockscreen: ")));
  EXPECT_THAT(report.lines[4], HasSubstr("[NoDevice]"));
  EXPECT_FALSE(report.needs_attention) << "a phone that went away is no trust problem";
  // A step that fails leaves no file, not even an empty one.
  EXPECT_TRUE(files().empty());
}

TEST_F(UsbProbeTest, AUdidThatIsNoIdentifierNeverBecomesAPath) {
  // This text joined to the lockdown folder would lead out of it, so the step has to refuse it
  // before any read. The label keeps the <UDID> placeholder, and the refused text appears only
  // quoted in the reason.
  probe(usb_entry("../../etc/passwd"));
  ASSERT_GE(report.lines.size(), 3u);
  EXPECT_EQ(report.lines[2],
            "FAIL      0 ms  read /var/db/lockdown/<UDID>.plist directly (expected to fail): not a device identifier: "
            "\"../../etc/passwd\"");
}

TEST_F(UsbProbeTest, AnUntrustedPhoneIsRememberedAndItsSessionStepsLeftOut) {
  plug_in();
  probe();
  ASSERT_TRUE(report.needs_attention);
  EXPECT_EQ(report.needs_attention->kind(), DeviceError::Kind::not_trusted);
  const std::vector<std::string> from_connect = lines_from("FAIL      0 ms  connect: ");
  ASSERT_FALSE(from_connect.empty());
  EXPECT_EQ(from_connect.size(), 1u + 7u + 6u) << "the variants and the wallpaper requests, nothing of the session";
  for (const char* step : {"Session::info", "Session::lock_state", "lockdown GetValue domain", "getIconPNGData",
                           "installation_proxy", "getHomeScreenIconMetrics", "screen: orientation"})
    EXPECT_THAT(report.lines, testing::Not(testing::Contains(HasSubstr(step))));
}

TEST_F(UsbProbeTest, ALockedPhone) {
  plug_in();
  trust();
  // The lock is set in two places because two services report it: SpringBoard's simulation has its
  // own flag, and lockdown refuses the PasswordProtected value.
  home.home().locked = true;
  phone.refuse_value("PasswordProtected", "DeviceLocked");
  probe();
  ASSERT_TRUE(report.needs_attention);
  EXPECT_EQ(report.needs_attention->kind(), DeviceError::Kind::locked);
  // Learning that the phone is locked is a successful answer: the refused value becomes Ok(Locked)
  // and the step reads OK, while the lock is still remembered in needs_attention.
  EXPECT_THAT(file("lock-state.txt"), StartsWith("PasswordProtected: Err(Locked)\nlock_state: Ok(Locked)\n"));
  EXPECT_THAT(lines_from("OK        0 ms  Session::lock_state").front(),
              HasSubstr("Locked (PasswordProtected = Err(Locked))"));
}

TEST_F(UsbProbeTest, WithoutTheReferenceIconStateOnlySettingsIsAskedFor) {
  plug_in();
  trust();
  // Closing the connection on each getIconState leaves no icon state to take a Dock item or web
  // clip id from. Only the Settings icon, whose id is fixed, can then be asked for.
  home.set_answer("getIconState", phone_sim::CommandAnswer{.kind = phone_sim::CommandAnswer::Kind::close, .reply = {}});
  home.set_preview(std::nullopt);
  probe();
  std::vector<std::string> icons;
  for (const std::string& line : report.lines)
    if (line.find("getIconPNGData") != std::string::npos) icons.push_back(line);
  EXPECT_THAT(icons, ElementsAre(HasSubstr("getIconPNGData settings (com.apple.Preferences)")));
  // A preview reply without a picture fails its step and leaves no file.
  EXPECT_THAT(lines_from("FAIL      0 ms  getWallpaperPreviewImage homescreen").front(),
              HasSubstr("reply has no pngData"));
  EXPECT_FALSE(files().contains("wallpaper-preview-homescreen.png"));
  EXPECT_FALSE(files().contains("icon-state-fv-2.xml"));
}

TEST_F(UsbProbeTest, AQueryTypeFailureDoesNotStopTheRawStage) {
  plug_in();
  trust();
  // Only QueryType is answered with an error. The checks below follow the raw stage past it,
  // through the values read without a session to StartSession and StartService.
  phone.set_fault("QueryType",
                  phone_sim::LockdownFault{
                      .kind = phone_sim::LockdownFault::Kind::error_text, .delay = {}, .text = "InvalidRequest"});
  probe();
  EXPECT_THAT(lines_from("FAIL      0 ms  lockdown QueryType: ").size(), testing::Gt(0u));
  EXPECT_THAT(report.lines, testing::Contains("OK        0 ms  lockdown GetValue without a session: saved "
                                              "e1-presession-values.txt"));
  EXPECT_THAT(report.lines, testing::Contains("OK        0 ms  lockdown StartSession (TLS): SessionID present: true"));
  EXPECT_THAT(report.lines,
              testing::Contains(StartsWith("OK        0 ms  lockdown StartService com.apple.springboard")));
}

}  // namespace
}  // namespace device::probe

namespace device::probe {
namespace {

TEST_F(UsbProbeTest, ARawStepPastItsLimitIsCutOffOnTheClock) {
  plug_in();
  trust();
  usbmuxd.set_fault("ReadBUID", phone_sim::Fault::delay);
  const usb::UsbConnector usb = connector();
  // This helper is given the virtual clock, which run_void is not, so time can move on to the
  // limit while the reply is held back.
  test_support::drive_void(io_, clock, probe_usb_device(usb, usb_entry(), out_folder(), report));
  ASSERT_FALSE(report.lines.empty());
  // The step ends at exactly its ten seconds. The next line reads 0 ms again, so the time spent
  // waiting is not carried over.
  EXPECT_EQ(report.lines[0], "FAIL  10000 ms  usbmuxd ReadBUID: timed out after 10 s");
  EXPECT_THAT(report.lines[1], StartsWith("OK        0 ms  usbmuxd ReadPairRecord: record present"))
      << "the next step starts its own clock";
}

}  // namespace
}  // namespace device::probe
