#pragma once
// The engine on the demo phone, on the test's own io_context with a virtual
// clock and a fresh data folder. A thin layer over the demo phone's sessions
// adds the faults the demo phone has no script for: a failing lock_state or
// icon_metrics, and a phone that answers with another udid.

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine.h"
#include "core/engine_internal.h"
#include "core/fake.h"
#include "core/fingerprint.h"
#include "core/payload.h"
#include "tests/core/fake_fixture.h"
#include "tests/support/drive.h"
#include "tests/support/temp_folder.h"
#include "tests/support/virtual_clock.h"

namespace engine_fixture {

struct SessionFaults {
  bool fail_lock_state = false;
  bool fail_metrics = false;
  std::optional<std::string> answer_udid;  // info() names this udid instead
};

class FaultySession final : public core::Session {
public:
  FaultySession(std::unique_ptr<core::Session> inner, std::shared_ptr<SessionFaults> faults)
      : inner_(std::move(inner)), faults_(std::move(faults)) {}

  boost::asio::awaitable<core::DeviceResult<core::DeviceInfo>> info() override {
    auto info = co_await inner_->info();
    if (info && faults_->answer_udid) info->udid = *faults_->answer_udid;
    co_return info;
  }
  boost::asio::awaitable<core::DeviceResult<device::LockState>> lock_state() override {
    if (faults_->fail_lock_state) co_return std::unexpected(device::DeviceError::service_refused("no lock state"));
    co_return co_await inner_->lock_state();
  }
  boost::asio::awaitable<core::DeviceResult<plist::Value>> icon_state() override {
    co_return co_await inner_->icon_state();
  }
  boost::asio::awaitable<core::DeviceResult<plist::Value>> icon_metrics() override {
    if (faults_->fail_metrics) co_return std::unexpected(device::DeviceError::service_refused("no metrics"));
    co_return co_await inner_->icon_metrics();
  }
  boost::asio::awaitable<core::DeviceResult<std::vector<core::InstalledApp>>> installed_apps() override {
    co_return co_await inner_->installed_apps();
  }
  boost::asio::awaitable<core::DeviceResult<core::Bytes>> icon_png(std::string bundle_id) override {
    co_return co_await inner_->icon_png(std::move(bundle_id));
  }
  boost::asio::awaitable<core::DeviceResult<core::WallpaperPicture>> wallpaper_png() override {
    co_return co_await inner_->wallpaper_png();
  }
  boost::asio::awaitable<core::DeviceResult<core::SetIconStateReply>> set_icon_state(plist::Value state,
                                                                                      core::Duration wait) override {
    co_return co_await inner_->set_icon_state(std::move(state), wait);
  }
  bool closed() const override { return inner_->closed(); }

private:
  std::unique_ptr<core::Session> inner_;
  std::shared_ptr<SessionFaults> faults_;
};

class FaultyAccess final : public core::DeviceAccess {
public:
  FaultyAccess(std::unique_ptr<core::DeviceAccess> inner, std::shared_ptr<SessionFaults> faults)
      : inner_(std::move(inner)), faults_(std::move(faults)) {}

  boost::asio::awaitable<core::DeviceResult<std::vector<core::ListedDevice>>> list() override {
    co_return co_await inner_->list();
  }
  boost::asio::awaitable<core::DeviceResult<std::unique_ptr<core::Session>>> open(core::ListedDevice device) override {
    opened.push_back(device);
    auto session = co_await inner_->open(std::move(device));
    if (!session) co_return std::unexpected(std::move(session).error());
    co_return std::make_unique<FaultySession>(std::move(*session), faults_);
  }

  // Every device asked for, in order.
  std::vector<core::ListedDevice> opened;

private:
  std::unique_ptr<core::DeviceAccess> inner_;
  std::shared_ptr<SessionFaults> faults_;
};

// A step as the observer saw it, with the virtual time it was recorded at.
struct SeenStep {
  core::Step step;
  core::Instant at;
};

class EngineTest : public ::testing::Test {
protected:
  EngineTest() { make(fake_fixture::small_phone()); }

  void make(core::FakePhoneState state, core::EngineSettings settings = core::EngineSettings::defaults()) {
    phone = core::make_fake_phone(std::move(state));
    auto faulty = std::make_unique<FaultyAccess>(core::make_fake_device_access(phone, clock), faults);
    faulty_access = faulty.get();
    access = std::move(faulty);
    engine = std::make_unique<core::Engine>(*access, data.path());
    engine->with_settings(std::move(settings)).with_clock(clock).with_observer([this](const core::Step& step) {
      seen.push_back({step, clock.now()});
    });
  }

  core::FakeStateLock state() { return core::lock_fake_state(*phone); }

  // Runs `op` to its end, moving virtual time on whenever every task waits
  // on the clock.
  template <class T>
  T drive(boost::asio::awaitable<T> op) {
    return test_support::drive(io, clock, std::move(op));
  }

  // The phone's current layout as the engine would parse it.
  core::Layout phone_layout() {
    const plist::Value icon_state = state()->icon_state;
    auto layout = core::parse_icon_state(icon_state);
    if (!layout) throw std::runtime_error("the phone's icon state does not parse");
    return std::move(*layout);
  }

  std::vector<std::string> step_names() const {
    std::vector<std::string> names;
    for (const auto& s : seen) names.push_back(s.step.name);
    return names;
  }

  const SeenStep* find_step(const std::string& name) const {
    for (const auto& s : seen)
      if (s.step.name == name) return &s;
    return nullptr;
  }

  test_support::TempFolder data;
  boost::asio::io_context io;
  test_support::VirtualClock clock;
  std::shared_ptr<SessionFaults> faults = std::make_shared<SessionFaults>();
  std::shared_ptr<core::FakePhone> phone;
  std::unique_ptr<core::DeviceAccess> access;
  FaultyAccess* faulty_access = nullptr;  // access, as made
  std::unique_ptr<core::Engine> engine;
  std::vector<SeenStep> seen;
};

}  // namespace engine_fixture
