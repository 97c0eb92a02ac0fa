// Time per layout read of the USB session over the real protocols against
// the in-process simulated phone (usbmuxd, lockdown with TLS, SpringBoard,
// the installation proxy with 140 apps): a new session, the lock state, the
// icon state, the metrics and the apps. The same exchanges by
// libimobiledevice in the same run give the reference figure.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <libimobiledevice/installation_proxy.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/property_list_service.h>
#include <plist/plist.h>

#include "bench/usb_bench_session.h"
#include "tests/support/drive.h"
#include "tests/sim/home_screen_sim.h"
#include "tests/sim/lockdown_sim.h"
#include "tests/sim/usbmuxd_sim.h"

namespace {

namespace asio = boost::asio;
// This one device id is given to the simulated mux, its pair record, the simulated lockdown and
// both clients. If they differed, the clients would ask for a phone that the simulator does not
// offer.
constexpr const char* udid = "00008030-001A2B3C4D5E6F70";
constexpr const char* host_id = "0C5E2A8B-7F11-4D3A-9E21-1234567890AB";
constexpr const char* system_buid = "5F1A9C3E-2B7D-4E60-8A11-C0FFEE000001";
// Both benchmarks count a read as good only when the browse returns exactly this many apps, so the
// number ties home_with_apps to the two checks.
constexpr std::size_t app_count = 140;
constexpr std::size_t per_page = 24;

// Tops the built-in Home Screen up to app_count apps and puts the added ones on new pages after
// the existing lists. If the built-in set had 20 apps, 120 would be added, which is five full
// pages of 24 and no partial one.
phone_sim::HomeScreenSetup home_with_apps() {
  phone_sim::HomeScreenSetup setup = phone_sim::builtin_home_screen();
  plist::Array lists = *setup.home.icon_state.as_array();
  plist::Array page;
  // Counting starts at the number of built-in apps, so the total ends at app_count rather than
  // app_count more.
  for (std::size_t i = setup.home.installed_apps.size(); i < app_count; ++i) {
    const std::string id = "com.example.app" + std::to_string(i);
    setup.home.installed_apps.push_back(core::InstalledApp{.bundle_id = id,
                                                           .name = "App " + std::to_string(i),
                                                           .kind = core::AppKind::user(),
                                                           .hidden = false,
                                                           .placeholder = false});
    plist::Dictionary entry;
    entry.set("bundleIdentifier", plist::Value(id));
    entry.set("displayIdentifier", plist::Value(id));
    page.push_back(plist::Value(std::move(entry)));
    // The exchange hands over the full page and leaves an empty one for the next app.
    if (page.size() == per_page) lists.push_back(plist::Value(std::exchange(page, {})));
  }
  // The last page may hold fewer than per_page entries; an empty one is not added.
  if (!page.empty()) lists.push_back(plist::Value(std::move(page)));
  setup.home.icon_state = plist::Value(std::move(lists));
  return setup;
}

// The simulated phone on a thread of its own, for the whole run.
struct Phone {
  // The process id in the folder name keeps two runs at the same time from sharing a socket.
  Phone() : folder(std::filesystem::temp_directory_path() / ("usb-session-bench-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(folder);
    // The folder has to exist before the socket is bound inside it.
    usbmuxd.listen_unix(folder / "usbmuxd");
    usbmuxd.add_device({.device_id = 1, .udid = udid});
    usbmuxd.set_pair_record(udid, lockdown.make_trusted_record(host_id, system_buid));
    usbmuxd.set_buid(system_buid);
    // The thread starts last, so the setup above runs while nothing else touches the simulators.
    thread = std::thread([this] { io.run(); });
  }
  // The thread must have ended before the members go: the simulators use io, and destroying a
  // joinable std::thread ends the program. Stopping io makes run() return even though the
  // simulators may still have operations waiting.
  ~Phone() {
    work.reset();
    io.stop();
    thread.join();
    std::filesystem::remove_all(folder);
  }
  std::filesystem::path socket() const { return folder / "usbmuxd"; }

  // Members are built in this order and destroyed in reverse. The simulators take io's executor,
  // and lockdown and home each take the simulator before them, so moving a member up can hand out
  // something not yet built.
  std::filesystem::path folder;
  asio::io_context io;
  // Without this guard run() would return as soon as the context had no work left, and the phone
  // would stop answering.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  phone_sim::UsbmuxdSim usbmuxd{io.get_executor()};
  phone_sim::LockdownSim lockdown{usbmuxd, 1, udid};
  phone_sim::HomeScreenSim home{lockdown, home_with_apps()};
  std::thread thread;
};

// Built on the first call and then shared by both benchmarks, so they read from the same
// simulator.
Phone& phone() {
  static Phone instance;
  return instance;
}

// Opens a session, makes the four reads one after another and checks them together at the end. The
// session is local to the coroutine, so closing it falls within the measured time too.
asio::awaitable<bool> read_layout(std::string socket) {
  std::string id = udid;
  std::unique_ptr<device::usb::UsbSession> opened =
      co_await bench_support::open_usb_session(std::move(socket), std::move(id));
  if (!opened) co_return false;
  device::usb::UsbSession& session = *opened;
  auto lock = co_await session.lock_state();
  auto state = co_await session.icon_state();
  auto metrics = co_await session.icon_metrics();
  auto apps = co_await session.installed_apps();
  co_return lock && state && metrics && apps && apps->size() == app_count;
}

// phone() is called ahead of the loop, which keeps starting the simulator out of the timing. The
// client has a context of its own, driven by this thread while the phone runs on another.
void UsbSessionLayoutRead(benchmark::State& state) {
  const std::string socket = phone().socket().string();
  asio::io_context io;
  for (auto _ : state) {
    if (!test_support::run_until_done(io, read_layout(socket))) {
      state.SkipWithError("the read failed");
      return;
    }
  }
}
BENCHMARK(UsbSessionLayoutRead)->Unit(benchmark::kMillisecond);

// The caller owns the returned dictionary. The strings set into it belong to it and are freed with
// it; a null format_version leaves that key out.
plist_t request(const char* command, const char* format_version) {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "command", plist_new_string(command));
  if (format_version) plist_dict_set_item(dict, "formatVersion", plist_new_string(format_version));
  return dict;
}

// Takes ownership of message and frees it whether or not the send worked. The reply is received
// only after a successful send, and is freed without being looked at.
bool exchange(property_list_service_client_t client, plist_t message) {
  const bool sent = property_list_service_send_binary_plist(client, message) == PROPERTY_LIST_SERVICE_E_SUCCESS;
  plist_free(message);
  plist_t reply = nullptr;
  const bool read = sent && property_list_service_receive_plist(client, &reply) == PROPERTY_LIST_SERVICE_E_SUCCESS;
  if (reply) plist_free(reply);
  return read;
}

// After the device is opened, a failure does not return early: ok turns false, the remaining
// exchanges are skipped by short-circuiting, and control still reaches the frees below. The
// handles start as null so that those frees can tell what was opened.
bool imd_read_layout() {
  idevice_t device = nullptr;
  if (idevice_new_with_options(&device, udid, IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS) return false;
  lockdownd_client_t lockdown = nullptr;
  bool ok = lockdownd_client_new_with_handshake(device, &lockdown, "bench") == LOCKDOWN_E_SUCCESS;
  plist_t value = nullptr;
  ok = ok && lockdownd_get_value(lockdown, nullptr, "PasswordProtected", &value) == LOCKDOWN_E_SUCCESS;
  if (value) plist_free(value);
  lockdownd_service_descriptor_t service = nullptr;
  ok = ok && lockdownd_start_service(lockdown, "com.apple.springboardservices", &service) == LOCKDOWN_E_SUCCESS;
  property_list_service_client_t springboard = nullptr;
  ok = ok && property_list_service_client_new(device, service, &springboard) == PROPERTY_LIST_SERVICE_E_SUCCESS;
  // The request is built only while ok holds, so there is never an unsent dictionary to free here.
  ok = ok && exchange(springboard, request("getIconState", "2"));
  ok = ok && exchange(springboard, request("getHomeScreenIconMetrics", nullptr));
  if (springboard) property_list_service_client_free(springboard);
  if (service) lockdownd_service_descriptor_free(service);
  instproxy_client_t proxy = nullptr;
  ok = ok && instproxy_client_start_service(device, &proxy, "bench") == INSTPROXY_E_SUCCESS;
  plist_t options = instproxy_client_options_new();
  // The null pointer ends the variable argument list and must stay last.
  instproxy_client_options_add(options, "ApplicationType", "Any", nullptr);
  // The same options as the session's: placeholders and the seven attributes.
  plist_dict_set_item(options, "ShowPlaceholders", plist_new_bool(1));
  plist_t attributes = plist_new_array();
  for (const char* name : {"CFBundleIdentifier", "CFBundleDisplayName", "CFBundleName", "ApplicationType", "SBAppTags",
                           "IsPlaceholder", "IsDemotedApp"}) {
    plist_array_append_item(attributes, plist_new_string(name));
  }
  // The array now belongs to options and is freed with it, so it has no free of its own.
  plist_dict_set_item(options, "ReturnAttributes", attributes);
  plist_t apps = nullptr;
  ok = ok && instproxy_browse(proxy, options, &apps) == INSTPROXY_E_SUCCESS;
  ok = ok && apps && plist_array_get_size(apps) == app_count;
  if (apps) plist_free(apps);
  instproxy_client_options_free(options);
  if (proxy) instproxy_client_free(proxy);
  if (lockdown) lockdownd_client_free(lockdown);
  idevice_free(device);
  return ok;
}

void LibimobiledeviceLayoutRead(benchmark::State& state) {
  const std::string address = "UNIX:" + phone().socket().string();
  // The variable has to be set before the first device lookup, because the library's usbmuxd
  // client reads it to find the socket. The UNIX: prefix marks the rest as a socket path.
  setenv("USBMUXD_SOCKET_ADDRESS", address.c_str(), 1);
  for (auto _ : state) {
    if (!imd_read_layout()) {
      state.SkipWithError("the read failed");
      return;
    }
  }
}
BENCHMARK(LibimobiledeviceLayoutRead)->Unit(benchmark::kMillisecond);

}  // namespace
