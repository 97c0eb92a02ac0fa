/*
 * Joins two sources of phones, a USB connector and a Wi-Fi route object, into one listing and one
 * way to open a session. A listing asks usbmuxd first and browses the network only if that answer
 * leaves a recorded phone unaccounted for. The route an entry carries out of a listing later
 * decides which source opens it. An entry without a route may cost open a fresh USB listing before
 * it can choose.
 */
#include "device/devices.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "device/usb/pairing.h"

namespace device {
namespace {

namespace asio = boost::asio;

// With nothing recorded, a listing skips the browse and a routeless Network entry goes to usbmuxd.
// Its open is reached only by an entry that already carries a WifiRoute, and answers NoDevice.
class NoWifiRoutes final : public WifiRoutes {
public:
  std::vector<std::string> recorded() const override { return {}; }
  bool has_record(const std::string&) const override { return false; }
  std::vector<std::string> record_warnings() override { return {}; }
  asio::awaitable<DeviceResult<std::vector<std::string>>> find_on_network() override {
    co_return std::vector<std::string>{};
  }
  asio::awaitable<DeviceResult<std::unique_ptr<core::Session>>> open(std::string) override {
    co_return std::unexpected(DeviceError::no_device());
  }
};

// The entry listed for that udid under that transport, or null.
const core::ListedDevice* listed_as(const std::vector<core::ListedDevice>& usb, const std::string& udid,
                                    core::Transport transport) {
  auto it = std::find_if(usb.begin(), usb.end(), [&](const core::ListedDevice& entry) {
    return entry.udid == udid && entry.transport == transport;
  });
  // The pointer leads into the caller's vector, so it holds only while that vector lives
  // unchanged.
  return it == usb.end() ? nullptr : &*it;
}

bool listed_on_cable(const std::vector<core::ListedDevice>& usb, const std::string& udid) {
  return listed_as(usb, udid, core::Transport::usb) != nullptr;
}

}  // namespace

std::shared_ptr<WifiRoutes> no_wifi_routes() { return std::make_shared<NoWifiRoutes>(); }

Devices::Devices(usb::UsbConnector usb, std::shared_ptr<WifiRoutes> wifi)
    : usb_(std::move(usb)), wifi_(std::move(wifi)) {}

asio::awaitable<DeviceResult<DeviceListing>> Devices::list_with_warnings() {
  auto usb = co_await usb_.list_usb_devices();
  const std::vector<std::string> recorded = wifi_->recorded();
  // After a failed USB listing no phone is known to be on the cable, so any record is reason
  // enough to browse.
  bool look = !usb.has_value();
  // With A and B recorded and only A on the cable, B turns the browse on. A phone that usbmuxd
  // lists under Network alone counts as off the cable too.
  for (const std::string& udid : recorded)
    if (usb && !listed_on_cable(*usb, udid)) look = true;
  DeviceListing listing;
  std::vector<core::ListedDevice> network;
  std::optional<std::string> not_looked_for;
  if (look && !recorded.empty()) {
    auto found = co_await wifi_->find_on_network();
    if (found) {
      std::vector<std::string> udids = std::move(*found);
      std::sort(udids.begin(), udids.end());
      // The WifiRoute set here is what makes open hand the phone to the Wi-Fi routes instead of
      // usbmuxd.
      for (std::string& udid : udids)
        network.push_back(core::ListedDevice{
            .udid = std::move(udid), .transport = core::Transport::network, .route = core::WifiRoute{}});
    } else {
      // Kept aside, not returned, so a failed browse does not hide the phones usbmuxd listed.
      not_looked_for = "Wi-Fi devices could not be looked for: " + found.error().text();
    }
  }
  // The records' own warnings first: they say what to do about each phone.
  for (std::string& warning : wifi_->record_warnings()) listing.warnings.push_back(std::move(warning));
  if (not_looked_for) listing.warnings.push_back(std::move(*not_looked_for));
  // An empty but successful USB listing is no error: it gives an empty list with its warnings.
  // Only a failed one with nothing found on the network ends here.
  if (!usb && network.empty()) co_return std::unexpected(std::move(usb).error());
  listing.entries = merge_device_lists(usb ? std::move(*usb) : std::vector<core::ListedDevice>{}, std::move(network));
  co_return listing;
}

asio::awaitable<DeviceResult<std::unique_ptr<core::Session>>> Devices::open(core::ListedDevice entry) {
  const bool listed = !std::holds_alternative<std::monostate>(entry.route);
  if (entry.transport == core::Transport::network && std::holds_alternative<core::WifiRoute>(entry.route))
    co_return co_await wifi_->open(std::move(entry.udid));
  // Past this point the entry is a Network one without a route whose phone has a record. All
  // others have been sent on by now.
  if (entry.transport == core::Transport::usb || listed || !wifi_->has_record(entry.udid))
    co_return co_await usb_.open_usb_session(std::move(entry));
  auto usb = co_await usb_.list_usb_devices();
  // A failed USB listing counts as not found here, so its error is not returned and Wi-Fi is still
  // tried.
  if (const core::ListedDevice* found = usb ? listed_as(*usb, entry.udid, entry.transport) : nullptr) {
    // Copied because the pointer leads into the listing. The listed entry is opened in place of
    // the caller's, which has no route.
    core::ListedDevice routed = *found;
    co_return co_await usb_.open_usb_session(std::move(routed));
  }
  co_return co_await wifi_->open(std::move(entry.udid));
}

asio::awaitable<DeviceResult<void>> Devices::pair(core::ListedDevice entry, core::Duration wait) {
  co_return co_await usb::pair_over_usb(usb_, wait, std::move(entry));
}

asio::awaitable<DeviceResult<std::vector<core::ListedDevice>>> Devices::list() {
  CO_TRY(DeviceListing listing, co_await list_with_warnings());
  co_return std::move(listing.entries);
}

std::vector<core::ListedDevice> merge_device_lists(std::vector<core::ListedDevice> first,
                                                   std::vector<core::ListedDevice> second) {
  first.insert(first.end(), std::make_move_iterator(second.begin()), std::make_move_iterator(second.end()));
  return usb::unique_by_transport(std::move(first));
}

}  // namespace device
