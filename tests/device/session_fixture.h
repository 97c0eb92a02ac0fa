/*
 * SetUp leaves the simulated phone plugged in and trusted, and open() then takes the client's path
 * to it: read the pair record through usbmuxd, start lockdown with it, and hand both to a
 * UsbSession. run() drives each of these operations to its result on the fixture's io context and
 * clock. The last two helpers read back what the simulated phone was asked, so a test can check
 * the traffic as well as the result.
 */
#pragma once
// A phone on the simulated usbmuxd with lockdown, SpringBoard and the
// installation proxy, and a UsbSession opened to it as the connector does,
// every step measured on a virtual clock.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "device-protocol/pairing_file.h"
#include "device-protocol/provider.h"
#include "device/usb/lockdown_session.h"
#include "device/usb/usb_session.h"
#include "tests/sim/home_screen_sim.h"
#include "tests/sim/lockdown_sim.h"
#include "tests/sim/usbmuxd_sim.h"
#include "tests/support/drive.h"
#include "tests/support/temp_folder.h"
#include "tests/support/virtual_clock.h"

namespace test_support {

inline constexpr const char* phone_udid = "00008030-001A2B3C4D5E6F70";
// The simulated usbmuxd, the lockdown simulator and provider() must agree on this id and on the
// udid above, or the client would not reach this phone.
inline constexpr std::uint32_t phone_device_id = 3;
inline constexpr const char* host_id = "0C5E2A8B-7F11-4D3A-9E21-1234567890AB";
inline constexpr const char* system_buid = "5F1A9C3E-2B7D-4E60-8A11-C0FFEE000001";

class SessionTest : public testing::Test {
protected:
  void SetUp() override {
    usbmuxd.listen_unix(folder / "usbmuxd");
    usbmuxd.add_device({.device_id = phone_device_id, .udid = phone_udid});
    usbmuxd.set_pair_record(phone_udid, phone.make_trusted_record(host_id, system_buid));
  }

  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return drive(io, clock, std::move(op));
  }

  tethrix::UsbmuxdProvider provider() const {
    return tethrix::UsbmuxdProvider(tethrix::UsbmuxdUnixSocket{(folder / "usbmuxd").string()}, phone_device_id,
                                    phone_udid, phone_device_id, "plinkora");
  }

  // Opened as the connector opens it: the record, then a lockdown session.
  std::unique_ptr<device::usb::UsbSession> open(device::Timeouts timeouts = {}) {
    // A failed step is reported with EXPECT, since ASSERT cannot be used in a function that
    // returns a value. The caller gets null and has to check for it.
    auto record = run(device::usb::read_pair_record(provider()));
    EXPECT_TRUE(record.has_value()) << (record ? "" : record.error().text());
    if (!record) return nullptr;
    auto lockdown = run(device::usb::open_lockdown_session(provider(), *record));
    EXPECT_TRUE(lockdown.has_value()) << (lockdown ? "" : lockdown.error().text());
    if (!lockdown) return nullptr;
    // The record is moved only here, after the lockdown session has been opened with it.
    device::usb::UsbSessionParts parts{.udid = phone_udid,
                                  .transport = core::Transport::usb,
                                  .provider = provider(),
                                  .pairing_file = std::move(*record),
                                  .lockdown = std::move(*lockdown),
                                  .timeouts = timeouts};
    return std::make_unique<device::usb::UsbSession>(std::move(parts), clock);
  }

  // Counts exact matches of "Request"; a message without that key is passed over.
  std::size_t count_requests(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& r : phone.requests()) {
      const std::string* request = r.find_string("Request");
      if (request && *request == name) ++n;
    }
    return n;
  }

  std::vector<std::string> springboard_commands() const {
    std::vector<std::string> out;
    for (const auto& r : home.springboard_requests()) {
      const std::string* c = r.find_string("command");
      // A request without a command becomes an empty string, so positions still match the order of
      // requests.
      out.push_back(c ? *c : "");
    }
    return out;
  }

  // Declaration order matters: the simulators are built from `io` and from one another, so each
  // must come after what it uses, and they are destroyed in reverse.
  TempFolder folder;
  boost::asio::io_context io;
  VirtualClock clock;
  phone_sim::UsbmuxdSim usbmuxd{io.get_executor()};
  phone_sim::LockdownSim phone{usbmuxd, phone_device_id, phone_udid};
  phone_sim::HomeScreenSim home{phone, phone_sim::builtin_home_screen()};
};

}  // namespace test_support
