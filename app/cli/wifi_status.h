#pragma once
// The text and JSON forms `wifi status` prints of its entries.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

#include "app/wifi_status.h"

namespace app {

std::string wifi_status_text(const std::vector<WifiStatusEntry>& entries);
nlohmann::ordered_json wifi_status_json(const std::vector<WifiStatusEntry>& entries);

}  // namespace app
