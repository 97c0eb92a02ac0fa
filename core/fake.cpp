/*
 * Plays a phone in memory behind the DeviceAccess and Session interfaces. The access and the
 * sessions it opens share one FakePhone, so a layout sent through one session is there for the
 * next to read. Tests script delays, failures and replies in that shared state, and the calls
 * count requests and connections in it. State taken with lock() is given up before each sleep, so
 * a scripted delay does not hold it.
 */
#include "core/fake.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/fake_internal.h"

namespace core {
namespace {

namespace asio = boost::asio;

class FakeSession final : public Session {
public:
  FakeSession(std::shared_ptr<FakePhone> phone, Clock& clock) : phone_(std::move(phone)), clock_(clock) {}

  ~FakeSession() override {
    auto state = phone_->lock();
    // Undoes the count made in open; the check keeps it from going below zero.
    if (state->open_sessions > 0) --state->open_sessions;
  }

  asio::awaitable<DeviceResult<DeviceInfo>> info() override { co_return phone_->lock()->device; }

  asio::awaitable<DeviceResult<device::LockState>> lock_state() override {
    co_return phone_->lock()->locked ? device::LockState::locked : device::LockState::unlocked;
  }

  asio::awaitable<DeviceResult<plist::Value>> icon_state() override {
    auto state = phone_->lock();
    // Runs before the copy, so this read already returns the state as the countdown leaves it.
    fake_detail::count_down_landing(*state);
    co_return state->icon_state;
  }

  asio::awaitable<DeviceResult<plist::Value>> icon_metrics() override { co_return phone_->lock()->metrics; }

  asio::awaitable<DeviceResult<std::vector<InstalledApp>>> installed_apps() override {
    co_return phone_->lock()->installed_apps;
  }

  asio::awaitable<DeviceResult<Bytes>> icon_png(std::string bundle_id) override {
    // The demo context draws icons itself; tests script PNGs.
    {
      auto state = phone_->lock();
      // Counted before the lookup, so requests for a missing icon count too.
      ++state->icon_requests;
      if (auto it = state->icons.find(bundle_id); it != state->icons.end()) co_return it->second;
    }
    co_return std::unexpected(
        device::DeviceError::service_refused(fmt::format("the demo phone has no icon for {}", bundle_id)));
  }

  asio::awaitable<DeviceResult<WallpaperPicture>> wallpaper_png() override {
    WallpaperPicture picture;
    {
      auto state = phone_->lock();
      ++state->wallpaper_requests;
      picture = state->wallpaper;
    }
    co_return picture;
  }

  // The reply wait is not used: the demo phone answers at once (after its
  // scripted delay).
  asio::awaitable<DeviceResult<SetIconStateReply>> set_icon_state(plist::Value icon_state, Duration) override {
    std::optional<Duration> delay;
    SetIconStateReply answer;
    {
      auto state = phone_->lock();
      // Returns before the layout is received, so this failure leaves the phone's layout as it
      // was; fail_after_write below fails once it has arrived.
      if (state->fail_write) co_return std::unexpected(*state->fail_write);
      answer = fake_detail::receive_icon_state(*state, icon_state);
      delay = state->reply_delay;
    }
    // Dropped during the delay, the write has still reached the phone, as
    // it would have a real one.
    if (delay) co_await clock_.sleep(*delay);
    // The state is taken afresh after the delay, so a failure scripted while the call slept still
    // takes effect.
    if (auto failure = phone_->lock()->fail_after_write) co_return std::unexpected(std::move(*failure));
    if (auto ending = phone_->lock()->reply_ending) answer.ending = *ending;
    co_return answer;
  }

  bool closed() const override { return phone_->lock()->sessions_closed; }

private:
  std::shared_ptr<FakePhone> phone_;
  Clock& clock_;
};

class FakeDeviceAccess final : public DeviceAccess {
public:
  FakeDeviceAccess(std::shared_ptr<FakePhone> phone, Clock& clock) : phone_(std::move(phone)), clock_(clock) {}

  asio::awaitable<DeviceResult<std::vector<ListedDevice>>> list() override {
    auto state = phone_->lock();
    std::vector<ListedDevice> devices;
    devices.push_back(ListedDevice{.udid = state->device.udid, .transport = state->device.transport});
    co_return devices;
  }

  // The fake phone answers on either transport: routes are the real
  // access's business.
  asio::awaitable<DeviceResult<std::unique_ptr<Session>>> open(ListedDevice device) override {
    std::optional<Duration> delay;
    bool fails = false;
    {
      auto state = phone_->lock();
      if (device.udid != state->device.udid) co_return std::unexpected(device::DeviceError::no_device());
      // The raised count is this attempt's number: after 2 connections this is number 3, and
      // delays and failures are looked up under 3. A failing attempt uses up a number, a wrong
      // udid does not.
      const std::uint64_t number = ++state->connections_opened;
      if (auto found = state->connect_delays.find(number); found != state->connect_delays.end())
        delay = found->second;
      fails = state->connect_failures.contains(number);
    }
    // A cancelled wait throws here, before any session is counted.
    if (delay) co_await clock_.sleep(*delay);
    // Comes after the sleep, so an attempt with both a delay and a failure waits first and then
    // fails, without counting as an open session.
    if (fails) co_return std::unexpected(device::DeviceError::disconnected());
    {
      auto state = phone_->lock();
      ++state->open_sessions;
      // Keeps the highest number of sessions open at once; closing one lowers open_sessions but
      // not this.
      state->peak_sessions = std::max(state->peak_sessions, state->open_sessions);
    }
    co_return std::make_unique<FakeSession>(phone_, clock_);
  }

private:
  std::shared_ptr<FakePhone> phone_;
  Clock& clock_;
};

}  // namespace

// Works on the member, as the parameter has been moved from by then.
FakePhone::FakePhone(FakePhoneState state) : state_(std::move(state)) { fake_detail::remember_web_clips(state_); }

// A caller that keeps its own share of the phone can go on scripting and inspecting it. The clock
// is held by reference and must outlive the access and its sessions.
std::unique_ptr<DeviceAccess> make_fake_device_access(std::shared_ptr<FakePhone> phone, Clock& clock) {
  return std::make_unique<FakeDeviceAccess>(std::move(phone), clock);
}

}  // namespace core
