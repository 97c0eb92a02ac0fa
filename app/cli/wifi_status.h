#pragma once
// What `wifi status` shows of each phone with a Wi-Fi record: its entries
// and their text and JSON forms.

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/wifi/record.h"

namespace app {

struct WifiStatusEntry {
  std::string udid;
  std::optional<std::string> name;
  std::string created_at;
  bool on_network = false;
  std::optional<std::string> setup_needed;  // only for records that cannot be used
  bool changes_over_wifi = false;
  bool old_key = false;  // only for records that cannot be used
  // Set up, but the key store could not give its key now: what to do.
  std::optional<std::string> key_unreadable;
};

// One entry per record, in the records' order; `found` holds the udids that
// answered discovery, and the setting comes from the data folder.
// Records whose key could not be read join them, by udid.
std::vector<WifiStatusEntry> wifi_status_entries(const std::vector<device::wifi::WifiRecordEntry>& records,
                                                 const std::set<std::string>& found,
                                                 const std::filesystem::path& data_folder,
                                                 const std::vector<device::wifi::KeyUnreadableRecord>& unreadable = {});

std::string wifi_status_text(const std::vector<WifiStatusEntry>& entries);
nlohmann::ordered_json wifi_status_json(const std::vector<WifiStatusEntry>& entries);

}  // namespace app
