#pragma once
// The simulated phone's SpringBoard and installation proxy, served behind a
// LockdownSim's StartService. The Home Screen lives in a core::FakePhoneState
// and takes in what it is sent by the demo phone's rules (entries stored in
// the phone's form, empty pages dropped, left-out apps back on new pages,
// write behaviours, fractional dates and a locked phone refused), so the
// simulator and the demo phone agree on what a phone does with a write.
//
// Written from the services' wire descriptions: frames of a 4-byte length
// and a property list; SpringBoard answers binary; the installation proxy
// serves several commands per connection: Browse in chunks and then
// "Complete", Lookup in one reply, both filtered by ApplicationType and
// ShowPlaceholders and cut to ReturnAttributes.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/fake.h"
#include "plist/value.h"
#include "tests/sim/lockdown_sim.h"

namespace phone_sim {

// How the phone ends the connection after setIconState.
enum class WriteEnding {
  close,        // closes at once, the usual answer
  silence,      // keeps the connection open and says nothing
  error_reply,  // one frame {"Error": "..."}
  two_bytes,    // two bytes of a length, then closes
};

// One scripted answer to a SpringBoard command.
struct CommandAnswer {
  enum class Kind { reply, silence, close };
  Kind kind = Kind::reply;
  plist::Dictionary reply;
};

struct HomeScreenSetup {
  core::FakePhoneState home;
  // Services ask for TLS on their connections, as phones do.
  bool ssl = true;
};

class HomeScreenSim {
public:
  // Adds "com.apple.springboardservices" and
  // "com.apple.mobile.installation_proxy" to `phone`.
  HomeScreenSim(LockdownSim& phone, HomeScreenSetup setup);
  ~HomeScreenSim();
  HomeScreenSim(const HomeScreenSim&) = delete;
  HomeScreenSim& operator=(const HomeScreenSim&) = delete;

  core::FakePhoneState& home();
  // Icon PNG bytes by bundle id; others get a small PNG in a colour of
  // their own (sim_icon_png).
  void set_icon(std::string bundle_id, plist::Data png);
  // The stored wallpaper and the Home Screen preview; none means the phone
  // has no such picture and answers without "pngData".
  void set_wallpaper(std::optional<plist::Data> png);
  void set_preview(std::optional<plist::Data> png);
  void set_write_ending(WriteEnding ending);
  // Every request of this command is answered so instead.
  void set_answer(const std::string& command, CommandAnswer answer);
  // Back to the phone's own answers.
  void clear_answers();
  // Asked first with every SpringBoard request; a value it gives is the
  // reply (requests the built-in answers do not know, such as
  // getWallpaperInfo).
  using ExtraAnswers = std::function<std::optional<plist::Value>(const plist::Dictionary& request)>;
  void set_extra_answers(ExtraAnswers answers);
  // Browse: records per reply (0: everything in one), and raw replies that
  // replace the phone's own answer when set.
  void set_browse_chunk(std::size_t records);
  void set_browse_replies(std::vector<plist::Dictionary> replies);

  // Every SpringBoard and installation-proxy request, in order.
  const std::vector<plist::Dictionary>& springboard_requests() const;
  const std::vector<plist::Dictionary>& proxy_requests() const;
  std::size_t springboard_connections() const;
  std::size_t proxy_connections() const;

  struct State;

private:
  std::shared_ptr<State> state_;
};

// A small Home Screen: a Dock of four, two pages with a folder of two pages
// and a widget, and the apps on them (one hidden, one placeholder).
HomeScreenSetup builtin_home_screen();

}  // namespace phone_sim
