#pragma once
// A phone on the simulated usbmuxd with lockdown and its USB pairing service,
// the connector to it, and a Wi-Fi context on a folder of its own with a key
// store in memory (or the given one), every step on a virtual clock.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "device/usb/connector.h"
#include "device/wifi/setup.h"
#include "tests/device/wifi/memory_key_store.h"
#include "tests/sim/lockdown_sim.h"
#include "tests/sim/usbmuxd_sim.h"
#include "tests/sim/wifi_pairing_service.h"
#include "tests/support/drive.h"
#include "tests/support/temp_folder.h"
#include "tests/support/virtual_clock.h"

namespace device::wifi::test {

inline constexpr const char* setup_udid = "00008110-000A1B2C3D4E5F60";

class SetupTest : public testing::Test {
protected:
  void SetUp() override {
    usbmuxd.listen_unix(folder / "usbmuxd");
    usbmuxd.add_device({.device_id = 1, .udid = setup_udid});
    usbmuxd.set_pair_record(setup_udid, lockdown.make_trusted_record("0C5E2A8B-7F11-4D3A-9E21-1234567890AB",
                                                                     "5F1A9C3E-2B7D-4E60-8A11-C0FFEE000001"));
    lockdown.set_value("DeviceName", plist::Value(std::string("Kitchen iPhone")));
    use_script({});
  }

  // plinkora's own M5 is held to the exact info keys, which phones do not
  // demand.
  void use_script(phone_sim::RemotePairingScript script) {
    script.setup.exact_info_keys = true;
    phone_sim::add_pairing_service(lockdown, phone, std::move(script));
  }

  void use_key_store(std::shared_ptr<KeyStore> store) { context = WifiContext::make(folder / "wifi", std::move(store)); }

  DeviceResult<WifiSetupOutcome> setup(core::Transport transport = core::Transport::usb) {
    const core::ListedDevice device{.udid = setup_udid, .transport = transport};
    return test_support::drive(io, clock, wifi_setup(std::chrono::seconds(60), context, connector, device));
  }

  std::filesystem::path record_path() const { return folder / "wifi" / (std::string(setup_udid) + ".plist"); }

  test_support::TempFolder folder;
  boost::asio::io_context io;
  test_support::VirtualClock clock;
  phone_sim::UsbmuxdSim usbmuxd{io.get_executor()};
  phone_sim::LockdownSim lockdown{usbmuxd, 1, setup_udid};
  std::shared_ptr<phone_sim::RemotePairingPhone> phone = phone_sim::builtin_remote_pairing_phone();
  std::shared_ptr<MemoryKeyStore> keys = std::make_shared<MemoryKeyStore>();
  WifiContext context = WifiContext::make(folder / "wifi", keys);
  usb::UsbConnector connector{tethrix::UsbmuxdAddr(tethrix::UsbmuxdUnixSocket{(folder / "usbmuxd").string()}),
                              Timeouts{}, clock};
};

}  // namespace device::wifi::test
