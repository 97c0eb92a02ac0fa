#pragma once
// Wi-Fi sessions kept open between uses. Opening a phone over Wi-Fi costs a
// browse or a TCP race, pair-verify, a tunnel and its TCP stack; the
// editor's device list asks every phone for its identity every 2 s. So a
// session whose user is done with it waits here for a while, and the next
// open of the same phone takes it instead of building a new tunnel.
//
// A session is only given back when nothing went wrong on it: a failed or
// cancelled operation, or a write (which ends a Wi-Fi session), drops it,
// and a write also closes the phone's other kept session.
// A kept session can go stale while it waits (the phone left, or dropped
// an idle connection): when the first operation on a reused session fails,
// a new one is opened at once and the operation runs again on it, so a
// phone that left shows as gone in that same call. A session nobody takes
// again is closed when its time is up.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/clock.h"
#include "core/session.h"
#include "device/error.h"

namespace device::wifi {

// How long a session waits for its next use.
inline constexpr std::chrono::seconds wifi_session_keep{20};

class WifiSessionPool : public std::enable_shared_from_this<WifiSessionPool> {
public:
  using Opener = std::function<boost::asio::awaitable<DeviceResult<std::unique_ptr<core::Session>>>()>;

  // Idle times are measured on `clock`, which outlives the pool.
  static std::shared_ptr<WifiSessionPool> make(core::Clock& clock, core::Duration keep = wifi_session_keep);

  // A session of `udid`: the one given back within `keep`, else a new one
  // from `open`. The session returns here when destroyed in good order.
  boost::asio::awaitable<DeviceResult<std::unique_ptr<core::Session>>> open(std::string udid, Opener open);

  // The kept sessions still young enough to be taken.
  std::size_t idle() const;

  // For the leases. A session given back is closed once `keep` has passed
  // without a use, by a timer on `executor`, so no tunnel outlives the
  // polling. After a write every kept session of the phone is closed too:
  // what is read back comes over a new tunnel.
  void give_back(const std::string& udid, std::unique_ptr<core::Session> session,
                 boost::asio::any_io_executor executor);
  void drop(const std::string& udid);
  // Closes the kept sessions older than `keep`.
  void close_stale();

  WifiSessionPool(core::Clock& clock, core::Duration keep) : clock_(clock), keep_(keep) {}

private:
  struct Idle {
    std::unique_ptr<core::Session> session;
    core::Instant since;
  };
  // Takes the udid's session when still fresh; every stale one leaves the
  // map and is closed by the caller, outside the lock.
  std::unique_ptr<core::Session> take(const std::string& udid, std::vector<std::unique_ptr<core::Session>>& stale);

  core::Clock& clock_;
  const core::Duration keep_;
  mutable std::mutex mutex_;
  std::map<std::string, Idle> idle_;
};

}  // namespace device::wifi
