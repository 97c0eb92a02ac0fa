#pragma once
// The installed apps from the phone's installation proxy, over any
// session's ServiceLink: one Browse request on a new connection, replies
// until the list is complete, each record turned into an InstalledApp.

#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/device_records.h"
#include "device/services/service_link.h"
#include "plist/value.h"

namespace device::services {

inline constexpr std::string_view installation_proxy_service = "com.apple.mobile.installation_proxy";
// What one listing collects at most, in reply bytes: far above any phone's
// list, it stops a peer that never says "Complete" from growing it forever.
inline constexpr std::size_t max_browse_bytes = 64u << 20;

// {"Command": "Browse", "ClientOptions": {ApplicationType "Any",
// ShowPlaceholders, the seven ReturnAttributes}}, sent as XML.
plist::Dictionary browse_request(bool show_placeholders);

// The raw records in the order received, on a connection of its own that
// is closed when the call ends; the write and every reply run as the step
// "listing installed apps". No partial list is ever returned.
boost::asio::awaitable<DeviceResult<plist::Array>> browse_apps(ServiceLink& link, bool show_placeholders);

// browse_apps with placeholders, then installed_app_from_record for each.
boost::asio::awaitable<DeviceResult<std::vector<core::InstalledApp>>> list_installed_apps(ServiceLink& link);

// Nothing for a record without a non-empty "CFBundleIdentifier".
std::optional<core::InstalledApp> installed_app_from_record(const plist::Value& record);

// The reply loop, apart from the connection for its tests: takes the replies
// one by one and says when the list is complete.
class BrowseCollector {
public:
  // Takes one reply (of `size` bytes on the wire). True when the list is
  // complete, false when another reply is due.
  DeviceResult<bool> take(plist::Value reply, std::size_t size);
  // The records once the list is complete: fewer than announced fails.
  DeviceResult<plist::Array> finish() &&;

private:
  plist::Array records_;
  std::optional<std::uint64_t> total_;
  std::size_t bytes_ = 0;
};

}  // namespace device::services
