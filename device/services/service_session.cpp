/*
 * Runs the shared session operations by passing the session itself as the ServiceLink to the
 * request functions. Each operation first checks the ended flag, and a finished write sets that
 * flag for good. After that, calls return Disconnected without touching a connection.
 */
#include "device/services/service_session.h"

#include "device/services/installed_apps.h"
#include "device/services/springboard.h"

namespace device::services {

namespace asio = boost::asio;

namespace {

DeviceError ended_error() { return DeviceError::disconnected(); }

}  // namespace

asio::awaitable<core::DeviceResult<plist::Value>> ServiceSession::icon_state() {
  if (ended_) co_return std::unexpected(ended_error());
  // This gives no result to check: if it leaves no SpringBoard connection behind, read_icon_state
  // opens one itself and reports any failure.
  if (!springboard_) co_await open_read_services();
  co_return co_await read_icon_state(*this);
}

asio::awaitable<core::DeviceResult<plist::Value>> ServiceSession::icon_metrics() {
  if (ended_) co_return std::unexpected(ended_error());
  co_return co_await read_icon_metrics(*this);
}

asio::awaitable<core::DeviceResult<std::vector<core::InstalledApp>>> ServiceSession::installed_apps() {
  if (ended_) co_return std::unexpected(ended_error());
  co_return co_await list_installed_apps(*this);
}

asio::awaitable<core::DeviceResult<core::Bytes>> ServiceSession::icon_png(std::string bundle_id) {
  if (ended_) co_return std::unexpected(ended_error());
  co_return co_await read_icon_png(*this, std::move(bundle_id));
}

asio::awaitable<core::DeviceResult<core::WallpaperPicture>> ServiceSession::wallpaper_png() {
  if (ended_) co_return std::unexpected(ended_error());
  co_return co_await fetch_wallpaper(*this);
}

asio::awaitable<core::DeviceResult<core::SetIconStateReply>> ServiceSession::set_icon_state(
    plist::Value icon_state, core::Duration reply_wait) {
  if (ended_) co_return std::unexpected(ended_error());
  // The result is held, not returned early on failure, so the session ends after a failed write
  // too.
  auto reply = co_await send_icon_state(std::move(icon_state), reply_wait);
  ended_ = true;
  end();
  co_return reply;
}

}  // namespace device::services
