// `plinkora wifi setup` run as a program against sim-phone: the phone it
// picks, its refusals and exit codes, and, with a Secret Service to keep the
// key, the set-up itself and the run that changes nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "device/wifi/dnssd/calls.h"
#include "device/wifi/key_store.h"
#include "tests/app/cli/cli_program.h"
#include "tests/app/cli/sim_phone_process.h"
#include "tests/support/temp_folder.h"

namespace {

using cli_test::ProgramRun;
using cli_test::run_plinkora;
using testing::HasSubstr;
using testing::StartsWith;

// Runs plinkora as a program against a simulated phone and checks its exit codes, its text and
// JSON output, and what is left on disk and on the phone. A test starts the phone with a scenario,
// runs the command and parses the result; the fixture's temporary folder holds the scenario, the
// phone's state file and the home folder where records are looked for. Together the tests pin an
// order: the phones are listed first, then the key store is checked, and only then is the phone
// asked to pair.
constexpr const char* udid = "00008110-000A1B2C3D4E5F60";
// The key store's name is the platform's own.
const std::string first_lines =
    "Setting up Wi-Fi for the iPhone on the USB cable. Keep it unlocked.\n"
    "It already trusts this computer, so it should not ask anything. It will start accepting this computer's Wi-Fi "
    "key, which is kept in " +
    std::string(device::wifi::key_store_name()) + ".\n";

// Throws on text that is not JSON, so a run that printed anything else fails its test here.
nlohmann::json parse(const std::string& text) { return nlohmann::json::parse(text); }

// Holds one simulated phone at a time, together with the folder it works in.
class WifiSetupCommand : public ::testing::Test {
protected:
  // The members are pasted between braces, so the caller passes them without their own: an empty
  // string gives "{}", and R"("wifi": "refused")" gives {"wifi": "refused"}. Whatever is in more
  // follows as further arguments to the simulator.
  void start(const std::string& scenario_members, std::vector<std::string> more = {}) {
    // The stream is a temporary that closes at the end of this statement, so the scenario is
    // complete on disk before the simulator starts.
    std::ofstream(folder_.path() / "scenario.json") << "{" << scenario_members << "}";
    std::vector<std::string> args{"--scenario", (folder_.path() / "scenario.json").string()};
    args.insert(args.end(), more.begin(), more.end());
    sim_ = std::make_unique<cli_test::SimPhone>(folder_.path(), std::move(args));
  }
  // Passes no scenario and no device, for the case where the program reaches the simulator and
  // finds no phone on the cable.
  void start_without_phones() { sim_ = std::make_unique<cli_test::SimPhone>(folder_.path(), std::vector<std::string>{}); }

  // Only computes the path; tests rely on that to check that the program itself did not create the
  // folder.
  std::filesystem::path wifi_folder() const {
    return cli_test::data_folder_in(folder_.path() / "home") / "wifi";
  }

  // Declared before sim_, so it is destroyed after it: the phone goes away while its folder still
  // exists.
  test_support::TempFolder folder_;
  std::unique_ptr<cli_test::SimPhone> sim_;
};

// The demo is refused as a bad request with exit code 2, and before the opening lines are printed.
// No simulator is started for it.
TEST_F(WifiSetupCommand, TheDemoHasNothingToSetUp) {
  const ProgramRun text = run_plinkora({"--demo", "wifi", "setup"});
  EXPECT_EQ(text.exit_code, 2);
  EXPECT_THAT(text.out, testing::Not(HasSubstr("Setting up Wi-Fi")));
  EXPECT_THAT(text.err, HasSubstr("Wi-Fi setup needs a real iPhone or iPad; the demo has nothing to set up."));
  const ProgramRun json = run_plinkora({"--demo", "--json", "wifi", "setup"});
  EXPECT_EQ(json.exit_code, 2);
  EXPECT_EQ(parse(json.out)["error"], "bad_request");
}

// A missing phone gives exit code 5. The opening lines are still expected on standard output, so
// they are printed before the phone is looked for, and the error goes to standard error. The test
// needs no Secret Service because this refusal comes before the key store's check.
TEST_F(WifiSetupCommand, NeedsThePhoneOnTheCable) {
  start_without_phones();
  const ProgramRun text = run_plinkora({"wifi", "setup"});
  EXPECT_EQ(text.exit_code, 5);
  EXPECT_EQ(text.out, first_lines);
  EXPECT_THAT(text.err, HasSubstr("Wi-Fi setup needs the iPhone or iPad on a USB cable this once. Plug it in, unlock "
                                  "it, and try again."));
  const ProgramRun json = run_plinkora({"--json", "wifi", "setup"});
  EXPECT_EQ(json.exit_code, 5);
  EXPECT_EQ(parse(json.out)["error"], "no_usb_device");
}

TEST_F(WifiSetupCommand, ChoosesAmongThePhonesOnTheCable) {
  // The extra device joins the simulator's built-in phone, whose identifier is udid, so two phones
  // are on the cable.
  start("", {"--device", "00008110-0000000000000002"});
  const ProgramRun several = run_plinkora({"--json", "wifi", "setup"});
  EXPECT_EQ(several.exit_code, 2);
  EXPECT_EQ(parse(several.out)["message"],
            std::string("Several devices are connected. Choose one with --device <udid>: 00008110-0000000000000002, ") +
                udid + ".");
  // Naming a phone that is not connected is a missing device, exit code 5, even with others on the
  // cable; leaving the choice open is a bad request, exit code 2.
  const ProgramRun absent = run_plinkora({"--json", "--device", "00008110-FFFFFFFFFFFFFFFF", "wifi", "setup"});
  EXPECT_EQ(absent.exit_code, 5);
  EXPECT_EQ(parse(absent.out)["error"], "no_usb_device");
}

// The phone's refusals come after the key store's check, so they need a
// key store that can be used.
TEST_F(WifiSetupCommand, SecretServiceRefusalsOfThePhoneAndFailedChecks) {
  if (!std::getenv("PLINKORA_SECRET_SERVICE_TEST")) GTEST_SKIP() << "needs a Secret Service session";
  const struct {
    const char* scenario;
    const char* error;
    const char* message_part;
  } cases[] = {
      {R"("wifi": "refused")", "wifi_setup_refused",
       "Your iPhone did not allow Wi-Fi setup (this iPhone or iPad does not offer Wi-Fi pairing over USB (iOS 17 or "
       "later is needed): "},
      {R"("wifi": "consent_denied")", "wifi_setup_refused",
       "Your iPhone did not allow Wi-Fi setup (the device refused Wi-Fi pairing: The person declined to pair.)."},
      // A phone that runs SRP with another code than the field's "000000"
      // refuses at M4 with the authentication error.
      {R"("wifi_setup_code": "482915")", "wifi_setup_refused",
       "Your iPhone did not allow Wi-Fi setup (the device refused Wi-Fi pairing: the set-up code was not accepted)."},
  };
  // Each scenario is a different refusal by the phone, yet all give the same error name and exit
  // code 5; only the message tells them apart. It is compared by its start because the first case
  // goes on with text that is not pinned here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    // Ends the last phone before the next one starts. Assigning a new one in start() would
    // construct it while the old one still ran in the same folder.
    sim_.reset();
    start(c.scenario);
    const ProgramRun run = run_plinkora({"--json", "wifi", "setup"});
    EXPECT_EQ(run.exit_code, 5);
    const auto error = parse(run.out);
    EXPECT_EQ(error["error"], c.error);
    EXPECT_THAT(error["message"].get<std::string>(), StartsWith(c.message_part));
  }
  sim_.reset();
  // Here it is the computer that stops: the phone's reply fails a check on this side. The error
  // names that check in its nested detail, and no record may be written for a phone that did not
  // pass.
  start(R"("wifi": "m2_does_not_open")");
  const ProgramRun unverified = run_plinkora({"--json", "wifi", "setup"});
  EXPECT_EQ(unverified.exit_code, 5);
  EXPECT_EQ(parse(unverified.out)["detail"]["kind"], "wifi_setup_unverified");
  EXPECT_EQ(parse(unverified.out)["detail"]["detail"]["check"], "proof decrypts");
  EXPECT_FALSE(std::filesystem::exists(wifi_folder() / (std::string(udid) + ".plist")));
}

// Without a session bus (as over SSH) the key store fails its check before
// anything reaches the phone: the phone pairs with nobody, and the error
// names the key store, not the phone.
TEST_F(WifiSetupCommand, TheKeyStoreIsAskedBeforeThePhone) {
  start(R"("values": {"DeviceName": "Kitchen iPhone"})", {"--state", (folder_.path() / "state.json").string()});
  cli_test::RunSetting no_bus;
  // The address names a socket in the temporary folder that nothing creates, so connecting to a
  // session bus fails even where the machine running the test has one.
  no_bus.environment = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder_.path() / "no-bus").string()},
                        {"DISPLAY", std::nullopt}};
  const ProgramRun json = run_plinkora({"--json", "wifi", "setup"}, no_bus);
  // Exit code 1 sets a key store failure apart from the phone's failures, which exit with 5.
  EXPECT_EQ(json.exit_code, 1);
  const auto error = parse(json.out);
  EXPECT_EQ(error["error"], "key_store_unavailable");
  const std::string message = error["message"];
  EXPECT_THAT(message, StartsWith("Wi-Fi setup keeps this computer's Wi-Fi key in " +
                                  std::string(device::wifi::key_store_name()) + ", but it cannot be used now ("));
  EXPECT_THAT(message, HasSubstr("Nothing was sent to your iPhone."));
  EXPECT_THAT(message, HasSubstr(std::string(device::wifi::key_store_advice())));
  EXPECT_THAT(message, testing::Not(HasSubstr("Your iPhone did not answer")));

  const ProgramRun text = run_plinkora({"wifi", "setup"}, no_bus);
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_EQ(text.out, first_lines);
  EXPECT_THAT(text.err, HasSubstr("cannot be used now"));

  // No pairing reached the phone and nothing was saved here.
  // The phones were listed, and no lockdown request followed.
  const std::string log = sim_->stop();
  // Both runs above share this log. One line of any other kind, such as a lockdown request, fails
  // the test.
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line, "usbmuxd ListDevices");
  std::ifstream state(folder_.path() / "state.json");
  const std::string state_text((std::istreambuf_iterator<char>(state)), {});
  // The phone may have written no state at all, and parsing an empty text would throw, so the host
  // count is checked only when there is something to read.
  if (!state_text.empty()) {
    EXPECT_EQ(parse(state_text)[udid]["hosts"].size(), 0u) << state_text;
  }
  // Even the folder must be absent, which shows that the check comes before any preparation on
  // disk.
  EXPECT_FALSE(std::filesystem::exists(wifi_folder()));
}

// The key goes to the Secret Service that secret_service_session.sh runs.
TEST_F(WifiSetupCommand, SecretServiceSetUpOnceThenNothingChanges) {
  if (!std::getenv("PLINKORA_SECRET_SERVICE_TEST")) GTEST_SKIP() << "needs a Secret Service session";
  start(R"("values": {"DeviceName": "Kitchen iPhone"}, "wifi_exact_info_keys": true)",
        {"--state", (folder_.path() / "state.json").string()});
  // This run and the two after it use the same phone and home folder, so the later ones find the
  // record that this one leaves.
  const ProgramRun first = run_plinkora({"wifi", "setup"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, first_lines +
                           "Done: Kitchen iPhone can now be read over Wi-Fi.\n"
                           "Keep it on the same network as this computer; `plinkora devices` then lists it over Wi-Fi "
                           "when the cable is out.\n"
                           "Changes are written over the cable. Writing them over Wi-Fi is new and off; `plinkora wifi "
                           "changes on` allows it.\n" +
                           std::string(device::wifi::dnssd::discovery_setup_note()) + "\n");
  const auto record = wifi_folder() / (std::string(udid) + ".plist");
  struct stat st {};
  ASSERT_EQ(::stat(record.c_str(), &st), 0);
  // The mask drops the file type bits: a regular file with mode 0100600 gives 0600, read and write
  // for the owner alone. The folder below must be 0700, so other accounts cannot list which phones
  // are set up.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(wifi_folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The phone keeps the host it paired with.
  std::ifstream state(folder_.path() / "state.json");
  const std::string state_text((std::istreambuf_iterator<char>(state)), {});
  // Exactly one host, so the phone finished its side of the pairing too.
  EXPECT_EQ(parse(state_text)[udid]["hosts"].size(), 1u);

  // A repeated set-up succeeds with exit code 0. The opening lines are printed again, because they
  // come before the program finds that the phone is already set up.
  const ProgramRun again = run_plinkora({"wifi", "setup"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, first_lines + "Kitchen iPhone is already set up for Wi-Fi. Nothing changed.\n");
  const ProgramRun json = run_plinkora({"--json", "wifi", "setup"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  // Both sides are plain json objects, so member order does not matter here, but an extra or
  // missing member fails.
  EXPECT_EQ(parse(json.out), nlohmann::json::parse(std::string(R"({"udid":")") + udid +
                                                   R"(","name":"Kitchen iPhone","already":true})"));
}

}  // namespace
