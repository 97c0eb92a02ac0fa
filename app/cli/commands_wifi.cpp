// The wifi setup command: sets the phone on the cable up for Wi-Fi, once.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "app/cli/dispatch_internal.h"
#include "app/cli/wifi_texts.h"
#include "app/devices.h"
#include "app/output.h"
#include "base/result.h"
#include "device/wifi/dnssd/calls.h"
#include "device/wifi/key_store.h"

namespace app {
namespace {

// The person may have to answer on the phone; pairing waits this long.
constexpr core::Duration wifi_pairing_limit = std::chrono::seconds(60);

// The phone on the cable: the one --device names, or the only one.
AppTask<core::ListedDevice> select_usb_device(AppContext context, std::optional<std::string> requested) {
  // The context is not needed after the listing, so it is moved in.
  CO_TRY(std::vector<core::ListedDevice> devices, co_await connected_devices(std::move(context)));
  std::vector<core::ListedDevice> on_cable;
  for (core::ListedDevice& device : devices) {
    // This filter comes before the udid test, so a phone named with --device but listed only over
    // another transport ends in the "no USB device" error.
    if (device.transport != core::Transport::usb) continue;
    if (!requested || device.udid == *requested) on_cable.push_back(std::move(device));
  }
  if (on_cable.empty()) co_return std::unexpected(app_error_no_usb_device());
  // With two phones on the cable and no --device, both are in the list and the error below names
  // their udids. With --device naming one of them, the list has one entry and that phone is
  // returned.
  if (on_cable.size() == 1) co_return std::move(on_cable.front());
  std::vector<std::string> udids;
  for (const core::ListedDevice& device : on_cable) udids.push_back(device.udid);
  co_return std::unexpected(AppError::bad_request(
      fmt::format("Several devices are connected. Choose one with --device <udid>: {}.", fmt::join(udids, ", "))));
}

}  // namespace

boost::asio::awaitable<CommandResult> run_wifi_setup(AppContext context, CommandOptions options) {
  // With JSON, standard output must hold one document and nothing else. A demo run is refused just
  // below, so it should not first announce a setup.
  if (!options.json && !options.demo) {
    write_stdout("Setting up Wi-Fi for the iPhone on the USB cable. Keep it unlocked.\n");
    write_stdout(fmt::format("It already trusts this computer, so it should not ask anything. It will start accepting "
                             "this computer's Wi-Fi key, which is kept in {}.\n",
                             device::wifi::key_store_name()));
  }
  if (options.demo) co_return std::unexpected(app_error_wifi_setup_demo());
  // The context is passed on as a copy, because the checks and the pairing below still use it.
  CO_TRY(core::ListedDevice device, co_await select_usb_device(context, options.device));
  // Needs the udid, so it can only come after the phone is chosen. It stops setup from talking to
  // a phone that a write is still using.
  if (write_in_progress(context, device.udid)) co_return std::unexpected(app_error_busy());
  // A key store that cannot keep the key would fail only after the phone
  // paired, leaving it a key nothing uses: ask it before the phone.
  if (const DeviceSource::WifiRecords* wifi = context.source().wifi_records()) {
    if (auto usable = wifi->context.key_store->check_usable(); !usable)
      co_return std::unexpected(app_error_key_store(usable.error()));
  }

  auto outcome = co_await context.source().setup_wifi(device, wifi_pairing_limit);
  if (!outcome) {
    const device::DeviceError& error = outcome.error();
    // A refusal by the phone's service gets its own message, built from the detail of the error.
    // Other kinds go through the general translation.
    if (error.kind() == device::DeviceError::Kind::service_refused) {
      co_return std::unexpected(app_error_wifi_setup_refused(error.detail()));
    }
    co_return std::unexpected(app_error_from_device_error(error));
  }
  // An empty string stands for "no warning", and both output forms below test for that. The
  // warning does not depend on whether the phone was already set up, so a run that changed nothing
  // can still print it.
  const std::string warning = outcome->old_key ? std::string(wifi_old_key_warning) : std::string();
  if (options.json) {
    nlohmann::ordered_json view = nlohmann::ordered_json::object();
    view["udid"] = outcome->udid;
    view["name"] = outcome->name;
    // Being set up already is a success: it is told apart by this field, not by the exit status.
    view["already"] = outcome->already;
    if (!warning.empty()) view["old_key_warning"] = warning;
    print_json_pretty(view);
    co_return exit_status(ExitCode::done);
  }
  // The advice on networks and changes is given only after a new setup; a repeated run gets the
  // single line.
  if (outcome->already) {
    write_stdout(fmt::format("{} is already set up for Wi-Fi. Nothing changed.\n", outcome->name));
  } else {
    write_stdout(fmt::format("Done: {} can now be read over Wi-Fi.\n", outcome->name));
    write_stdout(
        "Keep it on the same network as this computer; `plinkora devices` then lists it over Wi-Fi when the cable "
        "is out.\n");
    write_stdout(
        "Changes are written over the cable. Writing them over Wi-Fi is new and off; `plinkora wifi changes on` "
        "allows it.\n");
    write_stdout(fmt::format("{}\n", device::wifi::dnssd::discovery_setup_note()));
  }
  if (!warning.empty()) write_stdout(fmt::format("\nImportant: {}\n", warning));
  co_return exit_status(ExitCode::done);
}

}  // namespace app
