// sim-usbmuxd: the simulated usbmuxd daemon as a program, for black-box
// clients such as idevice_id.
//
//   sim-usbmuxd (--socket PATH | --tcp) [--device UDID]... [--binary]
//               [--lockdown [--tls12]]
//
// Prints one line once it listens ("listening unix PATH" or
// "listening tcp 127.0.0.1 PORT") and runs until SIGINT or SIGTERM. Each
// --device adds a phone on the USB cable, numbered from 1. --lockdown gives
// every phone a lockdown service and a pairing record that it trusts, handed
// out by ReadPairRecord, and a SpringBoard and installation proxy holding a
// small Home Screen; --tls12 caps its TLS sessions at TLS 1.2. After
// the first line, each lockdown request and TLS session is printed as it
// happens ("request NAME", "tls VERSION", "tls failed: WHY").
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "tests/sim/home_screen_sim.h"
#include "tests/sim/lockdown_sim.h"
#include "tests/sim/usbmuxd_sim.h"

namespace {

// The host of the records that --lockdown hands out, and usbmuxd's BUID.
constexpr const char* host_id = "5A1B2C3D-0000-4000-8000-00000000CAFE";
constexpr const char* system_buid = "5F1A9C3E-2B7D-4E60-8A11-C0FFEE000001";

int usage() {
  std::fprintf(stderr, "usage: sim-usbmuxd (--socket PATH | --tcp) [--device UDID]... [--binary] [--lockdown [--tls12]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string socket_path;
  bool tcp = false;
  bool binary = false;
  bool lockdown = false;
  bool tls12 = false;
  std::vector<std::string> udids;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--socket" && i + 1 < argc) {
      socket_path = argv[++i];
    } else if (arg == "--tcp") {
      tcp = true;
    } else if (arg == "--device" && i + 1 < argc) {
      udids.emplace_back(argv[++i]);
    } else if (arg == "--binary") {
      binary = true;
    } else if (arg == "--lockdown") {
      lockdown = true;
    } else if (arg == "--tls12") {
      tls12 = true;
    } else {
      return usage();
    }
  }
  if (socket_path.empty() == !tcp) return usage();
  try {
    boost::asio::io_context io;
    phone_sim::UsbmuxdSim sim(io.get_executor());
    std::uint32_t next_id = 1;
    std::vector<std::unique_ptr<phone_sim::LockdownSim>> phones;
    std::vector<std::unique_ptr<phone_sim::HomeScreenSim>> home_screens;
    for (auto& udid : udids) {
      const std::uint32_t id = next_id++;
      sim.add_device({.device_id = id, .udid = udid});
      if (!lockdown) continue;
      auto phone = std::make_unique<phone_sim::LockdownSim>(sim, id, udid);
      if (tls12) phone->set_tls_max_version(phone_sim::TlsVersion::tls12);
      phone->set_log([](const std::string& event) {
        std::printf("%s\n", event.c_str());
        std::fflush(stdout);
      });
      sim.set_pair_record(udid, phone->make_trusted_record(host_id, system_buid));
      home_screens.push_back(std::make_unique<phone_sim::HomeScreenSim>(*phone, phone_sim::builtin_home_screen()));
      phones.push_back(std::move(phone));
    }
    if (binary) sim.set_encoding(phone_sim::Encoding::binary);
    if (tcp) {
      const auto port = sim.listen_tcp();
      std::printf("listening tcp 127.0.0.1 %u\n", static_cast<unsigned>(port));
    } else {
      sim.listen_unix(socket_path);
      std::printf("listening unix %s\n", socket_path.c_str());
    }
    std::fflush(stdout);
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) {
      sim.stop();
      io.stop();
    });
    io.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sim-usbmuxd: %s\n", e.what());
    return 1;
  }
  return 0;
}
