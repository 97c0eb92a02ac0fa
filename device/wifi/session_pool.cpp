/*
 * Keeps at most one idle session per udid for a limited time and lends sessions out as leases, so
 * that repeated uses need not connect again. open takes a kept session or calls the opener, and
 * wraps the result in a Lease. When the lease ends, a session not marked broken goes to give_back,
 * which also starts a wake-up to close it once expired. The idle map is the shared state: it is
 * touched under the mutex, while connecting and closing happen outside it.
 */
#include "device/wifi/session_pool.h"

#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace device::wifi {

namespace asio = boost::asio;

namespace {

// One user's hold on a pooled session: forwards every operation, its
// failures marked as the Wi-Fi route's, and, when destroyed, gives the
// session back unless it may be broken.
class Lease final : public core::Session {
public:
  Lease(std::shared_ptr<WifiSessionPool> pool, std::string udid, std::unique_ptr<core::Session> session, bool reused,
        WifiSessionPool::Opener open, asio::any_io_executor executor)
      : pool_(std::move(pool)),
        udid_(std::move(udid)),
        session_(std::move(session)),
        reused_(reused),
        open_(std::move(open)),
        executor_(std::move(executor)) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() override {
    // sound_ starts out true, so a lease that ran no operation gives its session back too. The
    // shared pool_ keeps the pool alive for this call.
    if (session_ && sound_) pool_->give_back(udid_, std::move(session_), executor_);
  }

  asio::awaitable<core::DeviceResult<core::DeviceInfo>> info() override {
    auto call = [](core::Session& s) { return s.info(); };
    co_return co_await run<core::DeviceInfo>(call);
  }
  asio::awaitable<core::DeviceResult<LockState>> lock_state() override {
    auto call = [](core::Session& s) { return s.lock_state(); };
    co_return co_await run<LockState>(call);
  }
  asio::awaitable<core::DeviceResult<plist::Value>> icon_state() override {
    auto call = [](core::Session& s) { return s.icon_state(); };
    co_return co_await run<plist::Value>(call);
  }
  asio::awaitable<core::DeviceResult<plist::Value>> icon_metrics() override {
    auto call = [](core::Session& s) { return s.icon_metrics(); };
    co_return co_await run<plist::Value>(call);
  }
  asio::awaitable<core::DeviceResult<std::vector<core::InstalledApp>>> installed_apps() override {
    auto call = [](core::Session& s) { return s.installed_apps(); };
    co_return co_await run<std::vector<core::InstalledApp>>(call);
  }
  asio::awaitable<core::DeviceResult<core::Bytes>> icon_png(std::string bundle_id) override {
    auto call = [bundle_id](core::Session& s) { return s.icon_png(bundle_id); };
    co_return co_await run<core::Bytes>(call);
  }
  asio::awaitable<core::DeviceResult<core::WallpaperPicture>> wallpaper_png() override {
    auto call = [](core::Session& s) { return s.wallpaper_png(); };
    co_return co_await run<core::WallpaperPicture>(call);
  }
  // A write ends the session whatever its outcome, and is never sent twice:
  // a stale session's failure is the write's failure.
  asio::awaitable<core::DeviceResult<core::SetIconStateReply>> set_icon_state(plist::Value icon_state,
                                                                              core::Duration reply_wait) override {
    sound_ = false;
    // Another lease may have given back a session for this phone; removing it makes the next open
    // connect anew.
    pool_->drop(udid_);
    if (!session_) co_return std::unexpected(DeviceError::disconnected().over_network());
    // Moving the session out leaves the lease empty: later operations report a disconnect, and the
    // destructor has nothing to give back.
    std::unique_ptr<core::Session> session = std::move(session_);
    auto reply = co_await session->set_icon_state(std::move(icon_state), reply_wait);
    if (!reply) co_return std::unexpected(std::move(reply).error().over_network());
    co_return reply;
  }

  bool closed() const override { return !session_ || session_->closed(); }

private:
  template <class T, class Call>
  asio::awaitable<core::DeviceResult<T>> run(Call call) {
    if (!session_) co_return std::unexpected(DeviceError::disconnected().over_network());
    // Until the operation has succeeded the session counts as broken, so a
    // cancelled one is not given back.
    sound_ = false;
    core::DeviceResult<T> result = co_await call(*session_);
    // Only a session taken from the pool gets a second try, and only until its first operation
    // here completes; a failure of a newly opened one is returned as it is.
    if (!result && reused_) {
      // Gone stale while it waited: the phone answers a new session, or is
      // reported gone now.
      reused_ = false;
      session_.reset();
      // session_ is empty during this wait. If opening fails it stays empty, so closed() turns
      // true and later operations report a disconnect.
      auto fresh = co_await open_();
      if (!fresh) co_return std::unexpected(std::move(fresh).error().over_network());
      session_ = std::move(*fresh);
      result = co_await call(*session_);
    }
    reused_ = false;
    sound_ = result.has_value();
    if (!result) co_return std::unexpected(std::move(result).error().over_network());
    co_return result;
  }

  std::shared_ptr<WifiSessionPool> pool_;
  std::string udid_;
  std::unique_ptr<core::Session> session_;
  bool reused_;
  bool sound_ = true;
  WifiSessionPool::Opener open_;
  asio::any_io_executor executor_;
};

// Wakes just after a given-back session's time is up; the pool may be gone.
asio::awaitable<void> close_when_stale(std::weak_ptr<WifiSessionPool> pool, core::Clock& clock,
                                       core::Duration after) {
  try {
    co_await clock.sleep(after);
  } catch (const boost::system::system_error&) {
    co_return;  // cancelled with its executor
  }
  if (auto alive = pool.lock()) alive->close_stale();
}

}  // namespace

std::shared_ptr<WifiSessionPool> WifiSessionPool::make(core::Clock& clock, core::Duration keep) {
  // A shared_ptr must own the pool, since open and give_back use shared_from_this and
  // weak_from_this. Wake-ups take the clock by reference, so it must outlive those still pending.
  return std::make_shared<WifiSessionPool>(clock, keep);
}

asio::awaitable<DeviceResult<std::unique_ptr<core::Session>>> WifiSessionPool::open(std::string udid, Opener open) {
  std::vector<std::unique_ptr<core::Session>> stale;
  std::unique_ptr<core::Session> kept = take(udid, stale);
  // Closes expired sessions now, after take has released the mutex, instead of holding them open
  // while a new connection is made.
  stale.clear();
  const bool reused = kept != nullptr;
  if (!kept) {
    auto opened = co_await open();
    if (!opened) co_return std::unexpected(std::move(opened).error().over_network());
    kept = std::move(*opened);
  }
  // Fetched here because the lease's destructor cannot co_await, yet needs an executor for the
  // wake-up that give_back starts.
  auto executor = co_await asio::this_coro::executor;
  co_return std::make_unique<Lease>(shared_from_this(), std::move(udid), std::move(kept), reused, std::move(open),
                                    std::move(executor));
}

std::size_t WifiSessionPool::idle() const {
  const core::Instant now = clock_.now();
  const std::lock_guard lock(mutex_);
  // An expired session can stay in the map until the next sweep, so ages are checked instead of
  // taking the map's size.
  std::size_t fresh = 0;
  for (const auto& [udid, idle] : idle_)
    if (now - idle.since <= keep_) ++fresh;
  return fresh;
}

void WifiSessionPool::give_back(const std::string& udid, std::unique_ptr<core::Session> session,
                                asio::any_io_executor executor) {
  {
    // A session kept earlier for the same phone (two users at once) is
    // replaced and closed outside the lock.
    std::unique_ptr<core::Session> replaced;
    const core::Instant now = clock_.now();
    const std::lock_guard lock(mutex_);
    Idle& slot = idle_[udid];
    replaced = std::move(slot.session);
    slot = Idle{std::move(session), now};
  }
  // An entry still counts as fresh at exactly keep_, so the wake-up comes one millisecond later.
  // With a keep_ of 30 s it runs at 30.001 s; if the slot was refilled at 20 s, that entry is
  // 10.001 s old and stays for its own wake-up.
  const core::Duration after = keep_ + std::chrono::milliseconds(1);
  asio::co_spawn(executor, close_when_stale(weak_from_this(), clock_, after), asio::detached);
}

void WifiSessionPool::close_stale() {
  std::vector<std::unique_ptr<core::Session>> stale;
  (void)take(std::string(), stale);
}

void WifiSessionPool::drop(const std::string& udid) {
  // Declared before the lock, so it is destroyed after it: the session closes with the mutex free.
  std::unique_ptr<core::Session> dropped;
  const std::lock_guard lock(mutex_);
  if (auto it = idle_.find(udid); it != idle_.end()) {
    dropped = std::move(it->second.session);
    idle_.erase(it);
  }
}

std::unique_ptr<core::Session> WifiSessionPool::take(const std::string& udid,
                                                     std::vector<std::unique_ptr<core::Session>>& stale) {
  const core::Instant now = clock_.now();
  const std::lock_guard lock(mutex_);
  std::unique_ptr<core::Session> found;
  // One pass does both jobs: it takes out this phone's session if fresh and moves expired ones to
  // stale, even this phone's own, so an expired session is not handed out.
  for (auto it = idle_.begin(); it != idle_.end();) {
    const bool fresh = now - it->second.since <= keep_;
    if (fresh && it->first == udid) {
      found = std::move(it->second.session);
    } else if (fresh) {
      ++it;
      continue;
    } else {
      stale.push_back(std::move(it->second.session));
    }
    it = idle_.erase(it);
  }
  return found;
}

}  // namespace device::wifi
