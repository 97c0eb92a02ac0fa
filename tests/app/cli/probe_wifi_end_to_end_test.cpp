// `plinkora probe --network` as the built program against sim-phone's Wi-Fi
// side, after `plinkora wifi setup` on the simulated cable: its lines live
// and in summary.txt, its "wifi-" files, and nothing written to the phone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "core/store.h"
#include "device-protocol/usbmuxd/client.h"
#include "device/wifi/record.h"
#include "tests/app/cli/cli_program.h"
#include "tests/app/cli/wifi_phone_fixture.h"
#include "tests/device/probe/probe_checks.h"

namespace {

using cli_test::PhoneSide;
using cli_test::ProgramRun;
using cli_test::run_plinkora;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

// The phone's identifier as the pair record is asked for. The same value is written out in
// found_and_chosen and in the patterns for wifi-records.txt and wifi-adverts.txt, so all of them
// must change together.
constexpr const char* udid = "00008110-000A1B2C3D4E5F60";

// std::getline drops each line break, so "a\n\nb\n" gives "a", "" and "b": blank lines count as
// entries, but a final line break adds none. Empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The lines with every time and the host's own texts masked.
std::vector<std::string> masked(const std::string& text) {
  // The blanks before the number are matched too, because they vary with its width: "OK     12 ms
  // usbmuxd" becomes "OK N ms  usbmuxd". This must run before any_time, which would turn the
  // number into N, keep the blanks and leave nothing for \d+ to match here.
  static const std::regex step_time("^(OK|FAIL) +\\d+ ms  ");
  // Catches the times inside a line, such as "tcp 3 ms, pair-verify 41 ms". The browse's "4 s" is
  // not in milliseconds and stays as it is, so that text is still compared exactly.
  static const std::regex any_time("\\b\\d+ ms\\b");
  // Only the text after the label is masked, so a missing or misplaced label still fails the
  // comparison. The "note: " line is not masked and has to be empty after its label.
  static const std::regex host_texts("^(started|host): .*");
  std::vector<std::string> out;
  for (std::string line : lines_of(text)) {
    line = std::regex_replace(line, step_time, "$1 N ms  ");
    line = std::regex_replace(line, any_time, "N ms");
    out.push_back(std::regex_replace(line, host_texts, "$1: ..."));
  }
  return out;
}

// Every piece of the secrets a file must not hold: raw, as hex and as the
// start of their base64 form.
void add_secret(std::vector<std::string>& secrets, std::span<const std::uint8_t> bytes) {
  // An empty span would add empty strings here, and find() reports an empty string in any text, so
  // every check for keys would then fail.
  secrets.emplace_back(bytes.begin(), bytes.end());
  secrets.push_back(base::hex_lower(bytes));
  // Sixteen base64 characters encode exactly the first 12 bytes, so this start is the same
  // whatever bytes follow, and is not affected by padding or by a line break further on.
  secrets.push_back(base::base64_encode(bytes).substr(0, 16));
}

// A test calls set_up(), starts the phone on the side it needs, calls probe(), compares the files
// and ends with expect_safe_folder(). That last call reads the pair record from the running phone
// and then stops it, so no check that needs a live phone can come after it. The output folder is
// the same for every run within one test.
class WifiProbeRun : public cli_test::WifiPhoneFixture {
protected:
  // Wi-Fi set up on the cable, which is then pulled out.
  void set_up() {
    start(PhoneSide::cable);
    const ProgramRun setup = run_plinkora({"wifi", "setup"});
    // A fatal assertion leaves only this function, not the test that called it. The tests
    // therefore wrap set_up() in ASSERT_NO_FATAL_FAILURE; without that they would go on to probe
    // without a record.
    ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
    stop();
  }

  // With a blank in its name, the path has to pass through --out as a single argument and come
  // back unchanged in the program's results line.
  std::filesystem::path out() const { return folder_.path() / "diag" / "wifi run"; }
  std::string file(const std::string& name) const { return test_support::read_file(out() / name); }

  // directory_iterator gives the entries in no particular order, so callers compare them with
  // unordered matchers. It does not go down into subfolders; a subfolder would show up as one more
  // name.
  std::vector<std::string> file_names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out())) names.push_back(entry.path().filename());
    return names;
  }

  // Exit code 0 is expected even where single steps fail or no device is found: the summary
  // carries those results. The check is not fatal, so the files are still compared after a wrong
  // exit code.
  ProgramRun probe() {
    ProgramRun run = run_plinkora({"probe", "--network", "--out", out().string()});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    return run;
  }

  // The live lines are the summary's, then where the results are.
  void expect_live_lines_are_the_summary(const ProgramRun& run) {
    // The leading line break stands for the blank line between the summary and the results line.
    // It belongs to the terminal output only, not to summary.txt.
    const std::string results = "\nResults in " + out().string() + "\n";
    // This has to be fatal: if the output were shorter than the expected ending, the unsigned
    // subtraction below would wrap round and the comparison would be made against the wrong text.
    ASSERT_THAT(run.out, EndsWith(results));
    EXPECT_EQ(run.out.substr(0, run.out.size() - results.size()), file("summary.txt"));
  }

  // The Wi-Fi record's keys, read back from the key store, and the pair
  // record usbmuxd keeps for the phone.
  std::vector<std::string> secrets() {
    std::vector<std::string> out;
    // This runs in the test's own process, so it finds the record only while the test and the
    // program it started resolve the same data folder.
    const auto root = core::store_root();
    EXPECT_TRUE(root.has_value());
    if (root) {
      const auto context = device::wifi::WifiContext::make(*root / "wifi");
      const auto entries = device::wifi::read_wifi_records(context);
      EXPECT_EQ(entries.size(), 1u) << "the set-up left its record";
      for (const auto& entry : entries) {
        // An entry can also be something other than a usable pairing. Such an entry fails the test
        // but is skipped, so the keys of the remaining entries and of the pair record are still
        // collected.
        const auto* pairing = std::get_if<device::wifi::WifiPairing>(&entry);
        EXPECT_NE(pairing, nullptr) << "the set-up's record is usable";
        if (!pairing) continue;
        add_secret(out, pairing->alt_irk.bytes());
        auto seed = pairing->private_key.private_seed();
        EXPECT_TRUE(seed.has_value());
        if (seed) add_secret(out, seed->bytes());
      }
    }
    boost::asio::io_context io;
    // The socket path is taken by value because the caller passes a temporary: the coroutine keeps
    // its own copy across each co_await, where a reference would be left dangling. A failed
    // connection is returned as the error, so it ends up in the same check as a missing record.
    auto read = [](std::string socket) -> boost::asio::awaitable<tethrix::Result<tethrix::PairingFile>> {
      tethrix::UsbmuxdAddr address = tethrix::UsbmuxdUnixSocket{std::move(socket)};
      auto connection = co_await tethrix::connect_usbmuxd(std::move(address), 1);
      if (!connection) co_return std::unexpected(connection.error());
      std::string wanted = udid;
      co_return co_await tethrix::get_pair_record(*connection, std::move(wanted));
    };
    auto record_future =
        boost::asio::co_spawn(io, read((folder_.path() / "usbmuxd").string()), boost::asio::use_future);
    // co_spawn only queues the coroutine. No other thread drives this context, so run() must
    // finish before get() is called; the other way round, get() would wait for ever.
    io.run();
    const auto record = record_future.get();
    // The record comes over the simulator's usbmuxd socket, so this fails once the phone has been
    // stopped.
    EXPECT_TRUE(record.has_value()) << "usbmuxd keeps the pair record";
    if (record) {
      // This one is text already, so it is looked for only as it stands, without the hex and
      // base64 forms.
      out.push_back(record->system_buid);
      if (record->escrow_bag) add_secret(out, *record->escrow_bag);
      for (const tethrix::Bytes* key : {&record->host_private_key, &record->root_private_key}) {
        const std::string pem(key->begin(), key->end());
        // Takes 40 characters from the start of a line near the middle of the PEM text, well away
        // from the BEGIN line, which is no secret. For a text of 1,700 characters the search for a
        // line break starts at 850. PEM lines hold 64 characters, so the piece stays within one
        // line. It relies on a line break after the middle.
        const std::size_t middle = pem.find('\n', pem.size() / 2);
        out.push_back(pem.substr(middle + 1, 40));
      }
    }
    return out;
  }

  // What every run leaves: plistlib reads each ".xml", no file or line
  // holds a key, the folder is private, the phone saw no write. Stops the
  // phone; what it printed.
  std::string expect_safe_folder(const ProgramRun& run) {
    device::probe::expect_plistlib_reads_every_xml(out());
    device::probe::expect_private_modes(out());
    // Must come before stop(), because secrets() asks the running phone's usbmuxd for the pair
    // record.
    const std::vector<std::string> keys = secrets();
    device::probe::expect_no_key_material(out(), keys);
    // The folder check does not cover what went to the terminal, so standard output is searched
    // for the same pieces.
    for (const std::string& key : keys) EXPECT_EQ(run.out.find(key), std::string::npos);
    // The phone's printed text is handed over only when it is stopped. It is returned so that a
    // test can count the tunnels in it.
    std::string phone = stop();
    EXPECT_THAT(phone, Not(HasSubstr("setIconState")));
    return phone;
  }
};

// The lines before and after the phone's own.
const std::vector<std::string> host_lines = {
    "Plinkora hardware probe (read-only: nothing is written to the device)",
    "started: ...",
    "host: ...",
    "note: ",
    "OK N ms  usbmuxd ListDevices: 0 raw entries, 0 usable",
    "OK N ms  Wi-Fi records held by this computer: 1 record(s)",
};
// Two entries, not three: the blank line, and one long line built from two adjacent string
// literals.
const std::vector<std::string> closing_lines = {
    "",
    "These files hold the device's UDID, name and app list, and may hold its serial number and network (MAC) "
    "address (a USB run's lockdown-root.xml holds both too): redact them before sharing or committing.",
};

// These lines appear only when an advert matches a record, so the run without an advert does not
// use them.
const std::vector<std::string> found_and_chosen = {
    "OK N ms  Bonjour browse _remotepairing._tcp (4 s, contacts nothing): 1 advert(s), 1 matching our records",
    "device: 00008110-000A1B2C3D4E5F60 over Wi-Fi (RemotePairing tunnel)",
};
// Stands apart because the refused-tunnel case expects this line followed by a failure. It must be
// defined above three_connections, which copies it: variables at namespace scope in one source
// file are initialised in the order of their definitions.
const std::string first_connection =
    "OK N ms  Wi-Fi connect #1 (new tunnel): discovery N ms, tcp N ms, pair-verify N ms, tunnel N ms, rsd N ms";
// The later attempts take the addresses the first one found.
const std::vector<std::string> three_connections = {
    first_connection,
    "OK N ms  Wi-Fi connect #2 (new tunnel): tcp N ms, pair-verify N ms, tunnel N ms, rsd N ms",
    "OK N ms  Wi-Fi connect #3 (new tunnel): tcp N ms, pair-verify N ms, tunnel N ms, rsd N ms",
};
// Steps 2 to 11 on a phone that answers everything.
const std::vector<std::string> steps_over_the_tunnel = {
    "OK N ms  RSD services and properties: 3 services; springboard shim true, installation_proxy shim true, "
    "lockdown true",
    "OK N ms  Wi-Fi Session::info: iPhone iPhone14,2 (17.4)",
    "OK N ms  Wi-Fi Session::lock_state: Unlocked (PasswordProtected = Ok(Boolean(false)))",
    "OK N ms  Wi-Fi open service com.apple.mobile.lockdown.remote.trusted: opened (RSDCheckin done), then closed",
    "OK N ms  Wi-Fi open service com.apple.springboardservices.shim.remote: opened (RSDCheckin done), then closed",
    "OK N ms  Wi-Fi open service com.apple.mobile.installation_proxy.shim.remote: opened (RSDCheckin done), then "
    "closed",
    "OK N ms  Wi-Fi getHomeScreenIconMetrics: Dictionary({\"homeScreenIconColumns\": Integer(4), "
    "\"homeScreenIconRows\": Integer(6), \"homeScreenIconDockMaxCount\": Integer(4), "
    "\"homeScreenIconFolderColumns\": Integer(3), \"homeScreenIconFolderRows\": Integer(3)})",
    "OK N ms  Wi-Fi getInterfaceOrientation: Dictionary({\"interfaceOrientation\": Integer(1)})",
    "screen: orientation 1; 4 x 6, Dock 4, folders 3 x 3, ? pages, ? x ? pt, icon ? x ? pt",
    "OK N ms  Wi-Fi getIconState: 872 bytes",
    "OK N ms  Wi-Fi installation_proxy Browse (with placeholders): 14 entries, 14 mapped",
    "OK N ms  Wi-Fi getIconPNGData settings (com.apple.Preferences): 10928 bytes",
    "OK N ms  Wi-Fi getIconPNGData first-dock-item (com.apple.mobilephone): 10928 bytes",
    "OK N ms  Wi-Fi Session::wallpaper_png (new tunnel): stored wallpaper image, 26702 bytes",
    "OK N ms  Wi-Fi readback-shaped read #1 (connect + info + icon state): connect N ms, total N ms, array of 3 "
    "lists (Dock, then pages?), items per list [4, 4, 5]",
    "OK N ms  Wi-Fi readback-shaped read #2 (connect + info + icon state): connect N ms, total N ms, array of 3 "
    "lists (Dock, then pages?), items per list [4, 4, 5]",
    "OK N ms  Wi-Fi readback-shaped read #3 (connect + info + icon state): connect N ms, total N ms, array of 3 "
    "lists (Dock, then pages?), items per list [4, 4, 5]",
};
// The files of a run in which each step succeeds. The comparison is exact, so a new output file
// has to be added here. A failed step leaves no file of its own: without the SpringBoard shim 10
// of these 20 are missing.
const std::vector<std::string> all_files = {
    "devices.txt", "summary.txt", "wifi-adverts.txt", "wifi-device-info.txt", "wifi-icon-first-dock-item.png",
    "wifi-icon-metrics.reply", "wifi-icon-metrics.xml", "wifi-icon-settings.png", "wifi-icon-state-fv-2.keys.txt",
    "wifi-icon-state-fv-2.reply", "wifi-icon-state-fv-2.xml", "wifi-installed-apps-raw.xml",
    "wifi-interface-orientation.reply", "wifi-interface-orientation.xml", "wifi-lock-state.txt", "wifi-records.txt",
    "wifi-rsd-properties.xml", "wifi-rsd-services.txt", "wifi-screen.txt", "wifi-wallpaper.png",
};

// Used directly for a run that finds no phone, and through summary_of() for one that does, so a
// change to the common first or last lines is made in one place.
std::vector<std::string> framed(const std::vector<std::string>& lines) {
  std::vector<std::string> out = host_lines;
  out.insert(out.end(), lines.begin(), lines.end());
  out.insert(out.end(), closing_lines.begin(), closing_lines.end());
  return out;
}

// The whole summary of a run that found the phone.
std::vector<std::string> summary_of(const std::vector<std::string>& connections,
                                    const std::vector<std::string>& steps) {
  // The order is that of the run: device found, connection attempts, then steps. With three
  // connections and all 17 steps this makes 6 + 2 + 3 + 17 + 2 = 30 lines.
  std::vector<std::string> lines = found_and_chosen;
  lines.insert(lines.end(), connections.begin(), connections.end());
  lines.insert(lines.end(), steps.begin(), steps.end());
  return framed(lines);
}

// The whole text against an ECMAScript pattern (gtest's own regex lacks \d).
testing::AssertionResult whole_text_matches(const std::string& text, const std::string& pattern) {
  // regex_match has to cover the text from start to end, so an extra line fails. In this grammar
  // "." does not match a line break, which keeps each ".+" in the patterns within its own line.
  if (std::regex_match(text, std::regex(pattern))) return testing::AssertionSuccess();
  return testing::AssertionFailure() << text << "\ndoes not match\n" << pattern;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search moves on by one character, so overlapping finds would count separately: "aa" is
  // found twice in "aaa". The tunnel texts counted here cannot overlap themselves.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The complete run, where each step succeeds. Texts that vary from run to run are masked or
// matched by pattern; everything else is compared exactly.
TEST_F(WifiProbeRun, APhoneOverWifi) {
  ASSERT_NO_FATAL_FAILURE(set_up());
  start(PhoneSide::wifi);
  const ProgramRun run = probe();
  expect_live_lines_are_the_summary(run);
  EXPECT_THAT(masked(file("summary.txt")),
              testing::ElementsAreArray(summary_of(three_connections, steps_over_the_tunnel)));
  EXPECT_THAT(file_names(), testing::UnorderedElementsAreArray(all_files));
  // Nothing stands before or after the heading, which agrees with the "0 raw entries, 0 usable"
  // line of the summary: with the cable out, usbmuxd lists no device.
  EXPECT_EQ(file("devices.txt"), "\nas seen by Plinkora:\n");
  EXPECT_TRUE(whole_text_matches(file("wifi-records.txt"),
                                 "folder: .+/wifi\nkeys: .+\n00008110-000A1B2C3D4E5F60 created [-0-9T:]+Z name Kitchen "
                                 "iPhone: usable \\(phone key recorded\\)\n"));
  // Instance, host, port, addresses and the two txt values may be anything of the right form. The
  // matched record and the count of other adverts are fixed: the only advert on the network is the
  // phone's own.
  EXPECT_TRUE(whole_text_matches(file("wifi-adverts.txt"),
                                 "instance \\S+ host \\S+ port \\d+\n  txt \\{\"authtag\": \"[^\"]+\", \"identifier\": "
                                 "\"[^\"]+\"\\}\n  addresses \\[.+\\]\n  matches record: "
                                 "\\[\"00008110-000A1B2C3D4E5F60\"\\]\n0 other advert\\(s\\) on this network, not "
                                 "recorded \\(not ours\\)\n"));
  EXPECT_THAT(file("wifi-device-info.txt"), HasSubstr("\n    name: \"Kitchen iPhone\",\n    product_type: "));
  EXPECT_EQ(file("wifi-lock-state.txt"), "PasswordProtected: Ok(Boolean(false))\nlock_state: Ok(Unlocked)\n");
  // The services are expected in the order of their names, each with whatever port it was given.
  // There are three, as in the summary's "3 services".
  EXPECT_TRUE(whole_text_matches(file("wifi-rsd-services.txt"),
                                 "com\\.apple\\.mobile\\.installation_proxy\\.shim\\.remote \\d+\n"
                                 "com\\.apple\\.mobile\\.lockdown\\.remote\\.trusted \\d+\n"
                                 "com\\.apple\\.springboardservices\\.shim\\.remote \\d+\n"));
  const std::string phone = expect_safe_folder(run);
  // Three attempts, then the wallpaper's and the three reads' tunnels.
  EXPECT_EQ(count_of(phone, "wifi tunnel open for "), 3u + 4u) << phone;
  // Equal counts show that each tunnel the phone opened was also reported as ended.
  EXPECT_EQ(count_of(phone, "wifi tunnel ended for "), 3u + 4u) << phone;
}

// A phone that refuses the second tunnel, and one without the SpringBoard
// shim: the attempts stop at the first failure and the steps run over the
// first tunnel; without the shim its steps fail while the others succeed.
TEST_F(WifiProbeRun, ARefusedSecondTunnelAndAMissingSpringboardShim) {
  // One set-up serves both cases: the record made on the cable stays in the data folder while the
  // phone is stopped and started again.
  ASSERT_NO_FATAL_FAILURE(set_up());
  // The same refusal is expected from each step that needs the shim, first as a readable message
  // and then, in brackets, in its structured form.
  const std::string refused_shim =
      "the device refused the service: com.apple.springboardservices.shim.remote is not offered over Wi-Fi "
      "[ServiceRefused(\"com.apple.springboardservices.shim.remote is not offered over Wi-Fi\")]";
  const std::vector<std::string> files_without_shim = {
      "devices.txt",         "summary.txt",      "wifi-adverts.txt",        "wifi-device-info.txt",
      "wifi-lock-state.txt", "wifi-records.txt", "wifi-rsd-properties.xml", "wifi-rsd-services.txt",
      "wifi-screen.txt",     "wifi-installed-apps-raw.xml"};
  const struct {
    const char* name;
    // A piece of JSON that continues an object begun elsewhere, which is why it starts with a
    // comma.
    const char* scenario;
    std::vector<std::string> connections;
    std::vector<std::string> steps;
    std::vector<std::string> files;
    // Tunnels the phone really opens. A refused attempt opens none, so the first case has 1 + 4 =
    // 5. In the second, the wallpaper and the three reads still open their own tunnels before the
    // shim is refused, so it has 3 + 4 = 7.
    std::size_t tunnels;
  } cases[] = {
      {"second tunnel refused",
       R"(, "wifi_refused_tunnels": [2])",
       {first_connection,
        "FAIL N ms  Wi-Fi connect #2: unexpected response from the device: the phone named no tunnel port "
        "[Protocol(\"the phone named no tunnel port\")]"},
       steps_over_the_tunnel,
       all_files,
       1 + 4},
      {"no SpringBoard shim",
       R"(, "wifi_left_out": ["com.apple.springboardservices.shim.remote"])",
       three_connections,
       {
           "OK N ms  RSD services and properties: 2 services; springboard shim false, installation_proxy shim true, "
           "lockdown true",
           "OK N ms  Wi-Fi Session::info: iPhone iPhone14,2 (17.4)",
           "OK N ms  Wi-Fi Session::lock_state: Unlocked (PasswordProtected = Ok(Boolean(false)))",
           "OK N ms  Wi-Fi open service com.apple.mobile.lockdown.remote.trusted: opened (RSDCheckin done), then "
           "closed",
           "FAIL N ms  Wi-Fi open service com.apple.springboardservices.shim.remote: " + refused_shim,
           "OK N ms  Wi-Fi open service com.apple.mobile.installation_proxy.shim.remote: opened (RSDCheckin done), "
           "then closed",
           "FAIL N ms  Wi-Fi getHomeScreenIconMetrics: " + refused_shim,
           "FAIL N ms  Wi-Fi getInterfaceOrientation: " + refused_shim,
           "screen: orientation ?; ? x ?, Dock ?, folders ? x ?, ? pages, ? x ? pt, icon ? x ? pt",
           "FAIL N ms  Wi-Fi getIconState: " + refused_shim,
           "OK N ms  Wi-Fi installation_proxy Browse (with placeholders): 14 entries, 14 mapped",
           // Without an icon state there is no Dock item to ask for.
           "FAIL N ms  Wi-Fi getIconPNGData settings (com.apple.Preferences): " + refused_shim,
           "FAIL N ms  Wi-Fi Session::wallpaper_png (new tunnel): " + refused_shim,
           "FAIL N ms  Wi-Fi readback-shaped read #1 (connect + info + icon state): " + refused_shim,
           "FAIL N ms  Wi-Fi readback-shaped read #2 (connect + info + icon state): " + refused_shim,
           "FAIL N ms  Wi-Fi readback-shaped read #3 (connect + info + icon state): " + refused_shim,
       },
       files_without_shim,
       3 + 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The phone of the previous case has been stopped by expect_safe_folder(), so each case begins
    // with a fresh one that follows its own scenario.
    start(PhoneSide::wifi, c.scenario);
    const ProgramRun run = probe();
    expect_live_lines_are_the_summary(run);
    EXPECT_THAT(masked(file("summary.txt")), testing::ElementsAreArray(summary_of(c.connections, c.steps)));
    EXPECT_THAT(file_names(), testing::UnorderedElementsAreArray(c.files));
    const std::string phone = expect_safe_folder(run);
    EXPECT_EQ(count_of(phone, "wifi tunnel open for "), c.tunnels) << phone;
    EXPECT_EQ(count_of(phone, "wifi tunnel ended for "), c.tunnels) << phone;
    // Both cases write to the same folder. Without this, files of the first, such as
    // wifi-wallpaper.png, would turn up in the second's listing, where they must be absent.
    std::filesystem::remove_all(out());
  }
}

// No phone announces itself and none is on the cable: the browse finds
// nothing, the probe says it falls back to usbmuxd, and the advice follows.
TEST_F(WifiProbeRun, NoAdvert) {
  ASSERT_NO_FATAL_FAILURE(set_up());
  // The simulator still has to run although no phone is to be found: usbmuxd must answer with an
  // empty device list, and secrets() reads the pair record from it.
  start(PhoneSide::gone);
  const ProgramRun run = probe();
  expect_live_lines_are_the_summary(run);
  // framed() is used instead of summary_of(), because no device line, connection or step follows
  // an empty browse.
  EXPECT_THAT(masked(file("summary.txt")),
              testing::ElementsAreArray(framed({
                  "OK N ms  Bonjour browse _remotepairing._tcp (4 s, contacts nothing): 0 advert(s), 0 matching our "
                  "records",
                  "no RemotePairing device on the network; trying the usbmuxd Wi-Fi entry",
                  "",
                  "No iPhone or iPad found.",
                  "",
                  "  1. Connect the device to this computer with a USB data cable.",
                  "  2. Unlock it and stay on the Home Screen.",
                  "  3. If it asks \"Trust This Computer?\", tap Trust and enter the passcode.",
                  "  4. Run the probe again.",
                  "",
                  "(For Wi-Fi: with the cable in, run `plinkora wifi setup` once; then unplug and run the probe",
                  "with --network.)",
              })));
  // The run ends after the search, so only the files about the search itself exist, with none from
  // the later steps.
  EXPECT_THAT(file_names(),
              testing::UnorderedElementsAre("devices.txt", "summary.txt", "wifi-adverts.txt", "wifi-records.txt"));
  EXPECT_EQ(file("wifi-adverts.txt"), "0 other advert(s) on this network, not recorded (not ours)\n");
  expect_safe_folder(run);
}

}  // namespace
