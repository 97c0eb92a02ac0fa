/*
 * Checks the race between a phone's addresses on a virtual clock: the delay between attempts, the
 * winner, the overall limit, and which error a lost race gives. A scripted dialer answers for each
 * address and notes when it was dialled and how many hanging dials were cancelled. Each test fills
 * in the answers first, then runs race(), which marks the start that the noted times are measured
 * from.
 */
#include "device/wifi/tcp_race.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include <boost/asio/io_context.hpp>

#include "tests/support/drive.h"
#include "tests/support/virtual_clock.h"

namespace device::wifi {
namespace {

namespace asio = boost::asio;
using Endpoint = asio::ip::tcp::endpoint;

// Stands for a won connection. The tests look at the winner's address and send nothing, so reads
// just report the end and writes claim to take the whole buffer.
class IdleStream final : public tethrix::ByteStream {
public:
  asio::awaitable<tethrix::Result<std::size_t>> read_some(std::span<std::uint8_t>) override { co_return 0; }
  asio::awaitable<tethrix::Result<std::size_t>> write_some(std::span<const std::uint8_t> b) override {
    co_return b.size();
  }
  asio::awaitable<tethrix::Result<void>> flush() override { co_return tethrix::Result<void>{}; }
  void close() override {}
};

// How a fake address answers a dial.
enum class Answer { connect, refuse, unreachable, hang };

// An aggregate that the fixture fills by position, so a change in the order of these fields has to
// be repeated there. Its dial function points back to it, so it must outlive the race.
struct Dialer {
  test_support::VirtualClock& clock;
  std::map<Endpoint, Answer> answers;
  std::vector<std::pair<Endpoint, core::Duration>> dialled;  // when, from the start
  int cancelled = 0;
  core::Instant start;

  TcpDial dial() {
    return [this](Endpoint address) -> asio::awaitable<std::expected<tethrix::ByteStreamPtr, boost::system::error_code>> {
      // Noted before the answer is looked up, so dials that fail or hang are in the list too.
      dialled.emplace_back(address, clock.now() - start);
      switch (answers.at(address)) {
        case Answer::connect:
          co_return std::make_unique<IdleStream>();
        case Answer::refuse:
          co_return std::unexpected(make_error_code(asio::error::connection_refused));
        case Answer::unreachable:
          co_return std::unexpected(make_error_code(asio::error::host_unreachable));
        case Answer::hang:
          break;
      }
      try {
        // An hour lies far beyond the 10 s limit of the race, so a hanging dial ends by being
        // cancelled. The cancellation arrives as an exception, which is counted and passed on so
        // that the coroutine still ends as cancelled.
        co_await clock.sleep(std::chrono::hours(1));
      } catch (const boost::system::system_error&) {
        ++cancelled;
        throw;
      }
      co_return std::unexpected(make_error_code(asio::error::timed_out));
    };
  }
};

Endpoint at(int last) { return Endpoint(asio::ip::make_address("192.0.2." + std::to_string(last)), 49152); }

class TcpRaceTest : public ::testing::Test {
protected:
  DeviceResult<RaceWinner> race(std::vector<Endpoint> addresses) {
    // The clock keeps its time between the cases of a test, so the start is taken anew for each
    // race, before the first dial reads it.
    dialer_.start = clock_.now();
    return test_support::drive(io_, clock_,
                               race_addresses(clock_, std::move(addresses), std::chrono::seconds(10), dialer_.dial()));
  }

  asio::io_context io_;
  test_support::VirtualClock clock_;
  Dialer dialer_{clock_, {}, {}, 0, {}};
};

TEST_F(TcpRaceTest, OnlyTheSecondAddressAnswersAndItStartedAQuarterSecondLater) {
  dialer_.answers = {{at(1), Answer::hang}, {at(2), Answer::connect}};
  auto winner = race({at(1), at(2)});
  ASSERT_TRUE(winner.has_value());
  EXPECT_EQ(winner->address, at(2));
  ASSERT_EQ(dialer_.dialled.size(), 2u);
  // The first address hangs, so the second is dialled after 250 ms without waiting for an outcome.
  // Once it connects, the first dial is cancelled.
  EXPECT_EQ(dialer_.dialled[0].second, core::Duration::zero());
  EXPECT_EQ(dialer_.dialled[1].second, std::chrono::milliseconds(250));
  EXPECT_EQ(dialer_.cancelled, 1) << "the losing attempt outlived the race";
}

TEST_F(TcpRaceTest, AFailedRaceIsNoDeviceUnlessTheLastFailureWasAnUnreachableHost) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    DeviceError::Kind kind;
  };
  // The order decides between the mixed cases: unreachable then refused gives no_device, refused
  // then unreachable gives io. A dial cut off by the limit does not count as a failure, so an
  // earlier unreachable host still decides.
  const Case cases[] = {
      {"no address", {}, DeviceError::Kind::no_device},
      {"refused", {Answer::refuse, Answer::refuse}, DeviceError::Kind::no_device},
      {"unreachable last", {Answer::refuse, Answer::unreachable}, DeviceError::Kind::io},
      {"unreachable first", {Answer::unreachable, Answer::refuse}, DeviceError::Kind::no_device},
      {"nothing answers in time", {Answer::hang, Answer::hang}, DeviceError::Kind::no_device},
      // The limit ends the race, and the one failure before it decides.
      {"unreachable, then the limit", {Answer::unreachable, Answer::hang}, DeviceError::Kind::io},
      {"refused, then the limit", {Answer::refuse, Answer::hang}, DeviceError::Kind::no_device},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Endpoint> addresses;
    // The dialer is shared by the cases, so answers from the previous one have to go.
    dialer_.answers.clear();
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      addresses.push_back(at(static_cast<int>(i) + 1));
      dialer_.answers[addresses.back()] = c.answers[i];
    }
    auto result = race(addresses);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), c.kind);
    if (c.kind == DeviceError::Kind::io) {
      EXPECT_THAT(result.error().text(), testing::HasSubstr("the phone's network address is unreachable"));
    }
  }
}

TEST_F(TcpRaceTest, TheLimitEndsTheRaceAndCancelsEveryAttempt) {
  dialer_.answers = {{at(1), Answer::hang}, {at(2), Answer::hang}, {at(3), Answer::hang}};
  auto result = race({at(1), at(2), at(3)});
  ASSERT_FALSE(result.has_value());
  // The limit runs from the start of the race, not from each dial: a second address dialled at 250
  // ms has 9.75 s left.
  EXPECT_EQ(clock_.now() - dialer_.start, std::chrono::seconds(10));
  // Three cancellations also show that the third address was dialled, although neither of the
  // first two had answered.
  EXPECT_EQ(dialer_.cancelled, 3);
}

}  // namespace
}  // namespace device::wifi
