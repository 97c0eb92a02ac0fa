#pragma once
// What `wifi status` tells of the phones set up for Wi-Fi on this computer: one
// entry per record, whether the phone answers on the network now, and
// whether changes over Wi-Fi are on for it.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app_context.h"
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

// The entries of this context's Wi-Fi records, browsing up to 3 s for the
// usable ones (none to browse for: no browse). A browse that cannot run
// finds nobody. The demo and sources without Wi-Fi records have none.
boost::asio::awaitable<std::vector<WifiStatusEntry>> wifi_status(AppContext context);

}  // namespace app
