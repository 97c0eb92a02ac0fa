#pragma once
// Deleting this Mac's half of a phone's Wi-Fi pairing: its key in the key
// store and its record file. The phone keeps its half.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "app/app_error.h"
#include "device/wifi/context.h"

namespace app {

struct WifiForgetOutcome {
  // The key or the record file existed and is gone.
  bool forgotten = false;
  // The record was made by an earlier version that kept the key in a file.
  bool old_key = false;
};

// The udid is checked before anything is read or deleted ("Not a device
// identifier"). The key goes first: a failure there leaves the record, so
// the phone still shows as set up. Either failure is "storage": "Could not
// delete the Wi-Fi key ({})."; a missing record file is nothing to delete.
AppResult<WifiForgetOutcome> forget_wifi_phone(const device::wifi::WifiContext& context, std::string_view udid);

struct WifiForgotten {
  // The udids whose key or record was there and is gone.
  std::vector<std::string> forgotten;
  bool old_key = false;
};

// `wifi forget`: the requested phone, else the only one with a record
// (several: bad_request naming them; none: nothing to do), forgotten with
// forget_wifi_phone and with changes over Wi-Fi turned off. The demo and
// sources without Wi-Fi records have nothing to forget.
AppResult<WifiForgotten> forget_wifi(const AppContext& context, std::optional<std::string> requested);

}  // namespace app
