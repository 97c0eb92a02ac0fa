// An independent stack on the whole Wi-Fi path of sim-phone:
// appium-ios-remotexpc (from npm, pinned in tests/device/appium, its tunnel
// module appium-ios-tuntap built from source), driven by
// tests/device/appium/wifi_peer.mjs, pairs from scratch over the cable with
// the code the field's clients use, then with the cable out finds the phone
// by Bonjour, runs pair-verify, opens the TLS-PSK tunnel onto a TUN device
// and reads the service list without sending a Handshake. Runs where the
// other Wi-Fi end-to-end tests run; skipped where the packages are missing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/app/cli/wifi_phone_fixture.h"

namespace {

// A shell command's standard output.
std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

using testing::HasSubstr;

constexpr const char* udid = "00008110-000A1B2C3D4E5F60";

class WifiEndToEndIndependent : public cli_test::WifiPhoneFixture {
protected:
  void SetUp() override {
    WifiPhoneFixture::SetUp();
    if (IsSkipped()) return;
    if (access(APPIUM_PEERS_DIR "/node_modules/appium-ios-remotexpc/package.json", R_OK) != 0 ||
        access(APPIUM_PEERS_DIR "/node_modules/appium-ios-tuntap/build/Release/tuntap.node", R_OK) != 0) {
      GTEST_SKIP() << "appium-ios-remotexpc or its tunnel module is not installed (scripts/setup installs them into "
                      "tests/device/appium)";
    }
    if (run_command("command -v node").empty()) GTEST_SKIP() << "node is not installed";
  }

  nlohmann::json peer(const std::string& command) {
    const std::string home = (folder_.path() / "peer-home").string();
    const std::string out = run_command(
        "mkdir -p '" + home + "' && cd '" APPIUM_PEERS_DIR "' && HOME='" + home + "' USBMUXD_SOCKET_ADDRESS='unix:" +
        (folder_.path() / "usbmuxd").string() + "' APPLETV_TIMEOUT=20000 /usr/bin/timeout 120 node wifi_peer.mjs " +
        command + " " + udid + " 2>/dev/null");
    auto json = nlohmann::json::parse(out, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << out;
    return json;
  }
};

std::size_t hosts_kept(const std::filesystem::path& state_file) {
  std::ifstream state(state_file);
  const std::string text((std::istreambuf_iterator<char>(state)), {});
  return nlohmann::json::parse(text)[udid]["hosts"].size();
}

TEST_F(WifiEndToEndIndependent, PairsOverTheCableThenReadsTheServiceListOverWifi) {
  // Held to plinkora's exact info keys, the phone refuses this client's M5
  // (it names its serial number otherwise) with an Error item and keeps
  // nothing of it.
  exact_info_keys_ = true;
  start(cli_test::PhoneSide::cable);
  EXPECT_FALSE(peer("pair").value("paired", false));
  stop();
  EXPECT_EQ(hosts_kept(folder_.path() / "state.json"), 0u);

  exact_info_keys_ = false;
  start(cli_test::PhoneSide::cable);
  const nlohmann::json paired = peer("pair");
  EXPECT_EQ(paired.value("paired", false), true) << paired.dump();
  stop();
  // The phone keeps the host it answered M6 for.
  EXPECT_EQ(hosts_kept(folder_.path() / "state.json"), 1u);

  start(cli_test::PhoneSide::wifi);
  const nlohmann::json read = peer("read");
  const std::string wifi = stop();
  ASSERT_TRUE(read.contains("services")) << read.dump() << wifi;
  for (const char* name : {"com.apple.mobile.lockdown.remote.trusted", "com.apple.springboardservices.shim.remote",
                           "com.apple.mobile.installation_proxy.shim.remote"}) {
    EXPECT_TRUE(read["services"].contains(name)) << name << " in " << read.dump();
  }
  EXPECT_THAT(wifi, HasSubstr("wifi service directory"));
  // This client asks for the IPv6 minimum and is granted it.
  EXPECT_THAT(wifi, HasSubstr(" mtu 1280"));
}

}  // namespace
