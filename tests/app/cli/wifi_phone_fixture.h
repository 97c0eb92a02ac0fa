#pragma once
// sim-phone for the tests that run the real plinkora over the simulated
// Wi-Fi: one phone named "Kitchen iPhone", started on the cable (for
// `plinkora wifi setup`) or with its Wi-Fi side, its pairings kept in a
// state file between the runs. The tests run inside tests/sim/avahi_netns.sh
// (a namespace with its own avahi-daemon, and root for the phone's TUN
// device) and secret_service_session.sh (for the Wi-Fi key); elsewhere they
// skip.

#include <gtest/gtest.h>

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
  }

  // The phone with more scenario members.
  void start(PhoneSide side, const std::string& more = "") {
    std::ofstream(folder_.path() / "scenario.json") << R"({"values": {"DeviceName": "Kitchen iPhone"})" << more << "}";
    std::vector<std::string> args{"--scenario", (folder_.path() / "scenario.json").string(), "--state",
                                  (folder_.path() / "state.json").string()};
    if (side == PhoneSide::wifi) args.push_back("--wifi");
    if (side != PhoneSide::cable) args.push_back("--off-usb");
    sim_ = std::make_unique<SimPhone>(folder_.path(), std::move(args));
  }
  void start(bool over_wifi, const std::string& more = "") {
    start(over_wifi ? PhoneSide::wifi : PhoneSide::cable, more);
  }
  // What the phone printed.
  std::string stop() {
    std::string out = sim_->stop();
    sim_.reset();
    return out;
  }

  test_support::TempFolder folder_;
  std::unique_ptr<SimPhone> sim_;
};

}  // namespace cli_test
