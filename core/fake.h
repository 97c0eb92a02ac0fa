#pragma once
// The demo phone: a pretend iPhone held in memory behind the same Session
// and DeviceAccess interfaces as a real one, so the engine and every
// front-end run against it unchanged. It stores what it is sent the way a
// phone does (so read-backs compare as they would on a phone), puts left-out
// apps and web clips back on new pages, and can be scripted to misbehave in
// every way the write procedure must survive.
//
// All state sits in one FakePhoneState behind one mutex, shared by the
// device access and every session opened from it. No operation waits while
// holding the mutex: connection and reply delays are waited for with it
// released.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/device_access.h"
#include "core/device_records.h"
#include "core/session.h"
#include "device/error.h"
#include "plist/value.h"

namespace core {

// What the demo phone does with one set_icon_state; one is taken from the
// queue per write.
struct WriteBehaviour {
  enum class Kind {
    apply,             // store and show the write
    ignore,            // accept the write and keep the old layout
    land_after_reads,  // show the write only at the `reads`-th read after it
    land_wrongly,      // show it with the first two entries of a page swapped
    disturb,           // keep the old layout but swap two entries of its last page
  };
  Kind kind = Kind::apply;
  std::uint32_t reads = 0;  // land_after_reads only

  static WriteBehaviour apply() { return {Kind::apply}; }
  static WriteBehaviour ignore() { return {Kind::ignore}; }
  static WriteBehaviour land_after_reads(std::uint32_t reads) { return {Kind::land_after_reads, reads}; }
  static WriteBehaviour land_wrongly() { return {Kind::land_wrongly}; }
  static WriteBehaviour disturb() { return {Kind::disturb}; }
  friend bool operator==(const WriteBehaviour&, const WriteBehaviour&) = default;
};

// A write that becomes visible only after some reads.
struct PendingLanding {
  plist::Value icon_state;
  std::uint32_t reads_left = 0;
};

struct FakePhoneState {
  // The phone's identity; its udid is the only one `open` accepts.
  DeviceInfo device;
  // The current Home Screen, always in the list form [Dock, page, ...].
  // (Value() keeps the empty Dock an element: a braced Array whose only
  // element is an Array is a copy of it under clang.)
  plist::Value icon_state = plist::Array{plist::Value(plist::Array{})};
  plist::Value metrics = plist::Dictionary{};
  std::vector<InstalledApp> installed_apps;
  // Joins installed_apps (appended, in order) at the next set_icon_state.
  std::vector<InstalledApp> apps_to_install;
  WallpaperPicture wallpaper;
  // The PNG icons by bundle id; an app without one is refused.
  std::map<std::string, Bytes> icons;
  // How many times icon_png and wallpaper_png were asked.
  std::uint64_t icon_requests = 0;
  std::uint64_t wallpaper_requests = 0;
  // Empty means apply.
  std::deque<WriteBehaviour> behaviours;
  std::optional<PendingLanding> pending_landing;
  // Every web clip the phone has shown, by its "displayIdentifier".
  std::map<std::string, plist::Dictionary> remembered_web_clips;
  // Every icon state sent, in order.
  std::vector<plist::Value> received;
  // What the phone answers to a write (written as a binary property list).
  std::optional<plist::Value> reply;
  std::optional<Duration> reply_delay;
  // Every set_icon_state fails with it before anything else happens.
  std::optional<device::DeviceError> fail_write;
  // set_icon_state does its work and then fails with it.
  std::optional<device::DeviceError> fail_after_write;
  // By connection number (the first connection is 1).
  std::map<std::uint64_t, Duration> connect_delays;
  std::set<std::uint64_t> connect_failures;
  // How many times `open` was asked for the right udid.
  std::uint64_t connections_opened = 0;
  std::uint64_t open_sessions = 0;
  std::uint64_t peak_sessions = 0;
  bool refuse_writes = false;
  // Widget and stack ids change at every applied write.
  bool renumber_widgets = false;
  // An icon state holding a date with a fraction of a second is not applied.
  bool ignore_fractional_dates = false;
  // lock_state answers locked and writes are not applied.
  bool locked = false;
  // set_icon_state ends without a reply.
  bool withhold_reply = false;
  // How a write's exchange ends, over what the phone would answer.
  std::optional<ReplyEnding> reply_ending;
  // Every session says its way to the phone is gone (a Wi-Fi tunnel that
  // stopped): nothing sent through it could arrive.
  bool sessions_closed = false;
};

class FakePhone;

// Exclusive access to the demo phone's state, for scripting. Never hold it
// across a co_await: every operation of the phone needs it.
class FakeStateLock {
public:
  FakeStateLock(FakeStateLock&&) = default;
  FakePhoneState& operator*() const { return *state_; }
  FakePhoneState* operator->() const { return state_; }

private:
  friend class FakePhone;
  FakeStateLock(std::mutex& mutex, FakePhoneState& state) : lock_(mutex), state_(&state) {}

  std::unique_lock<std::mutex> lock_;
  FakePhoneState* state_;
};

class FakePhone {
public:
  // Remembers the web clips of the initial icon state.
  explicit FakePhone(FakePhoneState state);
  FakePhone(const FakePhone&) = delete;
  FakePhone& operator=(const FakePhone&) = delete;

  FakeStateLock lock() { return FakeStateLock(mutex_, state_); }

private:
  std::mutex mutex_;
  FakePhoneState state_;
};

inline std::shared_ptr<FakePhone> make_fake_phone(FakePhoneState state) {
  return std::make_shared<FakePhone>(std::move(state));
}

inline FakeStateLock lock_fake_state(FakePhone& phone) { return phone.lock(); }

// The demo phone's DeviceAccess. Its connection delays and the sessions'
// reply delays are waited for on `clock`, which must outlive it and every
// session it opens.
std::unique_ptr<DeviceAccess> make_fake_device_access(std::shared_ptr<FakePhone> phone,
                                                      Clock& clock = system_clock());

}  // namespace core
