// Reading a 400-item icon state over the simulated Wi-Fi against the same
// read over the simulated USB, in the same run, with connecting and the
// transfer timed apart. Wi-Fi connecting is the TCP connection to the
// pairing port, pair-verify, the tunnel request, the TLS-PSK tunnel, the
// user-space TCP stack and the service list (the browse is left out: it
// waits on the network, not on us); USB connecting is the pair record and
// the lockdown TLS session. The transfer is getIconState on a connected
// session, the SpringBoard connection kept. Goal: Wi-Fi within 3 times USB.
//
// The phone's Wi-Fi side ends in a TUN device, so this needs root; it runs
// in a network namespace of its own.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "bench/usb_bench_session.h"
#include "device/wifi/connect.h"
#include "tests/sim/home_screen_sim.h"
#include "tests/sim/lockdown_sim.h"
#include "tests/sim/pair_setup_sim_crypto.h"
#include "tests/sim/remote_pairing_sim.h"
#include "tests/sim/usbmuxd_sim.h"
#include "tests/sim/wifi_phone.h"

namespace {

namespace asio = boost::asio;
constexpr const char* udid = "00008110-000A1B2C3D4E5F60";
constexpr const char* host_id = "0C5E2A8B-7F11-4D3A-9E21-1234567890AB";
constexpr const char* system_buid = "5F1A9C3E-2B7D-4E60-8A11-C0FFEE000001";
constexpr const char* wifi_host = "8D1F5C3A-2B4E-4A60-9C11-00000000BE7C";
constexpr std::size_t item_count = 400;
constexpr std::size_t per_page = 24;

phone_sim::HomeScreenSetup home_with_items() {
  phone_sim::HomeScreenSetup setup = phone_sim::builtin_home_screen();
  plist::Array lists = *setup.home.icon_state.as_array();
  plist::Array page;
  for (std::size_t i = 0; i < item_count; ++i) {
    const std::string id = "com.example.app" + std::to_string(i);
    setup.home.installed_apps.push_back(core::InstalledApp{
        .bundle_id = id, .name = "App " + std::to_string(i), .kind = core::AppKind::user(), .hidden = false,
        .placeholder = false});
    plist::Dictionary entry;
    entry.set("bundleIdentifier", plist::Value(id));
    entry.set("displayIdentifier", plist::Value(id));
    entry.set("displayName", plist::Value("App " + std::to_string(i)));
    page.push_back(plist::Value(std::move(entry)));
    if (page.size() == per_page) lists.push_back(plist::Value(std::exchange(page, {})));
  }
  if (!page.empty()) lists.push_back(plist::Value(std::move(page)));
  setup.home.icon_state = plist::Value(std::move(lists));
  return setup;
}

std::string skip_reason() {
  if (geteuid() != 0) return "needs root for a network namespace and the phone's TUN device";
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
  return {};
}

// The simulated phone, on the cable and on Wi-Fi, on a thread of its own for
// the whole run; made after the process moved into its own namespace.
struct Phone {
  Phone() : folder(std::filesystem::temp_directory_path() / ("wifi-read-bench-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(folder);
    usbmuxd.listen_unix(folder / "usbmuxd");
    usbmuxd.add_device({.device_id = 1, .udid = udid});
    usbmuxd.set_pair_record(udid, lockdown.make_trusted_record(host_id, system_buid));
    usbmuxd.set_buid(system_buid);
    identity->identifier = "BENCH-PHONE";
    identity->hosts[wifi_host] = phone_sim::sim_ed25519(host_seed).public_key;
    wifi = std::make_unique<phone_sim::WifiPhoneSim>(
        io.get_executor(), phone_sim::WifiPhoneSetup{.udid = udid,
                                                     .pairing = identity,
                                                     .lockdown = &lockdown,
                                                     .index = 1,
                                                     .hooks = {},
                                                     .advertise = false,
                                                     .log = {}});
    thread = std::thread([this] { io.run(); });
  }
  ~Phone() {
    work.reset();
    io.stop();
    thread.join();
    std::filesystem::remove_all(folder);
  }

  device::wifi::WifiPairing pairing() const {
    device::wifi::WifiPairing p;
    p.udid = udid;
    p.rsd_host_uuid = wifi_host;
    p.host_identifier = wifi_host;
    p.phone_identifier = identity->identifier;
    const phone_sim::Bytes phone_key = phone_sim::sim_ed25519(identity->seed).public_key;
    std::copy(phone_key.begin(), phone_key.end(), p.phone_public_key.begin());
    p.private_key = *tethrix::Ed25519KeyPair::from_seed(host_seed);
    return p;
  }

  std::filesystem::path folder;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  phone_sim::UsbmuxdSim usbmuxd{io.get_executor()};
  phone_sim::LockdownSim lockdown{usbmuxd, 1, udid};
  phone_sim::HomeScreenSim home{lockdown, home_with_items()};
  std::shared_ptr<phone_sim::RemotePairingPhone> identity = phone_sim::builtin_remote_pairing_phone();
  phone_sim::Bytes host_seed = phone_sim::Bytes(32, 0x42);
  std::unique_ptr<phone_sim::WifiPhoneSim> wifi;
  std::thread thread;
};

Phone* phone(benchmark::State& state) {
  static const std::string skip = skip_reason();
  if (!skip.empty()) {
    state.SkipWithError(skip.c_str());
    return nullptr;
  }
  static Phone instance;
  return &instance;
}

// Runs `op` to its end; the tunnel stack's callbacks come from its own
// thread, so the context waits for them rather than running dry.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> op) {
  std::optional<T> result;
  asio::co_spawn(io, std::move(op), [&](std::exception_ptr failure, T value) {
    if (failure) std::rethrow_exception(failure);
    result = std::move(value);
  });
  auto guard = asio::make_work_guard(io);
  io.restart();
  while (!result) io.run_one();
  return std::move(*result);
}

asio::awaitable<std::unique_ptr<core::Session>> usb_connect(std::string socket) {
  std::string id = udid;
  co_return co_await bench_support::open_usb_session(std::move(socket), std::move(id));
}

asio::awaitable<std::unique_ptr<core::Session>> wifi_connect(Phone& p) {
  const asio::ip::tcp::endpoint address(asio::ip::make_address("127.0.0.1"), p.wifi->pairing_port());
  device::wifi::WifiContext context;
  context.host_label = "Plinkora bench";
  device::wifi::PhaseList phases;
  std::vector<asio::ip::tcp::endpoint> addresses{address};
  device::wifi::WifiConnectEnv env;
  auto session = co_await device::wifi::connect_over_wifi(std::move(addresses), context, p.pairing(), phases, env);
  if (!session) co_return nullptr;
  co_return std::unique_ptr<core::Session>(std::move(*session));
}

asio::awaitable<bool> read_icon_state(core::Session& session) {
  auto state = co_await session.icon_state();
  co_return state && state->as_array() && state->as_array()->size() > item_count / per_page;
}

template <class Connect>
void connecting(benchmark::State& state, Connect connect) {
  Phone* p = phone(state);
  if (!p) return;
  asio::io_context io;
  for (auto _ : state) {
    if (!run(io, connect(*p))) {
      state.SkipWithError("connecting failed");
      return;
    }
  }
}

template <class Connect>
void transfer(benchmark::State& state, Connect connect) {
  Phone* p = phone(state);
  if (!p) return;
  asio::io_context io;
  std::unique_ptr<core::Session> session = run(io, connect(*p));
  if (!session) {
    state.SkipWithError("connecting failed");
    return;
  }
  for (auto _ : state) {
    if (!run(io, read_icon_state(*session))) {
      state.SkipWithError("the read failed");
      return;
    }
  }
}

auto usb = [](Phone& p) { return usb_connect((p.folder / "usbmuxd").string()); };
auto over_wifi = [](Phone& p) { return wifi_connect(p); };

void UsbConnect(benchmark::State& state) { connecting(state, usb); }
void WifiConnect(benchmark::State& state) { connecting(state, over_wifi); }
void UsbIconState400(benchmark::State& state) { transfer(state, usb); }
void WifiIconState400(benchmark::State& state) { transfer(state, over_wifi); }
BENCHMARK(UsbConnect)->Unit(benchmark::kMillisecond);
BENCHMARK(WifiConnect)->Unit(benchmark::kMillisecond);
BENCHMARK(UsbIconState400)->Unit(benchmark::kMillisecond);
BENCHMARK(WifiIconState400)->Unit(benchmark::kMillisecond);

}  // namespace
