// The end of a Wi-Fi connection, once the tunnel's stack runs: the service
// list from the simulated RSD peer and the two checks that the phone behind
// the tunnel is the recorded one, with lockdown served on loopback.
#include "device/wifi/connect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "tests/device/wifi/session/tunnel_services.h"
#include "tests/sim/rsd_sim.h"
#include "tests/support/drive.h"

namespace device::wifi {
namespace {

namespace asio = boost::asio;
using testing::HasSubstr;
using wifi_session_test::LoopbackTunnelStack;
using wifi_session_test::TunnelServices;

constexpr const char* host_uuid_text = "00112233-4455-6677-8899-aabbccddeeff";
// Ports as seen inside the tunnel. The stack maps them to the loopback ports on which the
// simulated services really listen.
constexpr std::uint16_t tunnel_rsd_port = 58783;
constexpr std::uint16_t tunnel_lockdown_port = 4242;  // as the simulated service list names it

// Lockdown's UniqueDeviceID, or a reply without a value.
wifi_session_test::Answer lockdown_reporting(std::optional<plist::Value> udid) {
  // The udid is captured by value because the answer is called after this function has returned.
  return [udid](const plist::Dictionary&) -> std::optional<plist::Dictionary> {
    plist::Dictionary reply;
    reply.set("Request", plist::Value("GetValue"));
    // Without a udid the reply is still a proper dictionary, just one that lacks its Value key.
    if (udid) reply.set("Value", *udid);
    return reply;
  };
}

TEST(ConnectChecks, ThePhoneBehindTheTunnelMustBeTheRecordedOne) {
  const std::string recorded = phone_sim::rsd_sim_udid;
  struct Case {
    const char* name;
    std::string record_udid;
    std::optional<plist::Value> lockdown_udid;
    // A part of the expected error text. The two lockdown cases stop after "reports ", which
    // leaves open how a wrong udid or a number is printed.
    const char* failure;  // none: the session is made
    bool lockdown_asked;
  };
  // The order of the checks shows in the second case: the record and lockdown agree on the udid
  // ending in 0002, but the service list names the simulator's own udid. The first check fails, so
  // lockdown is not connected to at all.
  const Case cases[] = {
      {"both agree", recorded, plist::Value(recorded), nullptr, true},
      {"the service list names another phone", "00008110-0000000000000002", plist::Value("00008110-0000000000000002"),
       "expected device 00008110-0000000000000002, the tunnel reached 00008110-000A1B2C3D4E5F60", false},
      {"lockdown names another phone", recorded, plist::Value("00008110-0000000000000003"),
       "expected device 00008110-000A1B2C3D4E5F60, lockdown reports ", true},
      {"lockdown's udid is a number", recorded, plist::Value(std::int64_t{7}),
       "expected device 00008110-000A1B2C3D4E5F60, lockdown reports ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new context for each case, declared first so that it is destroyed after the services and
    // the stack that run on its executor.
    asio::io_context io;
    const auto host_uuid = parse_host_uuid(host_uuid_text);
    ASSERT_TRUE(host_uuid);
    phone_sim::RsdSim rsd(io.get_executor(), {}, *host_uuid);
    TunnelServices services(io.get_executor());
    const std::uint16_t lockdown = services.add(std::string(remote_lockdown_service), lockdown_reporting(c.lockdown_udid));
    // Both loopback ports are known once the services listen, so the map is built after them and
    // before the stack that needs it.
    const std::map<std::uint16_t, std::uint16_t> ports{{tunnel_rsd_port, rsd.listen()},
                                                       {tunnel_lockdown_port, lockdown}};
    auto stack = std::make_shared<LoopbackTunnelStack>(io.get_executor(), ports);

    WifiPairing pairing;
    pairing.udid = c.record_udid;
    pairing.rsd_host_uuid = host_uuid_text;
    PhaseList phases;
    PhaseClock phase_clock{core::system_clock().now()};
    auto session = test_support::run_until_done(
        io, open_checked_session(stack, tunnel_rsd_port, pairing, Timeouts{}, core::system_clock(), phases,
                                 phase_clock));
    EXPECT_EQ(services.log(std::string(remote_lockdown_service)).connections, c.lockdown_asked ? 1 : 0);
    // The one phase is noted even when a check fails afterwards: reading the service list succeeds
    // in each case, and the lockdown check adds no phase of its own.
    ASSERT_EQ(phases.size(), 1u);
    EXPECT_EQ(phases[0].first, "rsd");
    if (c.failure == nullptr) {
      ASSERT_TRUE(session.has_value()) << session.error().text();
      EXPECT_TRUE((*session)->holds_lockdown());
      EXPECT_TRUE(stack->running());
      continue;
    }
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().kind(), DeviceError::Kind::protocol);
    EXPECT_THAT(session.error().text(), HasSubstr(c.failure));
    // The test still holds a reference to the stack, so dropping the session's own would not stop
    // it; a failed check has to stop the tunnel explicitly.
    EXPECT_FALSE(stack->running()) << "a failed check left the tunnel running";
  }
}

TEST(ConnectChecks, ADamagedHostUuidStopsBeforeTheServiceList) {
  asio::io_context io;
  // With no ports mapped, no service can be reached. The damaged UUID has to be noticed before any
  // connection is tried, or another error would come back.
  auto stack = std::make_shared<LoopbackTunnelStack>(io.get_executor(), std::map<std::uint16_t, std::uint16_t>{});
  WifiPairing pairing;
  pairing.udid = phone_sim::rsd_sim_udid;
  pairing.rsd_host_uuid = "not a uuid";
  PhaseList phases;
  PhaseClock phase_clock{core::system_clock().now()};
  auto session = test_support::run_until_done(
      io, open_checked_session(stack, tunnel_rsd_port, pairing, Timeouts{}, core::system_clock(), phases, phase_clock));
  ASSERT_FALSE(session.has_value());
  // The whole error is compared: a damaged record is an io failure, unlike the protocol failures
  // for a phone that is not the recorded one.
  EXPECT_EQ(session.error(), DeviceError::io("the Wi-Fi record's host UUID is damaged"));
  // No phase is noted, since the service list was not reached, yet the stack that was handed in
  // running is stopped here too.
  EXPECT_TRUE(phases.empty());
  EXPECT_FALSE(stack->running());
}

}  // namespace
}  // namespace device::wifi
