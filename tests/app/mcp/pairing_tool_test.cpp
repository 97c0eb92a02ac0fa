/*
 * Calls the pair_device tool through a session whose phone, pairing and clock are fakes, then
 * checks which phone the follow-up tools choose when no device is named. Each test first installs
 * a context with start_writing and then sends calls. The pairing is a coroutine that sleeps on the
 * fake clock, so a test decides whether its answer comes before or after the tool stops waiting.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/pairing.h"
#include "tests/app/mcp/writes_fixture.h"

namespace {

using nlohmann::json;

class McpPairDeviceTest : public mcp_test::WritesTest {
protected:
  // Real phones whose pairing takes `takes` and then answers `answer`.
  app::AppContext pairing(device::DeviceResult<void> answer, core::Duration takes) {
    // Kept in the fixture so that udid() and the device access read the same phone.
    phone = core::make_fake_phone(core::demo_phone_state(core::DemoScenario::normal));
    std::shared_ptr<core::DeviceAccess> phones = core::make_fake_device_access(phone, clock);
    // The captured answer lives in the closure and is read after the sleep, so the function object
    // must outlive a pairing that is still running.
    app::DeviceSource::Pairing pair = [this, answer, takes](core::ListedDevice,
                                                             core::Duration) -> boost::asio::awaitable<device::DeviceResult<void>> {
      // Counted before the sleep, so attempts that haven't finished are seen too.
      ++started;
      co_await clock.sleep(takes);
      co_return answer;
    };
    return app::AppContext(app::DeviceSource::real(phones, pair), folder.path(), core::EngineSettings::demo(),
                           blocking_pool.get_executor(), nullptr, clock);
  }
  // Needs a phone, so a context must have been made first.
  std::string udid() const { return core::lock_fake_state(*phone)->device.udid; }
  // Answers the call while the pairing may still run on.
  json call_now() {
    const int id = next_id++;
    json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                    {"params", {{"name", "pair_device"}, {"arguments", json::object()}}}};
    session->receive(app::mcp::Frame{.text = message.dump()});
    // Waits for the call to be answered, not for the pairing to end.
    settle([&] { return session->running() == 0; });
    return response(id)["result"];
  }
  int started = 0;
};

TEST_F(McpPairDeviceTest, ThePhoneTrustsThisMacOrThePersonIsToldWhatToDo) {
  start_writing(demo());
  const json demo_answer = call_now();
  EXPECT_EQ(demo_answer["structuredContent"]["status"], "trusted") << demo_answer.dump();
  EXPECT_TRUE(text(demo_answer).ends_with(
      "This phone trusts this computer. Nothing more to do.\nNext step: Call list_devices, then read_layout for a device "
      "that is ready."));

  start_writing(pairing({}, std::chrono::seconds(1)));
  EXPECT_EQ(call_now()["structuredContent"]["status"], "trusted") << "an answer within 3 seconds is waited for";

  // The one-second pairing above was counted as well.
  started = 0;
  start_writing(pairing({}, std::chrono::seconds(60)));
  const core::Instant began = clock.now();
  const json first = call_now();
  // Time moves on the fake clock, so the wait of 3 seconds can be checked exactly although the
  // pairing takes 60.
  EXPECT_EQ(clock.now() - began, std::chrono::seconds(3));
  EXPECT_EQ(first["structuredContent"]["status"], "waiting");
  EXPECT_TRUE(text(first).starts_with("Plinkora asked the phone to trust this computer and is waiting up to 2 minutes"));
  // The first pairing is still asleep, so this call joins it and started stays at 1.
  const json second = call_now();
  EXPECT_TRUE(text(second).starts_with("Pairing was already waiting for the person. Plinkora asked"));
  EXPECT_EQ(started, 1);
}

TEST_F(McpPairDeviceTest, AFailedPairingSaysSo) {
  // 200 ms is well inside the wait, so the failure arrives in the same answer.
  start_writing(pairing(std::unexpected(device::DeviceError::trust_declined()), std::chrono::milliseconds(200)));
  const json answered = call_now();
  EXPECT_EQ(code(answered), "trust_declined");
  EXPECT_TRUE(answered["structuredContent"]["error"]["message"].get<std::string>().starts_with("Pairing did not work: "));
}

TEST_F(McpPairDeviceTest, AnEarlierFailureIsNotTakenForTheNewAttempt) {
  start_writing(pairing({}, std::chrono::seconds(60)));
  {
    // The block releases the mutex before the call, which would otherwise run while this thread
    // still holds it.
    std::lock_guard lock(server->app().state().pairings_mutex);
    server->app().state().pairings[udid()] =
        app::PairingState{.running = false, .failure = device::DeviceError::trust_declined()};
  }
  EXPECT_EQ(call_now()["structuredContent"]["status"], "waiting");
}

}  // namespace

namespace {

class McpFollowUpTest : public mcp_test::WritesTest {};

TEST_F(McpFollowUpTest, TheFollowUpToolsDefaultToThePhoneThisServerWrote) {
  const std::string written = core::demo_phone_state(core::DemoScenario::normal).device.udid;
  // Two phones are listed, so a call that names none is ambiguous until a write has made one of
  // them the default.
  start_writing(listing({{written, core::Transport::usb}, {"U2", core::Transport::usb}}),
                {.allowed = true, .without_confirmation = true});
  EXPECT_EQ(code(result_of("write_status", json::object())), "several_devices") << "no write yet: the device rule";
  // The plan has to name its phone, because the default doesn't exist yet.
  const json plan = make_plan(move_ops(), {{"device", written}});
  EXPECT_EQ(apply(plan)["structuredContent"]["outcome"], "verified");
  const json status = result_of("write_status", json::object());
  EXPECT_EQ(status["structuredContent"]["udid"], written);
  EXPECT_EQ(status["structuredContent"]["state"], "finished");
  // The write was verified, so there is no unknown outcome left to settle.
  EXPECT_EQ(result_of("resolve_unknown_write", json::object())["structuredContent"]["state"], "nothing_pending");
}

}  // namespace
