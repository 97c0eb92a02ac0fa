#pragma once
// sim-phone for the tests that run the real plinkora over the simulated
// Wi-Fi: one phone named "Kitchen iPhone", started on the cable (for
// `plinkora wifi setup`) or with its Wi-Fi side, its pairings kept in a
// state file between the runs. The tests run inside tests/sim/avahi_netns.sh
// (a namespace with its own avahi-daemon, and root for the phone's TUN
// device) and secret_service_session.sh (for the Wi-Fi key); elsewhere they
// skip.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/cli/sim_phone_process.h"
#include "tests/support/temp_folder.h"

namespace cli_test {

// Where the phone is: on the cable only, on the network only (the cable
// out), or nowhere at all (no cable, no advert).
enum class PhoneSide { cable, wifi, gone };

class WifiPhoneFixture : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("PLINKORA_AVAHI_NETNS") == nullptr || std::getenv("PLINKORA_SECRET_SERVICE_TEST") == nullptr)
      GTEST_SKIP() << "needs root, a private avahi-daemon and a Secret Service: ctest runs it under "
                      "tests/sim/avahi_netns.sh and secret_service_session.sh";
    if (::access(avahi_browse, X_OK) != 0) GTEST_SKIP() << avahi_browse << " is not installed (avahi-utils)";
  }
  void TearDown() override {
    if (sim_) stop();
  }

  // The phone with more scenario members, and more phones with the
  // built-in Home Screen.
  void start(PhoneSide side, const std::string& more = "", const std::vector<std::string>& more_phones = {}) {
    std::ofstream(folder_.path() / "scenario.json")
        << R"({"values": {"DeviceName": "Kitchen iPhone"}, "wifi_exact_info_keys": )"
        << (exact_info_keys_ ? "true" : "false") << more << "}";
    std::vector<std::string> args{"--scenario", (folder_.path() / "scenario.json").string(), "--state",
                                  (folder_.path() / "state.json").string()};
    for (const std::string& phone : more_phones) args.insert(args.end(), {"--device", phone});
    if (side == PhoneSide::wifi) args.push_back("--wifi");
    if (side != PhoneSide::cable) args.push_back("--off-usb");
    sim_ = std::make_unique<SimPhone>(folder_.path(), std::move(args));
    advertised_ = side == PhoneSide::wifi;
  }
  void start(bool over_wifi, const std::string& more = "") {
    start(over_wifi ? PhoneSide::wifi : PhoneSide::cable, more);
  }
  // What the phone printed. A phone that was on the network is gone from
  // it on return, so that the next browse counts only the phones started
  // after.
  std::string stop() {
    std::string out = sim_->stop();
    sim_.reset();
    if (advertised_) wait_until_no_advert();
    advertised_ = false;
    return out;
  }

  test_support::TempFolder folder_;
  std::unique_ptr<SimPhone> sim_;
  // plinkora's M5 is held to its exact info keys; phones, and so the tests
  // of other clients, do not demand them.
  bool exact_info_keys_ = true;

private:
  static constexpr const char* avahi_browse = "/usr/bin/avahi-browse";

  // The phone's goodbye withdraws its advert, yet avahi keeps answering
  // from its cache for about a second more (longer on a loaded machine), so
  // wait until a browse of the namespace's daemon lists none. Each browse
  // waits for the daemon's own "all for now", which paces the loop.
  static void wait_until_no_advert() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string listed;
    do {
      const std::string command = std::string("/usr/bin/timeout 20 ") + avahi_browse +
                                  " --terminate --parsable --no-db-lookup _remotepairing._tcp 2>&1";
      FILE* browse = ::popen(command.c_str(), "r");
      ASSERT_NE(browse, nullptr) << "cannot run " << avahi_browse;
      std::string output;
      char line[512];
      while (std::fgets(line, sizeof line, browse)) output += line;
      const int status = ::pclose(browse);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << avahi_browse << " failed: " << output;
      listed.clear();
      for (std::size_t at = 0; at < output.size();) {
        const std::size_t end = std::min(output.find('\n', at), output.size());
        if (output.compare(at, 2, "+;") == 0) listed += output.substr(at, end - at) + "\n";
        at = end + 1;
      }
      if (listed.empty()) return;
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << "a stopped phone is still announced after 60 s:\n" << listed;
  }

  bool advertised_ = false;
};

}  // namespace cli_test
