#pragma once
// The reply of GET /api/state kept between requests. Building the device
// list opens a session to every phone, so a burst of polls (the editor, the
// tray app, an agent) reuses one built moments ago, as long as nothing this
// process knows of has changed: its write locks and its pairings are
// compared on every use. What only the phones and other processes know (a
// phone that locks or leaves, another process's write) is seen once the
// kept reply is older than its age limit, well inside one editor poll.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/app_context.h"

namespace app::server {

class DeviceListCache {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration max_age = std::chrono::seconds(1);

  // What of this process's own state the device list depends on.
  struct Snapshot {
    std::set<std::string> writing;
    std::map<std::string, std::pair<bool, bool>> pairings;  // running, failed
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };
  static Snapshot snapshot(const AppContext& app);

  // The kept JSON body when it is younger than max_age and was built under
  // the same snapshot; also, when older, while another request builds its
  // successor under that snapshot, so that a burst waits for one build.
  std::optional<std::string> current(const Snapshot& now_seen, Clock::time_point now) const;
  // Nothing current: the caller builds the view (and then keeps it, or
  // gives up), and requests meanwhile under the same snapshot get the old
  // body.
  void building();
  // Keeps a body built under `seen`, which was taken before building began.
  void keep(std::string body, Snapshot seen, Clock::time_point built);
  void give_up();

private:
  mutable std::mutex mutex_;
  std::optional<std::string> body_;
  Snapshot seen_;
  Clock::time_point built_{};
  unsigned builds_ = 0;  // in flight
};

}  // namespace app::server
