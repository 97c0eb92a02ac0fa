/*
 * Drives a Wi-Fi session end to end over real loopback sockets. A test starts fake services on an
 * io_context, hands the session their port table and a stack that dials loopback, then runs one
 * operation at a time on that same context. The checks look at the returned value or error, at
 * what the services logged, and at whether the session still holds its connections or has stopped
 * the stack. Services have to be added before the session is built, because the session gets a
 * copy of the table.
 */
#include "device/wifi/wifi_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "tests/device/wifi/session/tunnel_services.h"
#include "tests/support/drive.h"

namespace device::wifi {
namespace {

using wifi_session_test::LoopbackTunnelStack;
using wifi_session_test::TunnelServices;

constexpr const char* udid = "00008110-000A1B2C3D4E5F60";

// Plays lockdown for three kinds of request: no Key gets the whole dictionary of values,
// PasswordProtected gets false, and another key gets the udid as a string.
std::optional<plist::Dictionary> lockdown_answer(const plist::Dictionary& request) {
  plist::Dictionary reply;
  reply.set("Request", plist::Value("GetValue"));
  const std::string* key = request.find_string("Key");
  if (key == nullptr) {
    plist::Dictionary values;
    values.set("UniqueDeviceID", plist::Value(udid));
    values.set("DeviceName", plist::Value("Kitchen iPad"));
    values.set("ProductType", plist::Value("iPad13,1"));
    values.set("ProductVersion", plist::Value("17.4"));
    values.set("BuildVersion", plist::Value("21E219"));
    values.set("DeviceClass", plist::Value("iPad"));
    reply.set("Value", plist::Value(std::move(values)));
  } else if (*key == "PasswordProtected") {
    // This false is what the lock state test expects to read as unlocked.
    reply.set("Value", plist::Value(false));
  } else {
    reply.set("Value", plist::Value(udid));
  }
  return reply;
}

// SpringBoard: metrics answer; setIconState loses the tunnel.
std::optional<plist::Dictionary> springboard_answer(const plist::Dictionary& request) {
  const std::string* command = request.find_string("command");
  // An empty answer makes the fake service close its socket with zero linger, so the session's
  // write arrives and its wait for the reply then breaks off.
  if (command != nullptr && *command == "setIconState") return std::nullopt;
  plist::Dictionary metrics;
  metrics.set("homeScreenIconColumns", plist::Value(std::int64_t{4}));
  return metrics;
}

class WifiSessionTest : public ::testing::Test {
protected:
  // The stack gets no port map, so the ports in the table are dialled as they are. The fixture
  // keeps its own reference in stack_, which lets a test ask whether the stack is running after
  // the session has shut it down.
  std::unique_ptr<WifiSession> session(TunnelServices& services) {
    stack_ = std::make_shared<LoopbackTunnelStack>(io_.get_executor());
    WifiSessionParts parts{.udid = udid, .tcp_stack = stack_, .services = services.table()};
    return std::make_unique<WifiSession>(std::move(parts));
  }

  template <class T>
  T run(boost::asio::awaitable<T> op) {
    // The fake services are coroutines on io_ too, so they accept and answer while an operation is
    // being driven here and stand still between runs.
    return test_support::run_until_done(io_, std::move(op));
  }

  // Declared before stack_ so that it is destroyed after it, since the stack holds an executor of
  // this context.
  boost::asio::io_context io_;
  std::shared_ptr<LoopbackTunnelStack> stack_;
};

TEST_F(WifiSessionTest, InfoReadsRemoteLockdownCheckedInAsThisAppAndReportsTheNetwork) {
  TunnelServices services(io_.get_executor());
  services.add(std::string(remote_lockdown_service), lockdown_answer);
  auto wifi = session(services);
  auto info = run(wifi->info());
  ASSERT_TRUE(info.has_value()) << info.error().text();
  EXPECT_EQ(info->transport, core::Transport::network);
  EXPECT_EQ(info->name, "Kitchen iPad");
  auto lock = run(wifi->lock_state());
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(*lock, LockState::unlocked);
  // Both reads share the one kept lockdown connection.
  const auto& log = services.log(std::string(remote_lockdown_service));
  EXPECT_EQ(log.connections, 1);
  ASSERT_EQ(log.checkins.size(), 1u);
  EXPECT_EQ(*log.checkins[0].find_string("Label"), "plinkora");
  EXPECT_EQ(*log.checkins[0].find_string("Request"), "RSDCheckin");
  EXPECT_EQ(*log.checkins[0].find_string("ProtocolVersion"), "2");
  EXPECT_TRUE(wifi->holds_lockdown());
}

TEST_F(WifiSessionTest, ACheckInAnsweredWithAnotherRequestIsAProtocolErrorAndKeepsNothing) {
  TunnelServices services(io_.get_executor());
  // The last argument replaces the Request of the first check-in answer, so the session sees
  // StartService where it waits for RSDCheckin.
  services.add(std::string(remote_lockdown_service), lockdown_answer, "StartService");
  auto wifi = session(services);
  auto info = run(wifi->info());
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().kind(), DeviceError::Kind::protocol);
  EXPECT_THAT(info.error().text(), testing::EndsWith(": RSDCheckin request field mismatch"));
  EXPECT_FALSE(wifi->holds_lockdown());
}

TEST_F(WifiSessionTest, AServiceThePhoneDidNotListIsRefusedByName) {
  TunnelServices services(io_.get_executor());
  services.add(std::string(remote_lockdown_service), lockdown_answer);
  auto wifi = session(services);
  // The table lists lockdown alone, so there is no port to dial and the error has to name the
  // missing service.
  auto state = run(wifi->icon_state());
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().kind(), DeviceError::Kind::service_refused);
  EXPECT_THAT(state.error().text(),
              testing::EndsWith(": com.apple.springboardservices.shim.remote is not offered over Wi-Fi"));
  auto apps = run(wifi->installed_apps());
  ASSERT_FALSE(apps.has_value());
  EXPECT_THAT(apps.error().text(),
              testing::EndsWith(": com.apple.mobile.installation_proxy.shim.remote is not offered over Wi-Fi"));
}

TEST_F(WifiSessionTest, SpringBoardRequestsGoThroughTheShim) {
  TunnelServices services(io_.get_executor());
  services.add(std::string(springboard_shim_service), springboard_answer);
  auto wifi = session(services);
  auto metrics = run(wifi->icon_metrics());
  ASSERT_TRUE(metrics.has_value()) << metrics.error().text();
  EXPECT_TRUE(wifi->holds_springboard());
  const auto& log = services.log(std::string(springboard_shim_service));
  // Stops the test here if nothing was logged, because the next line indexes the first request.
  ASSERT_EQ(log.requests.size(), 1u);
  EXPECT_EQ(*log.requests[0].find_string("command"), "getHomeScreenIconMetrics");
}

TEST_F(WifiSessionTest, ATunnelLostWhileWaitingAfterTheWriteIsClosedAndStopsTheStack) {
  TunnelServices services(io_.get_executor());
  services.add(std::string(springboard_shim_service), springboard_answer);
  auto wifi = session(services);
  EXPECT_FALSE(wifi->closed());
  plist::Array layout;
  // The service logs the request and then resets. The session reports that as a reply that ended
  // closed, not as an error, because the phone may already have taken the layout.
  auto reply = run(wifi->set_icon_state(plist::Value(std::move(layout)), std::chrono::seconds(5)));
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(reply->ending, core::ReplyEnding::closed);
  EXPECT_TRUE(wifi->closed()) << "the write ends the session";
  EXPECT_FALSE(reply->reply.has_value());
  EXPECT_FALSE(stack_->running());
  EXPECT_FALSE(wifi->holds_springboard());
  // With the stack stopped, a later call has to fail as disconnected instead of opening a new
  // connection.
  auto after = run(wifi->icon_state());
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().kind(), DeviceError::Kind::disconnected);
}

TEST_F(WifiSessionTest, AFailedSendStillStopsTheStack) {
  TunnelServices services(io_.get_executor());  // no SpringBoard shim at all
  auto wifi = session(services);
  plist::Array layout;
  auto reply = run(wifi->set_icon_state(plist::Value(std::move(layout)), std::chrono::seconds(5)));
  ASSERT_FALSE(reply.has_value());
  // The layout never left, so this is an error and not a closed ending, yet the stack is stopped
  // all the same.
  EXPECT_EQ(reply.error().kind(), DeviceError::Kind::service_refused);
  EXPECT_FALSE(stack_->running());
}

}  // namespace
}  // namespace device::wifi
