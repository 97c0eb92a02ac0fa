/*
 * Builds the list of phones set up for Wi-Fi by joining three sources: the stored records, the
 * udids that answer a short network browse, and the per-phone setting in the data folder. The
 * coroutine reads the records first and browses only if one of them is usable, then hands both to
 * a plain function that makes the entries and sorts them. Failure to browse is not reported to the
 * caller; it only leaves the phones marked as not seen.
 */
#include "app/wifi_status.h"

#include <algorithm>
#include <chrono>
#include <variant>

#include "app/wifi_changes.h"

namespace app {
namespace {

// Long enough for a phone on the same network to answer its browse.
constexpr std::chrono::seconds status_browse{3};

// Visitor with one overload per record alternative, so std::visit fails to compile if a new
// alternative fits neither. It holds references only, so the set and the path must outlive it.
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
  // An unusable record is never looked up in `found`: it shows as off the network even if its udid
  // answered, and carries the reason in `setup_needed`.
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
  // These phones are set up, so `setup_needed` stays empty and the message goes in
  // `key_unreadable` instead.
  for (const device::wifi::KeyUnreadableRecord& record : unreadable)
    entries.push_back(WifiStatusEntry{.udid = record.udid,
                                      .name = record.device_name,
                                      .created_at = record.created,
                                      .on_network = false,
                                      .setup_needed = std::nullopt,
                                      .changes_over_wifi = wifi_changes_on(data_folder, record.udid),
                                      .old_key = false,
                                      .key_unreadable = device::wifi::key_unreadable_message(record)});
  // Merges both groups into one udid order: records "a" and "c" with unreadable "b" come out as a,
  // b, c.
  std::sort(entries.begin(), entries.end(),
            [](const WifiStatusEntry& a, const WifiStatusEntry& b) { return a.udid < b.udid; });
  return entries;
}

boost::asio::awaitable<std::vector<WifiStatusEntry>> wifi_status(AppContext context) {
  // Null here leaves the listing empty, which skips the browse and gives an empty result.
  const DeviceSource::WifiRecords* wifi = context.demo() ? nullptr : context.source().wifi_records();
  device::wifi::WifiRecordListing listing;
  if (wifi) listing = device::wifi::list_wifi_record_entries(wifi->context);
  const std::vector<device::wifi::WifiRecordEntry>& records = listing.entries;
  std::set<std::string> found;
  // Records with unreadable keys are not in `records`, so they alone start no browse and the
  // answer comes without the wait.
  if (wifi && any_usable(records)) {
    // A browse that cannot run (no DNS-SD daemon) finds nobody: the records
    // are still worth showing, each as not seen.
    const core::Duration allowed = status_browse;
    auto answered = co_await wifi->discover(allowed);
    if (answered) found.insert(answered->begin(), answered->end());
  }
  co_return wifi_status_entries(records, found, context.data_folder(), listing.key_unreadable);
}

}  // namespace app
