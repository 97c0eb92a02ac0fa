#pragma once
// The nine time limits of a phone's steps. A connector holds one set with
// the defaults; every session copies it when it is opened and reads its
// limits from that copy, so nothing changes them while a session runs.

#include <chrono>

namespace device {

struct Timeouts {
  using Duration = std::chrono::nanoseconds;

  Duration list_devices = std::chrono::seconds(3);  // "listing devices"
  // The pair record, the host BUID, lockdown, sessions, services, and the
  // Wi-Fi connection steps.
  Duration connect = std::chrono::seconds(10);
  Duration read_value = std::chrono::seconds(5);  // "reading a lockdown value"
  Duration icon_state = std::chrono::seconds(20);  // getIconState, getHomeScreenIconMetrics
  Duration icon_png = std::chrono::seconds(10);
  Duration browse = std::chrono::seconds(30);  // "listing installed apps"
  // The first wallpaper try is short: phones without a stored picture stay
  // silent instead of answering, and the preview is the fallback.
  Duration wallpaper = std::chrono::seconds(4);
  Duration wallpaper_preview = std::chrono::seconds(20);
  Duration send_layout = std::chrono::seconds(15);

  friend bool operator==(const Timeouts&, const Timeouts&) = default;
};

}  // namespace device
