// The real plinkora against sim-phone through the USB path: usbmuxd, the
// pair record, lockdown with TLS, SpringBoard and the installation proxy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "plist/codec.h"
#include "plist/value.h"
#include "tests/app/cli/cli_program.h"
#include "tests/app/cli/sim_phone_process.h"
#include "tests/support/temp_folder.h"

namespace {

using cli_test::ProgramRun;
using cli_test::run_plinkora;
using testing::HasSubstr;

// Each test writes a scenario file, starts a simulated phone with it, runs plinkora and checks the
// exit code, the text or the JSON. The fixture's temporary folder joins these steps: the scenario,
// the operations and the saved plan lie in it, and the phone process is given the same folder. The
// order is start(), then a plan, then apply, because planning itself connects to the phone. Tests
// that run several phones stop the old one first, and delete the home folder where stored state
// would spill into the next case. Many checks rest on the simulator's default Dock, with Phone
// first and Music fourth.
constexpr const char* udid = "00008110-000A1B2C3D4E5F60";
// Two Dock apps swap places: a valid change on the built-in Home Screen.
const std::string swap_dock = R"([{"op":"move","item":"com.apple.Music","to":{"in":"dock","index":0}}])";

// Throws unless the text is one complete JSON document, so stray output around a --json answer
// fails the test.
nlohmann::json parse(const std::string& text) { return nlohmann::json::parse(text); }

class UsbEndToEnd : public ::testing::Test {
protected:
  // Starts the phone of this scenario (a JSON object's members).
  void start(const std::string& scenario_members) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the phone starts. An empty argument gives {}, a phone with the simulator's defaults.
    std::ofstream(folder_.path() / "scenario.json") << "{" << scenario_members << "}";
    // The new SimPhone is built before the assignment destroys the old one. A test that restarts
    // the phone therefore calls sim_.reset() first, or two phones would share the folder for a
    // moment.
    sim_ = std::make_unique<cli_test::SimPhone>(
        folder_.path(), std::vector<std::string>{"--scenario", (folder_.path() / "scenario.json").string()});
  }

  // Saves the operations, has plinkora plan them against the running phone and returns the path of
  // the plan. The path is the same on each call, so a second plan replaces the first on disk.
  std::string plan(const std::string& ops = swap_dock) {
    std::ofstream(folder_.path() / "ops.json") << ops;
    const std::string out = (folder_.path() / "plan.json").string();
    const ProgramRun run = run_plinkora({"plan", (folder_.path() / "ops.json").string(), "--out", out});
    // EXPECT, because ASSERT needs a function that returns void. After a failed plan the test goes
    // on with a path that may not exist.
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    return out;
  }

  // Declared before sim_, so it is destroyed after it: the folder outlives the phone that works in
  // it.
  test_support::TempFolder folder_;
  std::unique_ptr<cli_test::SimPhone> sim_;
};

TEST_F(UsbEndToEnd, DevicesAndRead) {
  start(R"("values": {"DeviceName": "Kitchen iPhone"})");
  const ProgramRun text = run_plinkora({"devices"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("Kitchen iPhone: ready"));
  EXPECT_THAT(text.out, HasSubstr(std::string("UDID ") + udid + " over USB"));

  const ProgramRun json = run_plinkora({"--json", "devices"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  // The copy is needed: operator[] gives a reference into the temporary that parse() returned,
  // which is gone after this statement.
  const auto devices = parse(json.out)["devices"];
  // Stops the test before devices[0], since indexing a const JSON array past its end is undefined.
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["udid"], udid);
  EXPECT_EQ(devices[0]["transport"], "usb");

  const ProgramRun read = run_plinkora({"--json", "read"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  const auto view = parse(read.out);
  EXPECT_EQ(view["device"]["name"], "Kitchen iPhone");
  EXPECT_EQ(view["lock_state"], "unlocked");
  EXPECT_EQ(view["layout"]["dock"][3]["id"], "com.apple.Music");
  EXPECT_EQ(view["fingerprint"].get<std::string>().size(), 64u);
}

// A phone whose names hold an escape sequence, an override, a line
// separator and a hidden space, in a binary icon state (XML cannot carry
// the escape): the text for people shows them tamed, --json exactly, and a
// plan that gives a folder such a name is refused.
TEST_F(UsbEndToEnd, HostileNamesOnThePhone) {
  // The [ is no hex digit, so it ends the \x1b escape and the string holds the escape character
  // followed by [2J.
  const std::string folder_name = "Work\u202E …\x1b[2J";
  const std::string app_name = "Pay\u200BPal\u2028x";
  const auto app_entry = [](const char* id, const std::string& name) {
    plist::Dictionary app;
    app.set("bundleIdentifier", plist::Value(id));
    app.set("displayIdentifier", plist::Value(id));
    app.set("displayName", plist::Value(name));
    return plist::Value(std::move(app));
  };
  plist::Dictionary folder;
  folder.set("displayName", plist::Value(folder_name));
  folder.set("listType", plist::Value("folder"));
  // iconLists is an array of pages, each an array of apps. One page with one app gives the (1)
  // after the folder's name in the text below.
  folder.set("iconLists", plist::Value(plist::Array{plist::Value(plist::Array{app_entry("com.example.b", "B")})}));
  // The first inner array is the Dock, and the one after it is page 1.
  const plist::Value icon_state(plist::Array{
      plist::Value(plist::Array{app_entry("com.example.pay", app_name)}),
      plist::Value(plist::Array{app_entry("com.example.a", "A"), plist::Value(std::move(folder))})});
  const std::vector<std::uint8_t> bytes = plist::write_binary(icon_state);
  std::ofstream(folder_.path() / "icons.plist", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  start(R"("values": {"DeviceName": "Kitchen\u202e enohPi"}, "icon_state": "icons.plist")");

  const ProgramRun text = run_plinkora({"read"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // None of the four may reach the text for people. The next checks pin what takes their place:
  // the escape and the line separator become a space, while U+202E and U+200B are spelled out in
  // brackets.
  for (const char* raw : {"\x1b", "\u202E", "\u2028", "\u200B"}) EXPECT_EQ(text.out.find(raw), std::string::npos) << raw;
  EXPECT_THAT(text.out, HasSubstr("Kitchen⟨U+202E⟩ enohPi ("));
  EXPECT_THAT(text.out, HasSubstr("Dock: Pay⟨U+200B⟩Pal x\n"));
  EXPECT_THAT(text.out, HasSubstr("Page 1: A, “Work⟨U+202E⟩ … [2J” folder (1)\n"));
  const ProgramRun devices = run_plinkora({"devices"});
  EXPECT_THAT(devices.out, HasSubstr("Kitchen⟨U+202E⟩ enohPi: ready"));

  const ProgramRun json = run_plinkora({"--json", "read"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const auto view = parse(json.out);
  EXPECT_EQ(view["device"]["name"], "Kitchen\u202e enohPi");
  EXPECT_EQ(view["layout"]["dock"][0]["name"], app_name);
  // A folder's id is "folder:" and its exact name, so the rename below must carry the same
  // characters, hidden ones included.
  EXPECT_EQ(view["layout"]["pages"][0][1]["id"], "folder:" + folder_name);

  const nlohmann::json rename = nlohmann::json::array(
      {{{"op", "rename_folder"}, {"folder", "folder:" + folder_name}, {"name", "Social \u202ESLAICIFFO"}}});
  std::ofstream(folder_.path() / "rename.json") << rename.dump();
  const ProgramRun refused = run_plinkora({"plan", (folder_.path() / "rename.json").string()});
  // Exit code 3 means that the rules refused the plan. The change is still described, with both
  // names tamed.
  EXPECT_EQ(refused.exit_code, 3) << refused.out << refused.err;
  EXPECT_THAT(refused.out, HasSubstr("  - Renamed the “Work⟨U+202E⟩ … [2J” folder to “Social ⟨U+202E⟩SLAICIFFO”\n"));
  EXPECT_THAT(refused.out, HasSubstr("Folder names must have visible characters, at most 256 characters, and no line "
                                     "breaks or control characters."));
}

TEST_F(UsbEndToEnd, EachOutcomeWithItsExitCode) {
  // The entries of "writes" answer the writes in turn. With land_wrongly, apply the first write
  // lands wrongly and the second, which puts the old layout back, succeeds: rolled_back, exit 7.
  // If the second lands wrongly too, the result is rollback_failed, exit 8.
  const struct {
    const char* name;
    std::string scenario;
    std::string outcome;
    int exit_code;
  } cases[] = {
      {"applied", R"("writes": ["apply"])", "verified", 0},
      {"ignored", R"("writes": ["ignore"])", "ignored_write", 6},
      {"landed wrongly, put back", R"("writes": ["land_wrongly", "apply"])", "rolled_back", 7},
      {"landed wrongly twice", R"("writes": ["land_wrongly", "land_wrongly"])", "rollback_failed", 8},
      {"changed only in other ways", R"("writes": ["disturb"])", "unknown", 9},
      {"gone right after the write", R"("writes": ["gone:5"])", "unknown", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.reset();
    start(c.scenario);
    const std::string saved = plan();
    const ProgramRun run = run_plinkora({"--json", "apply", saved, "--yes"});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    const auto report = parse(run.out);
    EXPECT_EQ(report["outcome"], c.outcome) << run.out;
    // plinkora's stored state lies under home. A write left unsettled by one case could make the
    // next apply end as refused instead of with its own outcome.
    std::filesystem::remove_all(folder_.path() / "home");
  }
}

TEST_F(UsbEndToEnd, Refusals) {
  {
    SCOPED_TRACE("locked");
    start(R"("locked": true)");
    // plan() expects exit code 0 here: a locked phone can still be planned for, and the refusal
    // comes at apply.
    const std::string saved = plan();
    const ProgramRun run = run_plinkora({"--json", "apply", saved, "--yes"});
    EXPECT_EQ(run.exit_code, 5) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("device_locked"));
  }
  sim_.reset();
  std::filesystem::remove_all(folder_.path() / "home");
  {
    SCOPED_TRACE("stale plan");
    start("");
    const std::string saved = plan();
    // This apply moves Music, so the layout the plan was made from is gone when the same file is
    // applied again.
    ASSERT_EQ(run_plinkora({"apply", saved, "--yes"}).exit_code, 0);
    const ProgramRun again = run_plinkora({"--json", "apply", saved, "--yes"});
    EXPECT_EQ(again.exit_code, 4) << again.out << again.err;
    EXPECT_THAT(again.out, HasSubstr("stale_plan"));
  }
}

TEST_F(UsbEndToEnd, AnUnsettledWriteRefusesTheNextUntilResolved) {
  // The phone is away for the five read-backs of the first write.
  start(R"("writes": ["gone:5"])");
  const std::string first = plan();
  ASSERT_EQ(run_plinkora({"apply", first, "--yes"}).exit_code, 9);
  // Planning works while the first write is unsettled. This plan overwrites plan.json, so first
  // and second now name the same file.
  const std::string second =
      plan(R"([{"op":"move","item":"com.apple.Music","to":{"in":"dock","index":3}}])");
  const ProgramRun refused = run_plinkora({"--json", "apply", second, "--yes"});
  // An unknown result and a pending write share exit code 9, so the outcome and the reason below
  // are what tell them apart.
  EXPECT_EQ(refused.exit_code, 9) << refused.out;
  const auto report = parse(refused.out);
  EXPECT_EQ(report["outcome"], "refused");
  EXPECT_EQ(report["refusal"]["reason"], "pending_write");

  const ProgramRun resolve = run_plinkora({"resolve"});
  EXPECT_EQ(resolve.exit_code, 0) << resolve.err;
  const ProgramRun settled = run_plinkora({"--json", "resolve"});
  EXPECT_EQ(parse(settled.out)["state"], "nothing_pending");
  // The plan refused above applies without being made again, once resolve has settled the first
  // write.
  const ProgramRun text = run_plinkora({"apply", second, "--yes"});
  EXPECT_EQ(text.exit_code, 0) << text.out << text.err;
  EXPECT_THAT(text.out, HasSubstr("Done: the phone shows the new layout."));
}

TEST_F(UsbEndToEnd, BackupsRestoreResolve) {
  start("");
  const std::string saved = plan();
  ASSERT_EQ(run_plinkora({"apply", saved, "--yes"}).exit_code, 0);
  const ProgramRun backups = run_plinkora({"--json", "backups"});
  ASSERT_EQ(backups.exit_code, 0) << backups.err;
  const auto list = parse(backups.out);
  ASSERT_TRUE(list.is_array()) << backups.out;
  ASSERT_FALSE(list.empty());
  // The conversion to std::string throws if the id is missing or not a string.
  const std::string id = list[0]["id"];
  const ProgramRun restore = run_plinkora({"--json", "restore", id, "--yes"});
  EXPECT_EQ(restore.exit_code, 0) << restore.out << restore.err;
  EXPECT_EQ(parse(restore.out)["outcome"], "verified");
  const ProgramRun read = run_plinkora({"--json", "read"});
  // The apply had put Music at index 0, so Phone standing there again shows that the restore undid
  // it.
  EXPECT_EQ(parse(read.out)["layout"]["dock"][0]["id"], "com.apple.mobilephone");
  const ProgramRun resolve = run_plinkora({"--json", "resolve"});
  EXPECT_EQ(resolve.exit_code, 0) << resolve.err;
  EXPECT_EQ(parse(resolve.out)["state"], "nothing_pending");
}

TEST_F(UsbEndToEnd, Pair) {
  {
    SCOPED_TRACE("an untrusted phone that accepts");
    start(R"("trusted": false, "pair": "accept")");
    const ProgramRun before = run_plinkora({"--json", "read"});
    EXPECT_EQ(before.exit_code, 5);
    EXPECT_THAT(before.out, HasSubstr("not_trusted"));
    const ProgramRun text = run_plinkora({"pair"});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    // Compares the whole output, so an added or reworded line fails here.
    EXPECT_EQ(text.out,
              "Unlock your iPhone. When it asks \u201cTrust This Computer?\u201d, tap Trust and enter your passcode.\n"
              "Waiting up to 2 minutes...\nDone: your iPhone trusts this computer.\n");
    // Pairing once more with a phone that already trusts this computer succeeds as well.
    const ProgramRun json = run_plinkora({"--json", "pair"});
    EXPECT_EQ(json.exit_code, 0);
    EXPECT_EQ(parse(json.out), parse(R"({"paired": true})"));
    EXPECT_EQ(run_plinkora({"--json", "read"}).exit_code, 0);
  }
  sim_.reset();
  {
    SCOPED_TRACE("declined");
    start(R"("trusted": false, "pair": "deny")");
    const ProgramRun json = run_plinkora({"--json", "pair"});
    EXPECT_EQ(json.exit_code, 5);
    EXPECT_EQ(parse(json.out)["error"], "trust_declined");
  }
}

// Runs a shell command; its standard output.
std::string run_command(const std::string& command) {
  std::string out;
  // The pipe carries standard output alone; a command that wants its errors seen adds 2>&1. The
  // exit status is dropped, and a failed popen gives an empty string, so callers judge by the
  // text.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST_F(UsbEndToEnd, AnIndependentClientReadsThePlannedLayout) {
  // Python loads the library by name, and "ok" is echoed if that worked.
  const std::string probe = run_command(
      "/usr/bin/python3 -c 'import ctypes; ctypes.CDLL(\"libimobiledevice-1.0.so.6\")' 2>&1 && echo ok");
  if (probe.find("ok") == std::string::npos) GTEST_SKIP() << "libimobiledevice is not installed";
  start("");
  const std::string saved = plan();
  ASSERT_EQ(run_plinkora({"apply", saved, "--yes"}).exit_code, 0);
  // The variable points the other client at the simulator's socket. IMD_HOME_SCREEN_SCRIPT must be
  // a string literal macro, as it is joined to the literals beside it.
  const std::string xml = run_command("USBMUXD_SOCKET_ADDRESS='UNIX:" + (folder_.path() / "usbmuxd").string() +
                                      "' /usr/bin/python3 '" IMD_HOME_SCREEN_SCRIPT "' " + udid + " read");
  // The Dock's first entry is now Music, before Phone.
  const auto music = xml.find("com.apple.Music");
  const auto phone = xml.find("com.apple.mobilephone");
  // npos is the largest size_t, so if Phone were missing the comparison at the end would still
  // pass without these two checks.
  ASSERT_NE(music, std::string::npos) << xml;
  ASSERT_NE(phone, std::string::npos) << xml;
  EXPECT_LT(music, phone);
}

// Counts matches that do not overlap, anywhere in the text and not just whole lines. line must not
// be empty, or the search would find the same place for ever.
std::size_t count_of(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
  return n;
}

// A command lists the phones once to choose one; every connection after
// that opens the chosen phone under the number that listing gave.
TEST_F(UsbEndToEnd, EachCommandChoosesThePhoneOnce) {
  const std::string ops = (folder_.path() / "ops.json").string();
  const std::string saved = (folder_.path() / "plan.json").string();
  std::ofstream(ops) << swap_dock;
  // The order matters: the plan case writes the file that the apply case reads. Each case starts a
  // fresh phone with the same default layout, so the plan is not stale by then.
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"devices", {"--json", "devices"}},
      {"read", {"--json", "read"}},
      {"plan", {"plan", ops, "--out", saved}},
      {"apply", {"--json", "apply", saved, "--yes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start("");
    const ProgramRun run = run_plinkora(c.args);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    // stop() returns what the phone logged. With one phone for each command, the counts below
    // belong to that command alone.
    const std::string phone = sim_->stop();
    sim_.reset();
    const std::size_t sessions = count_of(phone, "request StartSession");
    EXPECT_GE(sessions, 1u) << phone;
    EXPECT_EQ(count_of(phone, "usbmuxd ListDevices"), 1u) << phone;
  }
}

TEST_F(UsbEndToEnd, WithoutUsbmuxdEveryCommandEndsWithExitFive) {
  start("");
  sim_->stop();
  // Even backups, whose files lie on this computer, ends with 5 when no phone can be reached.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"devices"}, {"read"}, {"backups"}, {"resolve"}, {"pair"}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(run_plinkora(args).exit_code, 5);
  }
}

}  // namespace
