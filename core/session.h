#pragma once
// One open connection to one phone. Three implementations: the USB session,
// the Wi-Fi session and the demo phone's session; the engine and the
// application services see only this interface.
//
// Contract of every implementation:
// - A Session is used by one task at a time (its opener calls one operation
//   after another, never two at once) and may move between threads.
// - Any operation may be cancelled before it completes, whenever a timer
//   wins a race against it. A cancelled operation abandons its exchange and
//   leaves nothing half-done that breaks a later operation or a later
//   session (an implementation may drop a kept connection and reconnect).
// - Operations never throw; they fail with a DeviceError.
// - A session is closed by destroying it.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/device_records.h"
#include "device/error.h"
#include "device/lock_state.h"
#include "plist/value.h"

namespace core {

template <class T>
using DeviceResult = std::expected<T, device::DeviceError>;

using Bytes = std::vector<std::uint8_t>;

// The picture behind the Home Screen: the stored wallpaper image, a rendered
// preview of the Home Screen, or nothing.
struct WallpaperPicture {
  enum class Kind { stored, preview, none };
  Kind kind = Kind::none;
  Bytes png;  // empty for none

  static WallpaperPicture stored(Bytes png) { return {Kind::stored, std::move(png)}; }
  static WallpaperPicture preview(Bytes png) { return {Kind::preview, std::move(png)}; }
  static WallpaperPicture none() { return {}; }
  friend bool operator==(const WallpaperPicture&, const WallpaperPicture&) = default;
};

// How the exchange of a set_icon_state ended.
enum class ReplyEnding {
  replied,   // the phone sent a reply
  closed,    // the phone closed the connection
  no_reply,  // nothing came before the reply wait ran out; the normal case
  // The connection failed before the phone answered or closed it: over
  // Wi-Fi a phone that reloads may take its tunnel down, and so may a link
  // that breaks before the phone got the bytes, so the write may or may
  // not have reached it.
  lost,
};

// What came back after the phone was given a new icon state.
struct SetIconStateReply {
  std::optional<Bytes> reply;        // what the phone sent back, if anything
  std::optional<std::string> error;  // the "Error" or "error" text of the reply
  ReplyEnding ending = ReplyEnding::no_reply;
  friend bool operator==(const SetIconStateReply&, const SetIconStateReply&) = default;
};

class Session {
public:
  virtual ~Session() = default;

  // The identity of the phone at the other end.
  virtual boost::asio::awaitable<DeviceResult<DeviceInfo>> info() = 0;
  virtual boost::asio::awaitable<DeviceResult<device::LockState>> lock_state() = 0;
  // The icon state exactly as the phone keeps it (asked for in format
  // version "2"); the engine stores this raw value in its backups.
  virtual boost::asio::awaitable<DeviceResult<plist::Value>> icon_state() = 0;
  // A dictionary of the Home Screen metrics (keys beginning with
  // "homeScreenIcon").
  virtual boost::asio::awaitable<DeviceResult<plist::Value>> icon_metrics() = 0;
  // Every installed app the phone reports, hidden and placeholder apps
  // included.
  virtual boost::asio::awaitable<DeviceResult<std::vector<InstalledApp>>> installed_apps() = 0;
  // The PNG bytes of an app's icon.
  virtual boost::asio::awaitable<DeviceResult<Bytes>> icon_png(std::string bundle_id) = 0;
  virtual boost::asio::awaitable<DeviceResult<WallpaperPicture>> wallpaper_png() = 0;
  // Sends the whole icon state in one request, then waits at most
  // `reply_wait` for the phone to answer or close the connection. Completes
  // with the reply whatever the phone answered; fails only when the exchange
  // itself failed.
  virtual boost::asio::awaitable<DeviceResult<SetIconStateReply>> set_icon_state(plist::Value icon_state,
                                                                                  Duration reply_wait) = 0;
  // True once the session knows that its way to the phone is gone (a Wi-Fi
  // tunnel that stopped), so nothing sent through it can reach the phone.
  // False when it cannot tell.
  virtual bool closed() const { return false; }
};

}  // namespace core
