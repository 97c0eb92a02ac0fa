// The wifi status command: the phones set up for Wi-Fi on this computer, whether
// each answers on the network now, and whether changes over Wi-Fi are on.

#include <algorithm>
#include <chrono>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/cli/dispatch_internal.h"
#include "app/cli/wifi_status.h"
#include "app/cli/wifi_texts.h"
#include "app/output.h"
#include "app/wifi_changes.h"

namespace app {
namespace {

constexpr std::chrono::seconds status_browse{3};

struct EntryOf {
  const std::set<std::string>& found;
  const std::filesystem::path& data_folder;

  WifiStatusEntry operator()(const device::wifi::WifiPairing& pairing) const {
    return WifiStatusEntry{.udid = pairing.udid,
                           .name = pairing.device_name,
                           .created_at = pairing.created,
                           .on_network = found.contains(pairing.udid),
                           .setup_needed = std::nullopt,
                           .changes_over_wifi = wifi_changes_on(data_folder, pairing.udid),
                           .old_key = false};
  }
  WifiStatusEntry operator()(const device::wifi::UnusableWifiRecord& record) const {
    return WifiStatusEntry{.udid = record.udid,
                           .name = record.device_name,
                           .created_at = record.created,
                           .on_network = false,
                           .setup_needed = record.reason,
                           .changes_over_wifi = wifi_changes_on(data_folder, record.udid),
                           .old_key = record.old_key};
  }
};

bool any_usable(const std::vector<device::wifi::WifiRecordEntry>& records) {
  for (const device::wifi::WifiRecordEntry& entry : records)
    if (std::holds_alternative<device::wifi::WifiPairing>(entry)) return true;
  return false;
}

}  // namespace

std::vector<WifiStatusEntry> wifi_status_entries(const std::vector<device::wifi::WifiRecordEntry>& records,
                                                 const std::set<std::string>& found,
                                                 const std::filesystem::path& data_folder,
                                                 const std::vector<device::wifi::KeyUnreadableRecord>& unreadable) {
  std::vector<WifiStatusEntry> entries;
  const EntryOf entry_of{found, data_folder};
  for (const device::wifi::WifiRecordEntry& record : records) entries.push_back(std::visit(entry_of, record));
  for (const device::wifi::KeyUnreadableRecord& record : unreadable)
    entries.push_back(WifiStatusEntry{.udid = record.udid,
                                      .name = record.device_name,
                                      .created_at = record.created,
                                      .on_network = false,
                                      .setup_needed = std::nullopt,
                                      .changes_over_wifi = wifi_changes_on(data_folder, record.udid),
                                      .old_key = false,
                                      .key_unreadable = device::wifi::key_unreadable_message(record)});
  std::sort(entries.begin(), entries.end(),
            [](const WifiStatusEntry& a, const WifiStatusEntry& b) { return a.udid < b.udid; });
  return entries;
}

std::string wifi_status_text(const std::vector<WifiStatusEntry>& entries) {
  if (entries.empty()) {
    return "No phone is set up for Wi-Fi on this computer. Plug it in with a USB cable, unlock it, and run "
           "`plinkora wifi setup`.\n";
  }
  std::string text;
  for (const WifiStatusEntry& entry : entries) {
    const std::string label = entry.name.value_or("iPhone or iPad");
    if (entry.key_unreadable) {
      text += fmt::format("{}: set up, but not looked for on the network: {}\n", label, *entry.key_unreadable);
    } else if (entry.setup_needed) {
      text += fmt::format(
          "{}: Wi-Fi needs to be set up again ({}). Plug it in, unlock it, and run `plinkora wifi setup`.\n", label,
          *entry.setup_needed);
    } else {
      text += fmt::format("{}: {}\n", label,
                          entry.on_network ? "on this network now"
                                           : "not seen on this network (check it is on the same Wi-Fi and unlock it; "
                                             "if it was erased or reset, run `plinkora wifi setup` with the cable)");
    }
    text += fmt::format("    changes over Wi-Fi: {}\n",
                        entry.changes_over_wifi
                            ? "on (new; the cable is the tested route)"
                            : "off (reading works over Wi-Fi; changes need the cable, or `plinkora wifi changes on`)");
    if (entry.old_key) text += fmt::format("    Important: {}\n", wifi_old_key_warning);
    text += fmt::format("    UDID {}, set up {}\n", entry.udid, entry.created_at);
  }
  return text;
}

nlohmann::ordered_json wifi_status_json(const std::vector<WifiStatusEntry>& entries) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const WifiStatusEntry& entry : entries) {
    nlohmann::ordered_json view = nlohmann::ordered_json::object();
    view["udid"] = entry.udid;
    view["name"] = entry.name ? nlohmann::ordered_json(*entry.name) : nlohmann::ordered_json(nullptr);
    view["created_at"] = entry.created_at;
    view["on_network"] = entry.on_network;
    if (entry.setup_needed) view["setup_needed"] = *entry.setup_needed;
    view["changes_over_wifi"] = entry.changes_over_wifi;
    if (entry.old_key) view["old_key_warning"] = wifi_old_key_warning;
    if (entry.key_unreadable) view["warnings"] = nlohmann::ordered_json::array({*entry.key_unreadable});
    list.push_back(std::move(view));
  }
  return list;
}

boost::asio::awaitable<CommandResult> run_wifi_status(AppContext context, CommandOptions options) {
  const DeviceSource::WifiRecords* wifi = context.demo() ? nullptr : context.source().wifi_records();
  device::wifi::WifiRecordListing listing;
  if (wifi) listing = device::wifi::list_wifi_record_entries(wifi->context);
  const std::vector<device::wifi::WifiRecordEntry>& records = listing.entries;
  std::set<std::string> found;
  if (wifi && any_usable(records)) {
    // A browse that cannot run (no DNS-SD daemon) finds nobody: the records
    // are still worth showing, each as not seen.
    const core::Duration allowed = status_browse;
    auto answered = co_await wifi->discover(allowed);
    if (answered) found.insert(answered->begin(), answered->end());
  }
  const std::vector<WifiStatusEntry> entries =
      wifi_status_entries(records, found, context.data_folder(), listing.key_unreadable);
  if (options.json)
    print_json_pretty(wifi_status_json(entries));
  else
    write_stdout(wifi_status_text(entries));
  co_return exit_status(ExitCode::done);
}

}  // namespace app
