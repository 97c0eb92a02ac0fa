// sim-usbmuxd: the simulated usbmuxd daemon as a program, for black-box
// clients such as idevice_id.
//
//   sim-usbmuxd (--socket PATH | --tcp) [--device UDID]... [--binary]
//
// Prints one line once it listens ("listening unix PATH" or
// "listening tcp 127.0.0.1 PORT") and runs until SIGINT or SIGTERM. Each
// --device adds a phone on the USB cable, numbered from 1.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "tests/sim/usbmuxd_sim.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: sim-usbmuxd (--socket PATH | --tcp) [--device UDID]... [--binary]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string socket_path;
  bool tcp = false;
  bool binary = false;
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
    } else {
      return usage();
    }
  }
  if (socket_path.empty() == !tcp) return usage();
  try {
    boost::asio::io_context io;
    phone_sim::UsbmuxdSim sim(io.get_executor());
    std::uint32_t next_id = 1;
    for (auto& udid : udids) sim.add_device({.device_id = next_id++, .udid = udid});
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
