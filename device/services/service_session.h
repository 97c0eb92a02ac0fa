#pragma once
// ServiceSession: what the USB and the Wi-Fi session share. The Home Screen
// and installed-app reads run over the session's own ServiceLink and are
// written once here; each transport keeps its identity and lock-state reads,
// how it opens a service and what ending a session closes.
//
// A write ends the session whatever happened: the phone reloads its Home
// Screen, and a read-back opens a new session. From then on every read here
// fails with Disconnected.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/clock.h"
#include "core/session.h"
#include "device/services/service_link.h"
#include "device/timeouts.h"
#include "plist/value.h"

namespace device::services {

class ServiceSession : public core::Session, public ServiceLink {
public:
  // Session
  boost::asio::awaitable<core::DeviceResult<plist::Value>> icon_state() final;
  boost::asio::awaitable<core::DeviceResult<plist::Value>> icon_metrics() final;
  boost::asio::awaitable<core::DeviceResult<std::vector<core::InstalledApp>>> installed_apps() final;
  boost::asio::awaitable<core::DeviceResult<core::Bytes>> icon_png(std::string bundle_id) final;
  boost::asio::awaitable<core::DeviceResult<core::WallpaperPicture>> wallpaper_png() final;
  // send_icon_state, then end.
  boost::asio::awaitable<core::DeviceResult<core::SetIconStateReply>> set_icon_state(
      plist::Value icon_state, core::Duration reply_wait) final;

  // ServiceLink
  tethrix::ByteStreamPtr& springboard() final { return springboard_; }
  const Timeouts& timeouts() const final { return timeouts_; }
  core::Clock& clock() final { return clock_; }

  bool holds_springboard() const { return springboard_ != nullptr; }

protected:
  // `clock` measures every step's limit; it outlives the session.
  ServiceSession(Timeouts timeouts, core::Clock& clock) : timeouts_(timeouts), clock_(clock) {}

  bool ended() const { return ended_; }

  // Called before the Home Screen is read on a session that holds no
  // SpringBoard connection: a transport may open the SpringBoard and the
  // installation-proxy connections side by side here, for open_service to
  // hand out. The default opens nothing.
  virtual boost::asio::awaitable<void> open_read_services() { co_return; }

  // The write's exchange on the kept SpringBoard connection: the layout,
  // then the wait for the phone's answer.
  virtual boost::asio::awaitable<DeviceResult<core::SetIconStateReply>> send_icon_state(plist::Value icon_state,
                                                                                        core::Duration reply_wait) = 0;
  // Closes what the ended session holds; called once, after the write.
  virtual void end() = 0;

private:
  Timeouts timeouts_;
  core::Clock& clock_;
  tethrix::ByteStreamPtr springboard_;
  bool ended_ = false;
};

}  // namespace device::services
