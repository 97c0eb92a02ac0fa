// The real plinkora against sim-phone's Wi-Fi side: set up once over the
// simulated cable, then with the cable out the phone is listed, read and,
// once a person has allowed it at a terminal, written over the tunnel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "tests/app/cli/cli_program.h"
#include "tests/app/cli/wifi_phone_fixture.h"

namespace {

using cli_test::ProgramRun;
using cli_test::run_plinkora;
using testing::HasSubstr;
using testing::Not;

constexpr const char* udid = "00008110-000A1B2C3D4E5F60";
const std::string swap_dock = R"([{"op":"move","item":"com.apple.Music","to":{"in":"dock","index":0}}])";

nlohmann::json parse(const std::string& text) { return nlohmann::json::parse(text); }

std::size_t count_of(const std::string& text, const std::string& line) {
  std::size_t count = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

class WifiEndToEnd : public cli_test::WifiPhoneFixture {
protected:
  std::string plan() {
    std::ofstream(folder_.path() / "ops.json") << swap_dock;
    const std::string out = (folder_.path() / "plan.json").string();
    const ProgramRun run = run_plinkora({"plan", (folder_.path() / "ops.json").string(), "--out", out});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    return out;
  }
};

TEST_F(WifiEndToEnd, SetUpOnTheCableThenReadAndWrittenOverWifi) {
  start(false);
  const ProgramRun setup = run_plinkora({"wifi", "setup"});
  ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
  stop();

  start(true);
  const ProgramRun devices = run_plinkora({"--json", "devices"});
  ASSERT_EQ(devices.exit_code, 0) << devices.out << devices.err;
  const auto listed = parse(devices.out)["devices"];
  ASSERT_EQ(listed.size(), 1u) << devices.out;
  EXPECT_EQ(listed[0]["udid"], udid);
  EXPECT_EQ(listed[0]["transport"], "network");

  const ProgramRun read = run_plinkora({"--json", "read"});
  ASSERT_EQ(read.exit_code, 0) << read.out << read.err;
  const auto view = parse(read.out);
  EXPECT_EQ(view["device"]["name"], "Kitchen iPhone");
  EXPECT_EQ(view["lock_state"], "unlocked");
  EXPECT_EQ(view["layout"]["dock"][3]["id"], "com.apple.Music");

  const std::string saved = plan();
  const ProgramRun refused = run_plinkora({"--json", "apply", saved, "--yes"});
  EXPECT_EQ(refused.exit_code, 10) << refused.out << refused.err;
  EXPECT_THAT(refused.out, HasSubstr("wifi_changes_off"));
  const std::string before = stop();
  EXPECT_THAT(before, HasSubstr("wifi tunnel open"));
  EXPECT_THAT(before, HasSubstr("wifi springboard getIconState"));
  EXPECT_THAT(before, Not(HasSubstr("setIconState")));

  start(true);
  const ProgramRun allowed =
      cli_test::run_plinkora_in_terminal({"wifi", "changes", "on"}, "type \"allow\": ", " Allow ");
  ASSERT_EQ(allowed.exit_code, 0) << allowed.out;
  const ProgramRun applied = run_plinkora({"--json", "apply", saved, "--yes"});
  EXPECT_EQ(applied.exit_code, 0) << applied.out << applied.err;
  EXPECT_EQ(parse(applied.out)["outcome"], "verified") << applied.out;
  const ProgramRun again = run_plinkora({"--json", "read"});
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_EQ(parse(again.out)["layout"]["dock"][0]["id"], "com.apple.Music");
  const std::string after = stop();
  EXPECT_EQ(count_of(after, "wifi springboard setIconState"), 1u) << after;
  // The write ends its tunnel: the check and the read back each open another.
  EXPECT_GE(count_of(after, "wifi tunnel open"), 3u) << after;
}

// Phones send the tunnel's service list right after the host's opening
// messages (the default above); a directory that waits for the host's
// Handshake is read as well.
TEST_F(WifiEndToEnd, TheServiceListIsReadAlsoWhenItWaitsForTheHandshake) {
  start(false);
  ASSERT_EQ(run_plinkora({"wifi", "setup"}).exit_code, 0);
  stop();
  start(true, R"(, "wifi_service_list": "late")");
  const ProgramRun read = run_plinkora({"--json", "read"});
  ASSERT_EQ(read.exit_code, 0) << read.out << read.err;
  EXPECT_EQ(parse(read.out)["layout"]["dock"][3]["id"], "com.apple.Music");
  const std::string seen = stop();
  EXPECT_THAT(seen, HasSubstr("wifi service directory"));
  // plinkora asks for the phone's largest MTU and is granted it.
  EXPECT_THAT(seen, HasSubstr(" mtu 16000"));
}

// Where the phone last connected is kept for the next command; a file that
// is damaged or names an address where nothing answers costs a browse, and
// the next connection writes it anew.
TEST_F(WifiEndToEnd, TheLastAddressesAreKeptPrivateAndABadOrStaleListOnlyCostsABrowse) {
  start(false);
  ASSERT_EQ(run_plinkora({"wifi", "setup"}).exit_code, 0);
  stop();

  start(true);
  ASSERT_EQ(run_plinkora({"--json", "read"}).exit_code, 0);
  const std::filesystem::path file =
      cli_test::data_folder_in(folder_.path() / "home") / "wifi" / (std::string(udid) + ".addresses.json");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto kept = [&] {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string first = kept();
  ASSERT_FALSE(parse(first)["addresses"].empty()) << first;

  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"damaged", "{\"addresses\": ["},
      // Nothing listens on the discard port: refused at once.
      {"stale", R"({"addresses":[{"ip":"127.0.0.1","port":9}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file, std::ios::trunc) << c.text;
    const ProgramRun read = run_plinkora({"--json", "read"});
    ASSERT_EQ(read.exit_code, 0) << read.out << read.err;
    EXPECT_EQ(parse(read.out)["device"]["name"], "Kitchen iPhone");
    EXPECT_EQ(kept(), first) << "the connection kept where the phone answered";
  }
}

// Each simulated phone has a Wi-Fi identity of its own: with two set up,
// the one on the network answers for itself alone.
TEST_F(WifiEndToEnd, OfTwoPhonesSetUpOnlyTheOneOnTheNetworkIsSeen) {
  const std::string other = "00008110-0000000000000002";
  start(cli_test::PhoneSide::cable, "", {other});
  ASSERT_EQ(run_plinkora({"--device", udid, "wifi", "setup"}).exit_code, 0);
  ASSERT_EQ(run_plinkora({"--device", other, "wifi", "setup"}).exit_code, 0);
  stop();

  start(cli_test::PhoneSide::wifi);  // the Kitchen iPhone alone
  const ProgramRun status = run_plinkora({"--json", "wifi", "status"});
  ASSERT_EQ(status.exit_code, 0) << status.out << status.err;
  const auto entries = parse(status.out);
  ASSERT_EQ(entries.size(), 2u) << status.out;
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.dump());
    EXPECT_EQ(entry["on_network"], entry["udid"] == udid);
  }
}

// The link's faults sit between the tunnel and the phone's TCP: lost,
// doubled and swapped packets are the host's stack's to repair; a tunnel the
// phone resets or closes fails the command, which says the phone went away.
TEST_F(WifiEndToEnd, APoorLinkIsRepairedAndALostTunnelFailsTheCommand) {
  start(false);
  ASSERT_EQ(run_plinkora({"wifi", "setup"}).exit_code, 0);
  stop();
  // Over Wi-Fi the texts speak of the network, not the cable.
  const std::string gone =
      "Your iPhone dropped off the Wi-Fi connection. Check that it is on the same network as this computer and "
      "unlocked (or plug in the cable), and try again.";
  const std::string too_slow =
      "Your iPhone took too long to answer over Wi-Fi. Check that it is on the same network as this computer, unlock "
      "it and stay on the Home Screen (or plug in the cable), and try again.";
  const struct {
    const char* name;
    const char* hooks;
    int exit_code;
    const char* seen;
    const char* error;
    std::string message;
  } cases[] = {
      {"lossy", R"({"drop_every": 9, "duplicate_every": 5, "reorder_every": 4})", 0, "wifi springboard getIconState",
       "", ""},
      {"reset", R"({"reset_after": 12})", 5, "wifi tunnel reset", "disconnected", gone},
      {"closed during a read", R"({"close_after": 12})", 5, "wifi tunnel closed", "disconnected", gone},
      // Every packet lost: the read runs until its limit.
      {"lost until the limit", R"({"drop_every": 1})", 5, "wifi tunnel open", "device_timeout", too_slow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(true, std::string(R"(, "wifi_hooks": )") + c.hooks);
    const ProgramRun read = run_plinkora({"--json", "read"});
    EXPECT_EQ(read.exit_code, c.exit_code) << read.out << read.err;
    if (c.exit_code == 0) {
      EXPECT_EQ(parse(read.out)["layout"]["dock"][3]["id"], "com.apple.Music");
    } else {
      EXPECT_EQ(parse(read.out)["error"], c.error) << read.out;
      EXPECT_EQ(parse(read.out)["message"], c.message) << read.out;
    }
    EXPECT_THAT(stop(), HasSubstr(c.seen));
  }
}

// A write whose tunnel the link resets part-way, at a range of points: when
// the phone never got the layout (no setIconState in its log), the write
// never ends `unknown`, and leaves nothing to resolve unless it reads back
// as ignored; an unknown or ignored result says the connection was lost
// before the phone confirmed the write.
TEST_F(WifiEndToEnd, AWriteWhoseTunnelIsResetSaysWhatWasSeen) {
  start(false);
  ASSERT_EQ(run_plinkora({"wifi", "setup"}).exit_code, 0);
  stop();
  start(true);
  ASSERT_EQ(cli_test::run_plinkora_in_terminal({"wifi", "changes", "on"}, "type \"allow\": ", " Allow ").exit_code, 0);
  const std::string saved = plan();
  stop();
  for (const int after : {20, 28, 36, 44, 52, 60}) {
    SCOPED_TRACE(after);
    start(true, R"(, "wifi_hooks": {"reset_after": )" + std::to_string(after) + "}");
    const ProgramRun applied = run_plinkora({"--json", "apply", saved, "--yes"});
    const std::string outcome = parse(applied.out).value("outcome", std::string());
    const std::string advice = parse(applied.out).value("advice", std::string());
    const std::string log = stop();
    if (log.find("setIconState") == std::string::npos) {
      EXPECT_NE(outcome, "unknown") << applied.out;
    }
    if (outcome == "unknown" || outcome == "ignored_write") {
      EXPECT_THAT(advice, HasSubstr("lost")) << applied.out;
    }
    start(true);
    const ProgramRun resolve = run_plinkora({"--json", "resolve"});
    stop();
    // A reset while the layout was on its way reads back as the old layout:
    // an ignored write, whose marker only reminds; anything else leaves
    // nothing to resolve.
    if (log.find("setIconState") == std::string::npos) {
      const std::string state = parse(resolve.out).value("state", std::string());
      if (outcome == "ignored_write") {
        EXPECT_THAT(state, testing::AnyOf("nothing_pending", "before")) << resolve.out << resolve.err;
      } else {
        EXPECT_EQ(state, "nothing_pending") << resolve.out << resolve.err;
      }
    }
  }
}

}  // namespace
