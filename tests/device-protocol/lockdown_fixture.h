#pragma once
// A phone behind the simulated usbmuxd with the simulated lockdown service,
// reached through the library's UsbmuxdProvider as the device layer does.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "device-protocol/lockdown/client.h"
#include "device-protocol/pairing_file.h"
#include "device-protocol/provider.h"
#include "tests/support/drive.h"
#include "tests/sim/lockdown_sim.h"
#include "tests/sim/usbmuxd_sim.h"
#include "tests/support/temp_folder.h"

namespace test_support {

inline constexpr const char* sim_udid = "00008030-001A2B3C4D5E6F70";
inline constexpr std::uint32_t sim_device_id = 3;
inline constexpr const char* sim_host_id = "0C5E2A8B-7F11-4D3A-9E21-1234567890AB";
inline constexpr const char* sim_buid = "5F1A9C3E-2B7D-4E60-8A11-C0FFEE000001";

class LockdownTest : public testing::Test {
protected:
  void SetUp() override {
    usbmuxd.listen_unix(folder / "usbmuxd");
    usbmuxd.add_device({.device_id = sim_device_id, .udid = sim_udid});
  }

  template <class T>
  T run(boost::asio::awaitable<T> operation) {
    return run_until_done(io, std::move(operation));
  }

  tethrix::UsbmuxdProvider provider() const {
    return tethrix::UsbmuxdProvider(tethrix::UsbmuxdUnixSocket{(folder / "usbmuxd").string()}, sim_device_id, sim_udid,
                                    sim_device_id, "plinkora");
  }

  // A record the phone trusts, stored with usbmuxd too.
  tethrix::PairingFile trust_host() {
    const plist::Data record = phone.make_trusted_record(sim_host_id, sim_buid);
    usbmuxd.set_pair_record(sim_udid, record);
    auto file = tethrix::parse_raw_pairing_file(record);
    EXPECT_TRUE(file.has_value());
    return file ? *file : tethrix::PairingFile{};
  }

  tethrix::LockdownClient connect() {
    auto client = run(tethrix::connect_lockdown(provider()));
    EXPECT_TRUE(client.has_value()) << (client ? "" : client.error().diagnostic());
    return client ? std::move(*client) : tethrix::LockdownClient{};
  }

  // The lockdown requests the phone received, by name.
  std::vector<std::string> request_names() const {
    std::vector<std::string> names;
    for (const auto& r : phone.requests()) {
      const std::string* name = r.find_string("Request");
      names.push_back(name ? *name : "");
    }
    return names;
  }

  TempFolder folder;
  boost::asio::io_context io;
  phone_sim::UsbmuxdSim usbmuxd{io.get_executor()};
  phone_sim::LockdownSim phone{usbmuxd, sim_device_id, sim_udid};
};

}  // namespace test_support
