// Wi-Fi sessions kept between uses, on a virtual clock: the device list's
// polls reuse one tunnel, and a phone that left is still reported gone in
// the poll whose session fails.
#include "device/wifi/session_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "tests/support/drive.h"
#include "tests/support/virtual_clock.h"

namespace device::wifi {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// What the phone is like now, shared by every session opened to it.
struct Phone {
  bool present = true;   // a new session can be opened
  int opened = 0;        // sessions (tunnels) built
  int closed = 0;        // sessions destroyed
  int generation = 0;    // bumped when the phone leaves: older sessions fail
  int writes = 0;
};

class FakeSession final : public core::Session {
public:
  // The session remembers the generation it was opened in and refers to the shared Phone, which
  // must outlive it: the destructor still counts there.
  explicit FakeSession(Phone& phone) : phone_(phone), generation_(phone.generation) {}
  ~FakeSession() override { ++phone_.closed; }

  asio::awaitable<core::DeviceResult<core::DeviceInfo>> info() override {
    if (!alive()) co_return std::unexpected(DeviceError::disconnected());
    co_return core::DeviceInfo{.udid = "phone", .transport = core::Transport::network, .name = "Kitchen iPad"};
  }
  asio::awaitable<core::DeviceResult<LockState>> lock_state() override {
    if (!alive()) co_return std::unexpected(DeviceError::disconnected());
    co_return LockState::unlocked;
  }
  // Fails whether or not the tunnel is alive, which lets a test tell a refused request from a lost
  // connection.
  asio::awaitable<core::DeviceResult<plist::Value>> icon_state() override {
    // A reply the phone refused; the session itself would still work.
    co_return std::unexpected(DeviceError::protocol("refused"));
  }
  asio::awaitable<core::DeviceResult<plist::Value>> icon_metrics() override { co_return plist::Value(); }
  asio::awaitable<core::DeviceResult<std::vector<core::InstalledApp>>> installed_apps() override {
    co_return std::vector<core::InstalledApp>{};
  }
  asio::awaitable<core::DeviceResult<core::Bytes>> icon_png(std::string) override { co_return core::Bytes{}; }
  asio::awaitable<core::DeviceResult<core::WallpaperPicture>> wallpaper_png() override {
    co_return core::WallpaperPicture::none();
  }
  asio::awaitable<core::DeviceResult<core::SetIconStateReply>> set_icon_state(plist::Value, core::Duration) override {
    if (!alive()) co_return std::unexpected(DeviceError::disconnected());
    // Counted after the check for life, so a write on a dead session leaves the counter unchanged.
    ++phone_.writes;
    co_return core::SetIconStateReply{};
  }

private:
  // Raising the phone's generation kills the older sessions at once: one opened at 0 is dead when
  // the phone is at 1, while a session opened from then on is alive.
  bool alive() const { return generation_ == phone_.generation; }
  Phone& phone_;
  int generation_;
};

class SessionPoolTest : public ::testing::Test {
protected:
  WifiSessionPool::Opener opener() {
    return [this]() -> asio::awaitable<DeviceResult<std::unique_ptr<core::Session>>> {
      // An absent phone fails before the counter moves, so opened counts sessions that were really
      // built.
      if (!phone_.present) co_return std::unexpected(DeviceError::no_device());
      ++phone_.opened;
      co_return std::make_unique<FakeSession>(phone_);
    };
  }

  // Destroying the returned session is what hands it back to the pool, or closes it. Callers
  // therefore hold it for as long as they use it, and check for null, since a failed open is
  // reported here without ending the test.
  std::unique_ptr<core::Session> open() {
    auto session = test_support::drive(io_, clock_, pool_->open("phone", opener()));
    EXPECT_TRUE(session.has_value());
    return session ? std::move(*session) : nullptr;
  }

  // One poll of the device list: open, identity, lock state, done.
  DeviceResult<core::DeviceInfo> poll() {
    auto session = test_support::drive(io_, clock_, pool_->open("phone", opener()));
    if (!session) return std::unexpected(session.error());
    // The first request after opening: on a kept session that has died, this is the call in which
    // the pool finds out and opens another. The session goes back when poll() returns.
    auto info = test_support::drive(io_, clock_, (*session)->info());
    if (!info) return info;
    auto lock = test_support::drive(io_, clock_, (*session)->lock_state());
    if (!lock) return std::unexpected(lock.error());
    return info;
  }

  asio::io_context io_;
  test_support::VirtualClock clock_;
  Phone phone_;
  // Declared last and so destroyed first, provided no one else holds it: sessions it closes on the
  // way out still find phone_ to count in. Sessions are kept for 20 s.
  std::shared_ptr<WifiSessionPool> pool_ = WifiSessionPool::make(clock_, 20s);
};

TEST_F(SessionPoolTest, PollsEveryTwoSecondsShareOneTunnel) {
  // 30 polls 2 s apart cover 60 s, three times the keep. One tunnel lasts that long because each
  // use starts its time anew.
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(poll().has_value());
    clock_.advance(2s);
  }
  EXPECT_EQ(phone_.opened, 1);
  EXPECT_EQ(phone_.closed, 0);
  EXPECT_EQ(pool_->idle(), 1u);
}

TEST_F(SessionPoolTest, ASessionUnusedForLongerThanTheKeepIsClosedAndANewOneOpened) {
  ASSERT_TRUE(poll().has_value());
  // At exactly 20 s the session is still reused, and that poll starts a new 20 s; 1 ms beyond them
  // it is gone. idle() already gives 0 after the second advance, before another open.
  clock_.advance(20s);
  ASSERT_TRUE(poll().has_value());
  EXPECT_EQ(phone_.opened, 1) << "20 s is still within the keep";
  clock_.advance(20s + 1ms);
  EXPECT_EQ(pool_->idle(), 0u);
  ASSERT_TRUE(poll().has_value());
  EXPECT_EQ(phone_.opened, 2);
  EXPECT_EQ(phone_.closed, 1);
}

TEST_F(SessionPoolTest, AKeptSessionIsClosedWhenItsTimeIsUpEvenWithoutAnotherOpen) {
  ASSERT_TRUE(poll().has_value());
  clock_.advance(10s);
  ASSERT_TRUE(poll().has_value());  // kept again, from 10 s on
  // The clock now stands at 30 s. The timer from the first use ran out at 20 s and must not close
  // a session that was kept again at 10 s; its own time is up just after 30 s.
  clock_.advance(20s);
  // Advancing the clock makes timers due; their handlers run on io_, so it has to be run before
  // the counters are read.
  test_support::run_until_idle(io_);
  EXPECT_EQ(phone_.closed, 0) << "closed by the first use's timer";
  clock_.advance(1ms);
  test_support::run_until_idle(io_);
  EXPECT_EQ(phone_.closed, 1);
  EXPECT_EQ(pool_->idle(), 0u);
}

TEST_F(SessionPoolTest, APhoneThatLeftIsReportedInThePollWhoseSessionFails) {
  ASSERT_TRUE(poll().has_value());
  phone_.present = false;
  ++phone_.generation;  // the kept tunnel is dead
  clock_.advance(2s);
  // The kept session fails its info() request, the pool tries to open another, and the opener
  // finds no phone. The poll therefore reports no_device rather than the disconnected error of the
  // old session.
  auto gone = poll();
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind(), DeviceError::Kind::no_device);
  EXPECT_EQ(pool_->idle(), 0u);
  EXPECT_EQ(phone_.closed, 1);

  // Back on the network: the next poll builds a new tunnel.
  phone_.present = true;
  clock_.advance(2s);
  ASSERT_TRUE(poll().has_value());
  EXPECT_EQ(phone_.opened, 2);
}

TEST_F(SessionPoolTest, AStaleKeptSessionIsReplacedWithinTheSameCall) {
  ASSERT_TRUE(poll().has_value());
  ++phone_.generation;  // the phone dropped the idle tunnel but is still there
  // info() on the dead session fails inside the pool, which opens a second one and asks again; the
  // caller sees just the good answer.
  auto info = poll();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->name, "Kitchen iPad");
  EXPECT_EQ(phone_.opened, 2);
  EXPECT_EQ(pool_->idle(), 1u);
}

TEST_F(SessionPoolTest, OnlySessionsInGoodOrderComeBack) {
  struct Case {
    const char* name;
    std::function<void(core::Session&)> use;
  };
  const Case cases[] = {
      {"a failed request on a new session",
       [&](core::Session& s) { EXPECT_FALSE(test_support::drive(io_, clock_, s.icon_state()).has_value()); }},
      {"a write ends the session",
       [&](core::Session& s) {
         auto reply = test_support::drive(io_, clock_, s.set_icon_state(plist::Value(), 1s));
         EXPECT_TRUE(reply.has_value());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pool is replaced before the counters are cleared. The other way round, a session closed
    // along with the old pool would count in the new case.
    pool_ = WifiSessionPool::make(clock_, 20s);
    phone_ = Phone{};
    {
      // The block ends the session's life before the checks, since the choice between keeping and
      // closing is made when it is destroyed.
      auto session = open();
      ASSERT_NE(session, nullptr);
      c.use(*session);
    }
    EXPECT_EQ(pool_->idle(), 0u);
    EXPECT_EQ(phone_.closed, 1);
    // Nothing was kept, so this open has to build a second session.
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(phone_.opened, 2);
  }
}

TEST_F(SessionPoolTest, AWriteOnAStaleSessionFailsAndIsNotSentAgain) {
  ASSERT_TRUE(poll().has_value());
  ++phone_.generation;
  // Opening does not test the kept session: the dead one is handed out and opened stays at 1.
  // Unlike info(), a failing write is not repeated on a new session, and the caller gets the
  // disconnected error.
  auto session = open();
  ASSERT_NE(session, nullptr);
  auto reply = test_support::drive(io_, clock_, session->set_icon_state(plist::Value(), 1s));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind(), DeviceError::Kind::disconnected);
  EXPECT_EQ(phone_.opened, 1);
  EXPECT_EQ(phone_.writes, 0);
  session.reset();
  EXPECT_EQ(pool_->idle(), 0u);
}

TEST_F(SessionPoolTest, AWriteClosesThePhonesOtherKeptSession) {
  // The writer holds the first session while the poll opens a second, which is kept. The write
  // closes that one, and the writer's own session is not kept either, so the last poll opens the
  // third.
  auto writer = open();
  ASSERT_TRUE(poll().has_value());  // a second session, kept
  ASSERT_EQ(pool_->idle(), 1u);
  auto reply = test_support::drive(io_, clock_, writer->set_icon_state(plist::Value(), 1s));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(pool_->idle(), 0u);
  writer.reset();
  ASSERT_TRUE(poll().has_value());
  EXPECT_EQ(phone_.opened, 3) << "the read-back reused a tunnel from before the write";
}

TEST_F(SessionPoolTest, TwoUsersAtOnceGetTwoSessionsAndOneIsKept) {
  auto first = open();
  auto second = open();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(phone_.opened, 2);
  // The first session back fills the phone's place in the pool; the second finds it taken and is
  // closed.
  first.reset();
  second.reset();
  EXPECT_EQ(pool_->idle(), 1u);
  EXPECT_EQ(phone_.closed, 1);
}

}  // namespace
}  // namespace device::wifi
