#pragma once
// A phone on the simulated usbmuxd with lockdown, SpringBoard, the
// installation proxy and the probe's extra answers; Wi-Fi records and a
// scripted network; and the probe's host built on them. Steps are measured
// on a virtual clock, so every line reads "0 ms".

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "device/probe/run.h"
#include "tests/device/wifi/dnssd_fixture.h"
#include "tests/sim/home_screen_sim.h"
#include "tests/sim/lockdown_sim.h"
#include "tests/sim/probe_answers_sim.h"
#include "tests/sim/usbmuxd_sim.h"
#include "tests/support/drive.h"
#include "tests/support/temp_folder.h"
#include "tests/support/virtual_clock.h"

namespace device::probe {

inline constexpr const char* usb_udid = "00008030-001A2B3C4D5E6F70";
inline constexpr std::uint32_t usb_device_id = 3;

class ProbeFixture : public wifi::DnssdFixture {
protected:
  ProbeFixture() {
    usbmuxd.listen_unix(sim_folder / "usbmuxd");
    phone_sim::answer_probe_requests(phone, home);
    std::filesystem::create_directories(out_folder());
  }

  void plug_in(std::string connection_type = "USB") {
    usbmuxd.add_device({.device_id = usb_device_id, .udid = usb_udid, .connection_type = std::move(connection_type)});
  }
  void trust() { usbmuxd.set_pair_record(usb_udid, phone.make_trusted_record(host_id, system_buid)); }

  usb::UsbConnector connector() {
    return usb::UsbConnector(tethrix::UsbmuxdAddr(tethrix::UsbmuxdUnixSocket{(sim_folder / "usbmuxd").string()}),
                             Timeouts{}, clock);
  }
  ProbeHost host(bool with_wifi = true) {
    ProbeHost h{.usb = connector(), .wifi = std::nullopt, .bonjour = std::nullopt, .wifi_link = nullptr};
    if (with_wifi) {
      h.wifi = context_;
      h.bonjour = bonjour();
    }
    return h;
  }
  std::filesystem::path out_folder() const { return sim_folder / "out"; }

  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return test_support::run_until_done(io_, std::move(op));
  }
  void run_void(boost::asio::awaitable<void> op) { (void)run(test_support::as_value(std::move(op))); }

  // The names of the files in the output folder, sorted.
  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(out_folder()))
      out.insert(entry.path().filename().string());
    return out;
  }
  std::string file(const std::string& name) const { return test_support::read_file(out_folder() / name); }

  // The lines from the first whose text starts with `from`.
  std::vector<std::string> lines_from(const std::string& from) const {
    auto start = std::find_if(report.lines.begin(), report.lines.end(),
                              [&](const std::string& l) { return l.starts_with(from); });
    return {start, report.lines.end()};
  }

  static constexpr const char* host_id = "0C5E2A8B-7F11-4D3A-9E21-1234567890AB";
  static constexpr const char* system_buid = "5F1A9C3E-2B7D-4E60-8A11-C0FFEE000001";

  test_support::TempFolder sim_folder;
  test_support::VirtualClock clock;
  phone_sim::UsbmuxdSim usbmuxd{io_.get_executor()};
  phone_sim::LockdownSim phone{usbmuxd, usb_device_id, usb_udid};
  phone_sim::HomeScreenSim home{phone, phone_sim::builtin_home_screen()};
  ProbeReport report;
};

}  // namespace device::probe
