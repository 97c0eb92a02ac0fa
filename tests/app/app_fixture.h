#pragma once
// A demo application context on a virtual clock, and a way to run the
// handlers' coroutines to their end on the test's thread.

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/demo_app.h"
#include "core/demo.h"
#include "core/fake.h"
#include "core/payload.h"
#include "tests/support/drive.h"
#include "tests/support/temp_folder.h"
#include "tests/support/virtual_clock.h"

namespace app_test {

// Lists the given phones; opens the demo phone for its udid and nothing else.
class ListedAccess final : public core::DeviceAccess {
public:
  ListedAccess(std::vector<core::ListedDevice> listed, std::shared_ptr<core::DeviceAccess> phones)
      : listed_(std::move(listed)), phones_(std::move(phones)) {}
  boost::asio::awaitable<core::DeviceResult<std::vector<core::ListedDevice>>> list() override {
    ++lists;
    if (list_error) co_return std::unexpected(*list_error);
    co_return listed_;
  }
  boost::asio::awaitable<core::DeviceResult<std::unique_ptr<core::Session>>> open(core::ListedDevice device) override {
    ++opened;
    opened_devices.push_back(device);
    co_return co_await phones_->open(std::move(device));
  }

  std::optional<device::DeviceError> list_error;
  int lists = 0;
  int opened = 0;
  std::vector<core::ListedDevice> opened_devices;  // in order

private:
  std::vector<core::ListedDevice> listed_;
  std::shared_ptr<core::DeviceAccess> phones_;
};

class AppTest : public ::testing::Test {
protected:
  app::AppContext demo(core::DemoScenario scenario = core::DemoScenario::normal,
                       core::DemoBackups backups = core::DemoBackups::sample) {
    auto context = app::open_demo_app(scenario, blocking_pool.get_executor(), clock, backups);
    if (!context) throw std::runtime_error(context.error().message);
    return std::move(*context);
  }

  // A context over the demo phone whose list names `listed`; the data
  // folder is the test's own.
  app::AppContext listing(std::vector<core::ListedDevice> listed) {
    phone = core::make_fake_phone(core::demo_phone_state(core::DemoScenario::normal));
    access = std::make_shared<ListedAccess>(std::move(listed), core::make_fake_device_access(phone, clock));
    return app::AppContext(app::DeviceSource::real(access), folder.path(), core::EngineSettings::demo(),
                           blocking_pool.get_executor(), nullptr, clock);
  }

  // Runs `op` to its end, moving virtual time on whenever every task waits
  // on the clock.
  template <class T>
  T drive(boost::asio::awaitable<T> op) {
    return test_support::drive(io, clock, std::move(op));
  }

  void drive_void(boost::asio::awaitable<void> op) { test_support::drive_void(io, clock, std::move(op)); }

  // Runs ready work and moves the clock on until `done` holds.
  template <class Done>
  void settle(Done done) {
    test_support::settle(io, clock, std::move(done));
  }

  static std::string demo_udid(const app::AppContext& context) {
    return core::lock_fake_state(*context.source().demo()->phone)->device.udid;
  }
  // The demo phone as its listing names it.
  static core::ListedDevice demo_device(const app::AppContext& context) {
    const core::DeviceInfo device = core::lock_fake_state(*context.source().demo()->phone)->device;
    return core::ListedDevice{.udid = device.udid, .transport = device.transport};
  }

  static core::Layout phone_layout(core::FakePhone& phone) {
    const plist::Value icon_state = core::lock_fake_state(phone)->icon_state;
    auto layout = core::parse_icon_state(icon_state);
    if (!layout) throw std::runtime_error("the phone's icon state does not parse");
    return std::move(*layout);
  }

  static std::vector<core::Op> move_messages_to_dock_end() {
    return {core::Op{core::Op::Move{.item = "com.apple.MobileSMS", .to = core::Location{core::Location::Dock{}}}}};
  }

  // A claimed apply of move_messages_to_dock_end against a fresh read.
  app::WriteJob claim(const app::AppContext& context) {
    auto view = drive(app::read_layout_view(context, std::nullopt));
    if (!view) throw std::runtime_error(view.error().message);
    auto job = drive(app::claim_device_for_write(context, std::nullopt, view->fingerprint, move_messages_to_dock_end()));
    if (!job) throw std::runtime_error(job.error().message);
    return std::move(*job);
  }

  boost::asio::io_context io;
  // Stands for the runtime's pool: the contexts make their pictures on it.
  // It goes before `io`, so a job it drops at the end finds the context its
  // result was for; the contexts the tests make go before it.
  boost::asio::thread_pool blocking_pool{1};
  test_support::VirtualClock clock;
  test_support::TempFolder folder;
  std::shared_ptr<core::FakePhone> phone;
  std::shared_ptr<ListedAccess> access;
};

}  // namespace app_test
