#pragma once
// The Home Screen requests of the phone's SpringBoard service, over any
// session's ServiceLink. Requests go out as binary property lists (XML only
// where a caller asks for it); each runs as a step named after its command.
// A failed exchange drops the kept SpringBoard connection, so no request
// ever continues on a half-used one.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/session.h"
#include "device/services/frame.h"
#include "device/services/service_link.h"
#include "plist/value.h"

namespace device::services {

inline constexpr std::string_view springboard_service = "com.apple.springboardservices";

struct SpringboardRequest {
  // In this order.
  enum class Kind {
    GetIconState,
    GetHomeScreenIconMetrics,
    GetIconPngData,
    GetInterfaceOrientation,
    GetHomeScreenWallpaperPngData,
    GetWallpaperPreviewImage,
    GetWallpaperInfo,
  };
  Kind kind;
  // formatVersion (optional), bundleId or wallpaperName; unused otherwise.
  std::optional<std::string> argument;
};

std::string_view springboard_command_name(SpringboardRequest::Kind kind);
// "command" first, then at most the one argument entry.
plist::Dictionary springboard_request_dictionary(const SpringboardRequest& request);

// Kept SpringBoard connection, opened when there is none.
boost::asio::awaitable<DeviceResult<tethrix::ByteStream*>> springboard_connection(ServiceLink& link);
// One request and its raw reply body under `limit`.
boost::asio::awaitable<DeviceResult<Bytes>> springboard_exchange(ServiceLink& link, std::chrono::nanoseconds limit,
                                                                 SpringboardRequest request, FrameForm form);
// The exchange, decoded and checked with reply_error.
boost::asio::awaitable<DeviceResult<plist::Value>> springboard_reply(ServiceLink& link, std::chrono::nanoseconds limit,
                                                                     SpringboardRequest request);

// A reply carrying "Error" (else "error") is that error: a lockdown name's
// kind, else Protocol "device error: {}". Any other reply comes back as is.
DeviceResult<plist::Value> reply_error(plist::Value reply);
// reply_error, then the "pngData" bytes as they are.
DeviceResult<core::Bytes> png_from_reply(plist::Value reply);
// The 8-byte PNG signature starts `bytes`.
bool is_png(const core::Bytes& bytes);

// The Session operations.
boost::asio::awaitable<DeviceResult<plist::Value>> read_icon_state(ServiceLink& link);
boost::asio::awaitable<DeviceResult<plist::Value>> read_icon_metrics(ServiceLink& link);
boost::asio::awaitable<DeviceResult<core::Bytes>> read_icon_png(ServiceLink& link, std::string bundle_id);
// The stored picture, else the Home Screen preview, else none; fails only
// for an untrusted or locked phone, or a fallback failing for a reason
// other than a lost connection or a time-out.
boost::asio::awaitable<DeviceResult<core::WallpaperPicture>> fetch_wallpaper(ServiceLink& link);
// Writes {"command": "setIconState", "iconState": layout} on the kept
// SpringBoard connection ("sending the layout"); gives that connection.
boost::asio::awaitable<DeviceResult<tethrix::ByteStream*>> send_layout(ServiceLink& link, plist::Value layout);
// send_layout, then wait_for_close on the same connection. The caller ends the
// session afterwards.
boost::asio::awaitable<DeviceResult<SendReply>> send_and_wait(ServiceLink& link, plist::Value layout,
                                                              core::Duration wait);

}  // namespace device::services
