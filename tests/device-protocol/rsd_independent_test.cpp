// The simulated service directory against an independent RemoteXPC client,
// appium-ios-remotexpc (from npm, pinned in tests/device/appium), driven by
// tests/device/appium/rsd_peer.mjs. Like the field's other clients it sends
// no Handshake, so it reads the list only because the directory sends it as
// phones do, right after the host's opening messages. Skipped where the
// package is not installed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "tests/device-protocol/sim_process.h"
#include "tests/sim/rsd_sim.h"

namespace {

namespace asio = boost::asio;

TEST(RsdIndependentClient, ReadsTheServiceListWithoutSendingAHandshake) {
  // The package loads appium-ios-tuntap's native module, which scripts/setup
  // builds from source.
  if (access(APPIUM_PEERS_DIR "/node_modules/appium-ios-remotexpc/package.json", R_OK) != 0 ||
      access(APPIUM_PEERS_DIR "/node_modules/appium-ios-tuntap/build/Release/tuntap.node", R_OK) != 0) {
    GTEST_SKIP() << "appium-ios-remotexpc or its tunnel module is not installed (scripts/setup installs them into "
                    "tests/device/appium)";
  }
  if (test_support::find_program("node").empty()) GTEST_SKIP() << "node is not installed";
  asio::io_context io;
  phone_sim::RsdSim sim(io.get_executor(), {.services = phone_sim::rsd_sim_services}, {});
  const std::uint16_t port = sim.listen();
  auto client = std::async(std::launch::async, [port] {
    return test_support::run_command("cd '" APPIUM_PEERS_DIR "' && /usr/bin/timeout 60 node rsd_peer.mjs 127.0.0.1 " +
                                     std::to_string(port) + " 2>&1");
  });
  // The directory runs here while the client runs in its own process; a
  // timer wakes the loop to look whether the client has ended.
  asio::steady_timer tick(io);
  while (client.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    tick.expires_after(std::chrono::milliseconds(20));
    tick.wait();
    io.poll();
  }
  const std::string out = client.get();
  const auto services = nlohmann::json::parse(out.substr(out.rfind('{')), nullptr, false);
  ASSERT_FALSE(services.is_discarded()) << out;
  nlohmann::json expected = nlohmann::json::object();
  for (const auto& [name, number] : phone_sim::rsd_sim_services) expected[name] = number;
  EXPECT_EQ(services, expected) << out;
  EXPECT_FALSE(sim.observation().handshake_seen);
  EXPECT_TRUE(sim.observation().replied);
}

}  // namespace
