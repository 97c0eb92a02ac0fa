/*
 * Runs pairing through two entry points: pair_phone, which is awaited until the outcome is known,
 * and pair_device, which answers at once while the pairing goes on in the background. Both
 * fixtures build a real device source over a fake phone and hand it a coroutine in place of the
 * pairing call, so a test decides the answer. The outcome is looked for in the pairings map of the
 * context's state, keyed by udid: a declined pairing stays there, a successful one leaves no
 * entry. After pair_device a test has to run the io context on, with settle or run_until_idle,
 * before it checks the end state.
 */
#include "app/pairing.h"

#include <deque>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/app_fixture.h"
#include "tests/support/matchers.h"

namespace {

using core::ListedDevice;
using core::Transport;
using test_support::HasValue;

class PairPhoneTest : public app_test::AppTest {
protected:
  // Real phones whose pairing answers `answer` and counts its calls.
  app::AppContext pairing(device::DeviceResult<void> answer) {
    phone = core::make_fake_phone(core::demo_phone_state(core::DemoScenario::normal));
    std::shared_ptr<core::DeviceAccess> access = core::make_fake_device_access(phone, clock);
    // A coroutine lambda reads its captures from the closure object, not from its own frame, so
    // the closure has to outlive every run. The answer is captured by value because pairing() has
    // returned by then.
    app::DeviceSource::Pairing pair = [this, answer](ListedDevice device, core::Duration wait)
        -> boost::asio::awaitable<device::DeviceResult<void>> {
      asked.emplace_back(std::move(device), wait);
      co_return answer;
    };
    return app::AppContext(app::DeviceSource::real(access, pair), folder.path(), core::EngineSettings::demo(),
                           blocking_pool.get_executor(), nullptr, clock);
  }

  // One entry for each call, in order, with the wait it was given. An empty list proves that the
  // phone was never asked.
  std::vector<std::pair<ListedDevice, core::Duration>> asked;
};

TEST_F(PairPhoneTest, OutcomeGoesIntoThePairingsMap) {
  const ListedDevice usb{"P1", Transport::usb};
  {
    SCOPED_TRACE("declined: kept for the device list, reported as trust_declined");
    auto context = pairing(std::unexpected(device::DeviceError::trust_declined()));
    auto result = drive(app::pair_phone(context, usb, app::pairing_limit));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "trust_declined");
    ASSERT_EQ(asked.size(), 1u);
    // The limit passed to pair_phone reaches the pairing call unchanged.
    EXPECT_EQ(asked[0].second, std::chrono::seconds(120));
    auto& pairings = context.state().pairings;
    // Checked before the lookups below, because operator[] would insert a default entry for a
    // missing udid and they would then judge that one.
    ASSERT_TRUE(pairings.contains("P1"));
    EXPECT_FALSE(pairings["P1"].running);
    EXPECT_EQ(pairings["P1"].failure, device::DeviceError::trust_declined());
  }
  {
    SCOPED_TRACE("success clears an earlier failure");
    auto context = pairing({});
    // Plants what an earlier failed attempt leaves behind. This block has a context of its own, so
    // nothing is carried over from the one above.
    context.state().pairings["P1"] = app::PairingState{.running = false, .failure = device::DeviceError::locked()};
    EXPECT_THAT(drive(app::pair_phone(context, usb, app::pairing_limit)), HasValue());
    EXPECT_FALSE(context.state().pairings.contains("P1"));
  }
}

TEST_F(PairPhoneTest, APhoneOffTheCableIsThisMacsRefusal) {
  asked.clear();
  auto context = pairing({});
  // The same udid as before, but over the network: the refusal comes before the pairing call, so
  // nothing is asked and no entry is made.
  auto result = drive(app::pair_phone(context, {"P1", Transport::network}, app::pairing_limit));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "pairing_needs_cable");
  EXPECT_EQ(app::exit_code_for_error(result.error()), app::ExitCode::usage);
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(context.state().pairings.empty());
}

TEST_F(PairPhoneTest, TheDemoPhoneIsPairedAtOnce) {
  auto context = demo();
  EXPECT_THAT(drive(app::pair_phone(context, {demo_udid(context), Transport::usb}, app::pairing_limit)), HasValue());
  EXPECT_TRUE(context.state().pairings.empty());
}

// Pairings answered in turn from `answers`, each after the person took 30 s
// on the virtual clock.
class PairDeviceTest : public app_test::AppTest {
protected:
  app::AppContext scripted() {
    phone = core::make_fake_phone(core::demo_phone_state(core::DemoScenario::normal));
    std::shared_ptr<core::DeviceAccess> access = core::make_fake_device_access(phone, clock);
    app::DeviceSource::Pairing pair = [this](ListedDevice, core::Duration)
        -> boost::asio::awaitable<device::DeviceResult<void>> {
      // Counted before the sleep, while ended is counted after it. Between the two, started is one
      // ahead: the person has not answered yet.
      ++started;
      co_await clock.sleep(std::chrono::seconds(30));
      // Copied before pop_front destroys the element. A test must queue one answer for each
      // pairing it starts, since front() on an empty deque is undefined.
      device::DeviceResult<void> answer = answers.front();
      answers.pop_front();
      ++ended;
      co_return answer;
    };
    return app::AppContext(app::DeviceSource::real(access, pair), folder.path(), core::EngineSettings::demo(),
                           blocking_pool.get_executor(), nullptr, clock);
  }

  app::DeviceStatus listed_status(const app::AppContext& context) {
    auto view = drive(app::device_list_view(context));
    // Throws because an ASSERT macro returns void and cannot be used in a function with a result.
    if (!view || view->devices.size() != 1) throw std::runtime_error("the phone is not listed");
    return view->devices.front().status;
  }

  std::string udid() const { return core::lock_fake_state(*phone)->device.udid; }

  std::deque<device::DeviceResult<void>> answers;
  int started = 0;
  int ended = 0;
};

TEST_F(PairDeviceTest, TwoQuickPressesStartOnePairingAndADeclineCanBeRetried) {
  answers = {std::unexpected(device::DeviceError::trust_declined()), device::DeviceResult<void>{}};
  auto context = scripted();

  EXPECT_THAT(drive(app::pair_device(context, std::nullopt)), HasValue(false));
  // True means that a pairing for this phone was already running, so the second press starts none.
  EXPECT_THAT(drive(app::pair_device(context, std::nullopt)), HasValue(true));
  EXPECT_EQ(listed_status(context), app::DeviceStatus::trust_pending);
  settle([&] { return ended == 1; });
  EXPECT_EQ(started, 1);
  {
    std::lock_guard lock(context.state().pairings_mutex);
    ASSERT_TRUE(context.state().pairings.contains(udid()));
    EXPECT_FALSE(context.state().pairings.at(udid()).running);
    EXPECT_EQ(context.state().pairings.at(udid()).failure, device::DeviceError::trust_declined());
  }

  SCOPED_TRACE("after the decline a press starts a new pairing");
  EXPECT_THAT(drive(app::pair_device(context, std::nullopt)), HasValue(false));
  EXPECT_EQ(listed_status(context), app::DeviceStatus::trust_pending);
  {
    std::lock_guard lock(context.state().pairings_mutex);
    // The retry clears the old failure when it starts, not when its answer comes.
    EXPECT_EQ(context.state().pairings.at(udid()).failure, std::nullopt);
  }
  settle([&] { return ended == 2; });
  EXPECT_EQ(started, 2);
  // The count rises just before the callback returns, so the code that awaits it still needs a
  // turn to remove the entry.
  test_support::run_until_idle(io);
  EXPECT_TRUE(context.state().pairings.empty());
}

TEST_F(PairDeviceTest, NoPhoneToChooseStartsNothing) {
  auto context = scripted();
  auto result = drive(app::pair_device(context, std::string("not-listed")));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "no_device");
  EXPECT_TRUE(context.state().pairings.empty());
  EXPECT_EQ(started, 0);
}

TEST_F(PairDeviceTest, APairingRefusedBeforeAskingDoesNotStayPending) {
  auto context = listing({{"NET1", Transport::network}});
  // The press itself succeeds; the refusal for a phone without a cable comes later. An entry left
  // running would keep the phone listed as trust_pending.
  EXPECT_THAT(drive(app::pair_device(context, std::nullopt)), HasValue(false));
  test_support::run_until_idle(io);
  EXPECT_TRUE(context.state().pairings.empty());
}

TEST_F(PairDeviceTest, TheDemoPhoneIsPairedAtOnceAndLeavesNoEntry) {
  auto context = demo();
  EXPECT_THAT(drive(app::pair_device(context, std::nullopt)), HasValue(false));
  test_support::run_until_idle(io);
  EXPECT_TRUE(context.state().pairings.empty());
}

}  // namespace
