// The USB session and Debian's libimobiledevice against the same standalone
// simulated phone: each reads what the other wrote, and both list the same
// apps. libimobiledevice is driven through ctypes from the system python3 as
// a black box; go-ios (from npm, pinned in tests/device/go-ios) lists the same
// phone, and appium-ios-device (from npm, pinned in tests/device/appium)
// reads it through sim-phone. Each is skipped where it is not installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "device/usb/lockdown_session.h"
#include "device/usb/usb_session.h"
#include "plist/codec.h"
#include "tests/support/drive.h"
#include "tests/device-protocol/sim_process.h"
#include "tests/support/matchers.h"
#include "tests/support/child_program.h"
#include "tests/support/temp_folder.h"

namespace device {
namespace {

using test_support::HasValue;
// The simulator is started with this identifier, and the session and the peer programs ask for the
// phone by it, so they must all use this one constant.
constexpr const char* udid = "00008030-001A2B3C4D5E6F70";

// Each test gets its own folder, socket and simulator process. Derived fixtures replace SetUp to
// look for their own peer but keep open(), run() and socket(), which only need something listening
// at that path.
class IndependentPeers : public testing::Test {
 protected:
  void SetUp() override {
    start_sim();
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "the system python3 is not installed";
    // The shell prints ok only when Python exits with 0, that is when ctypes could load the
    // library. A failed load raises an exception, Python exits with another status and the test is
    // skipped.
    const std::string probe = test_support::run_command(
        "/usr/bin/python3 -c 'import ctypes; ctypes.CDLL(\"libimobiledevice-1.0.so.6\")' 2>&1 && echo ok");
    if (probe.find("ok") == std::string::npos) GTEST_SKIP() << "libimobiledevice is not installed";
  }

  // Kept apart from SetUp so that GoIos can start the same simulator without the libimobiledevice
  // checks.
  void start_sim() {
    sim = std::make_unique<test_support::SimProgram>(
        std::vector<std::string>{"--socket", socket().string(), "--device", udid, "--lockdown"});
  }

  // The one meeting point: the simulator listens here, open() connects here, and the peers are
  // pointed here through USBMUXD_SOCKET_ADDRESS.
  std::filesystem::path socket() const { return folder / "usbmuxd"; }

  // Returns what the script printed; callers read it as XML, as lines or as JSON depending on the
  // command. args goes into the shell command as it is, so a caller must quote a path itself, as
  // the write command below does.
  std::string imd(const std::string& args) {
    // A client left waiting for an answer fails the check instead of
    // hanging the suite.
    return test_support::run_command("USBMUXD_SOCKET_ADDRESS='UNIX:" + socket().string() +
                                     "' /usr/bin/timeout 60 /usr/bin/python3 '" +
                                     IMD_HOME_SCREEN_SCRIPT + "' " + udid + " " + args);
  }

  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return test_support::run_until_done(io, std::move(op));
  }

  // The pair record comes first because the lockdown session is opened with it. A step that fails
  // records a test failure and gives null, so callers must check the result before using it.
  std::unique_ptr<usb::UsbSession> open() {
    tethrix::UsbmuxdProvider provider(tethrix::UsbmuxdUnixSocket{socket().string()}, 1, udid, 1, "plinkora");
    auto record = run(usb::read_pair_record(provider));
    // EXPECT with an explicit return, because the ASSERT macros return void and do not compile in
    // a function that returns a value.
    EXPECT_THAT(record, HasValue());
    if (!record) return nullptr;
    auto lockdown = run(usb::open_lockdown_session(provider, *record));
    EXPECT_THAT(lockdown, HasValue());
    if (!lockdown) return nullptr;
    // The record is moved only here, after open_lockdown_session has used it.
    usb::UsbSessionParts parts{.udid = udid,
                          .transport = core::Transport::usb,
                          .provider = provider,
                          .pairing_file = std::move(*record),
                          .lockdown = std::move(*lockdown),
                          .timeouts = {}};
    return std::make_unique<usb::UsbSession>(std::move(parts));
  }

  // Declared before sim, so it is destroyed after it: the folder with the socket outlives the
  // object that holds the simulator.
  test_support::TempFolder folder;
  boost::asio::io_context io;
  std::unique_ptr<test_support::SimProgram> sim;
};

// Bad XML becomes a test failure with the parser's message, and the caller still gets a default
// value to compare instead of reading a result that holds an error.
plist::Value parse(const std::string& xml) {
  auto value = plist::parse_xml(xml);
  EXPECT_TRUE(value) << (value ? "" : value.error().message);
  return value ? *value : plist::Value();
}

// Takes the first list of the icon state as the dock and exchanges its first two entries: [[A, B,
// C], [D]] becomes [[B, A, C], [D]]. The state must be an array whose first element is an array of
// at least two. It works on copies, so the caller's state stays usable as the layout to restore.
plist::Value swapped_dock(const plist::Value& state) {
  plist::Array lists = *state.as_array();
  plist::Array dock = *lists[0].as_array();
  std::swap(dock[0], dock[1]);
  lists[0] = plist::Value(std::move(dock));
  return plist::Value(std::move(lists));
}

TEST_F(IndependentPeers, EachReadsWhatTheOtherWrote) {
  auto session = open();
  ASSERT_TRUE(session);
  // This first reading has three uses: it is compared with the peer's, it is the base of the
  // swapped layout, and it is what gets written back at the end.
  auto ours = run(session->icon_state());
  ASSERT_THAT(ours, HasValue());
  const plist::Value theirs = parse(imd("read"));
  EXPECT_EQ(theirs, *ours);

  // Ours writes, libimobiledevice reads it back.
  const plist::Value swapped = swapped_dock(*ours);
  auto reply = run(session->set_icon_state(swapped, std::chrono::seconds(3)));
  ASSERT_THAT(reply, HasValue());
  // Reading through the other library shows that the phone kept the layout, which the reply to the
  // write alone would not.
  EXPECT_EQ(parse(imd("read")), swapped);

  // libimobiledevice writes the first layout back, ours reads it.
  const auto file = folder / "state.xml";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the script opens it.
  std::ofstream(file) << plist::write_xml(*ours);
  imd("write '" + file.string() + "'");
  // A new session, so the reading cannot come from anything the first one holds.
  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_EQ(run(again->icon_state()), DeviceResult<plist::Value>(*ours));
}

TEST_F(IndependentPeers, BothListTheSameApps) {
  auto session = open();
  ASSERT_TRUE(session);
  auto apps = run(session->installed_apps());
  ASSERT_THAT(apps, HasValue());
  // libimobiledevice asks without placeholders.
  std::vector<std::string> ours;
  for (const core::InstalledApp& app : *apps)
    if (!app.placeholder) ours.push_back(app.bundle_id);
  std::vector<std::string> theirs;
  std::istringstream lines(imd("apps"));
  for (std::string line; std::getline(lines, line);) theirs.push_back(line);
  // These are vectors, so the order of the apps has to agree as well as the ids.
  EXPECT_EQ(theirs, ours);
  // True only if at least one placeholder was filtered out, so the filter above is known to have
  // had something to do.
  EXPECT_LT(ours.size(), apps->size());
}

// A second command on one installation-proxy connection: libimobiledevice
// browses the User apps, then looks up three ids (one unknown) asking for
// two attributes, and gets exactly those.
TEST_F(IndependentPeers, SeveralInstallationProxyCommandsOnOneConnection) {
  auto session = open();
  ASSERT_TRUE(session);
  auto apps = run(session->installed_apps());
  ASSERT_THAT(apps, HasValue());
  std::vector<std::string> users;
  std::map<std::string, std::string> names;
  for (const core::InstalledApp& app : *apps) {
    if (app.kind == core::AppKind::user() && !app.placeholder) users.push_back(app.bundle_id);
    // Apps without a name are left out. Indexing the map for one of them below would give an empty
    // string.
    if (app.name) names[app.bundle_id] = *app.name;
  }
  const std::string out = imd("lookup com.example.notes com.apple.Maps com.example.none");
  // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
  // the next check reports together with the raw output.
  const auto seen = nlohmann::json::parse(out, nullptr, false);
  ASSERT_FALSE(seen.is_discarded()) << out;
  EXPECT_EQ(seen["browse"].get<std::vector<std::string>>(), users);
  // The whole object is compared, so the unknown id com.example.none must be absent, not present
  // with an empty record. The nested braces become JSON objects because each element is a pair
  // that starts with a string.
  const nlohmann::json expected = {
      {"com.apple.Maps", {{"CFBundleIdentifier", "com.apple.Maps"}, {"CFBundleDisplayName", names["com.apple.Maps"]}}},
      {"com.example.notes",
       {{"CFBundleIdentifier", "com.example.notes"}, {"CFBundleDisplayName", names["com.example.notes"]}}},
  };
  EXPECT_EQ(seen["lookup"], expected);
}

// Does not call the base SetUp, which would skip these tests wherever libimobiledevice is missing,
// although go-ios does not need it.
class GoIos : public IndependentPeers {
 protected:
  void SetUp() override {
    if (access(GO_IOS_PROGRAM, X_OK) != 0) {
      GTEST_SKIP() << "go-ios is not installed (scripts/setup installs it into tests/device/go-ios)";
    }
    start_sim();
  }

  nlohmann::json ios(const std::string& args) {
    // go-ios takes the socket's bare path and logs its notices on standard
    // error.
    const std::string out =
        test_support::run_command("USBMUXD_SOCKET_ADDRESS='" + socket().string() + "' '" + GO_IOS_PROGRAM + "' " +
                                  args + " --udid=" + udid + " 2>/dev/null");
    auto json = nlohmann::json::parse(out, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << out;
    return json;
  }
};

TEST_F(GoIos, InfoAndAppsAgreeWithTheSession) {
  auto session = open();
  ASSERT_TRUE(session);
  auto info = run(session->info());
  ASSERT_THAT(info, HasValue());
  const nlohmann::json values = ios("info");
  // value() with a default turns a missing key into an empty string, so it shows up as a failed
  // comparison and not as an exception.
  EXPECT_EQ(values.value("UniqueDeviceID", ""), info->udid);
  EXPECT_EQ(values.value("ProductType", ""), info->product_type);
  EXPECT_EQ(values.value("ProductVersion", ""), info->product_version);
  EXPECT_EQ(values.value("DeviceName", ""), info->name);

  auto apps = run(session->installed_apps());
  ASSERT_THAT(apps, HasValue());
  // Sets here, unlike the libimobiledevice test: only which apps are listed counts, not their
  // order or repeats.
  std::set<std::string> ours;
  for (const core::InstalledApp& app : *apps)
    if (!app.placeholder) ours.insert(app.bundle_id);
  std::set<std::string> theirs;
  for (const nlohmann::json& app : ios("apps --all")) theirs.insert(app.value("CFBundleIdentifier", ""));
  EXPECT_EQ(theirs, ours);
}

// appium-ios-device, driven by tests/device/appium/usb_peer.mjs, against
// sim-phone over its usbmuxd: the phone list, lockdown's values and clock,
// and two installation-proxy commands on one connection.
class AppiumDevice : public IndependentPeers {
 protected:
  void SetUp() override {
    if (access(APPIUM_PEERS_DIR "/node_modules/appium-ios-device/package.json", R_OK) != 0) {
      GTEST_SKIP() << "appium-ios-device is not installed (scripts/setup installs it into tests/device/appium)";
    }
    if (test_support::find_program("node").empty()) GTEST_SKIP() << "node is not installed";
    // Runs a different program from start_sim() but on the same socket path, so open() works
    // unchanged.
    phone = std::make_unique<test_support::ChildProgram>(
        std::vector<std::string>{SIM_PHONE_PROGRAM, "--socket", socket().string(), "--device", udid}, "sim-phone");
  }

  std::unique_ptr<test_support::ChildProgram> phone;
};

TEST_F(AppiumDevice, AgreesWithTheSessionOverUsb) {
  auto session = open();
  ASSERT_TRUE(session);
  auto info = run(session->info());
  ASSERT_THAT(info, HasValue());
  auto apps = run(session->installed_apps());
  ASSERT_THAT(apps, HasValue());
  std::vector<std::string> users;
  for (const core::InstalledApp& app : *apps)
    if (app.kind == core::AppKind::user() && !app.placeholder) users.push_back(app.bundle_id);

  // The cd comes first because usb_peer.mjs is a relative path. The variable is set for timeout,
  // which passes it on to node.
  const std::string out = test_support::run_command(
      "cd '" APPIUM_PEERS_DIR "' && USBMUXD_SOCKET_ADDRESS='unix:" + socket().string() +
      "' /usr/bin/timeout 60 node usb_peer.mjs " + udid + " com.example.notes com.apple.Maps 2>/dev/null");
  const auto seen = nlohmann::json::parse(out, nullptr, false);
  ASSERT_FALSE(seen.is_discarded()) << out;
  // Comparing the whole array also fails on a second phone or on the same one listed twice.
  EXPECT_EQ(seen["devices"], nlohmann::json::array({udid}));
  EXPECT_EQ(seen["udid"], info->udid);
  EXPECT_EQ(seen["product_type"], info->product_type);
  EXPECT_EQ(seen["name"], info->name);
  // The phone's clock, read through a loaded machine: near enough to ours.
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Both sides are seconds since the Unix epoch, and a difference of up to ten minutes either way
  // passes.
  EXPECT_NEAR(seen["time"]["timestamp"].get<double>(), now, 600.0);
  EXPECT_TRUE(seen["time"]["offset"].is_number()) << out;
  EXPECT_TRUE(seen["time"]["zone"].is_string()) << out;
  EXPECT_EQ(seen["browse"].get<std::vector<std::string>>(), users);
  // The size rules out extra ids, and the full comparison below rules out extra attributes for the
  // one entry it looks at.
  EXPECT_EQ(seen["lookup"].size(), 2u) << out;
  EXPECT_EQ(seen["lookup"]["com.apple.Maps"],
            (nlohmann::json{{"CFBundleIdentifier", "com.apple.Maps"}, {"CFBundleDisplayName", "Maps"}}));
}

}  // namespace
}  // namespace device
