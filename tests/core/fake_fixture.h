/*
 * Builds the test phone's starting state as plain values and hands it to a fake phone and to the
 * device access that talks to it. Helpers then run the asynchronous calls on the test's own
 * io_context and unwrap their results. SetUp installs the small phone, and a test may call make
 * again to start over from another state. Both write and read go through open, so they use up a
 * connection, which matters where failures or delays are scripted by connection number.
 */
#pragma once
// A small demo phone for tests, run on the test's own io_context with a
// virtual clock.

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_write.h"
#include "core/fake.h"
#include "plist/plist_json.h"
#include "tests/support/drive.h"
#include "tests/support/virtual_clock.h"

namespace fake_fixture {

inline constexpr const char* udid = "00008030-000A1B2C3D4E5F60";
// The small phone as a listing names it.
inline core::ListedDevice listed() { return core::ListedDevice{.udid = udid, .transport = core::Transport::usb}; }

inline plist::Value app(const std::string& bundle_id) {
  return plist::Dictionary{{"bundleIdentifier", bundle_id}, {"displayIdentifier", bundle_id}};
}

// Has no bundleIdentifier, unlike an app, so displayIdentifier alone tells one clip from another.
inline plist::Value web_clip(const std::string& id) {
  return plist::Dictionary{{"displayIdentifier", id}, {"webClipURL", "https://example.com/" + id}, {"displayName", id}};
}

inline plist::Value folder(const std::string& name, plist::Array pages) {
  return plist::Dictionary{{"displayName", name}, {"listType", "folder"}, {"iconLists", std::move(pages)}};
}

inline core::InstalledApp installed(const std::string& bundle_id, const std::string& name, bool hidden = false) {
  return core::InstalledApp{
      .bundle_id = bundle_id, .name = name, .kind = core::AppKind::user(), .hidden = hidden, .placeholder = false};
}

// Compact JSON of a value, so that failures print readably. Keys come out
// sorted; compare values directly where key order matters.
inline std::string json(const plist::Value& value) { return base::compact_json(plist::plist_to_json(value)); }

// Dock: mail. Page 0: notes, maps, the web clip "clip-1". Apps installed:
// mail, notes, maps, and a hidden app. A 4 x 6 grid.
inline core::FakePhoneState small_phone() {
  core::FakePhoneState state;
  state.device = core::DeviceInfo{.udid = udid,
                                  .transport = core::Transport::usb,
                                  .name = "Test iPhone",
                                  .product_type = "iPhone16,1",
                                  .product_version = "18.2",
                                  .build_version = "22C152",
                                  .device_class = "iPhone"};
  state.metrics = plist::Dictionary{{"homeScreenIconColumns", 4},      {"homeScreenIconRows", 6},
                                    {"homeScreenIconDockMaxCount", 4}, {"homeScreenIconFolderColumns", 3},
                                    {"homeScreenIconFolderRows", 3}};
  // The hidden app is installed but has no icon in the layout below; the phone still lists it,
  // giving four apps.
  state.installed_apps = {installed("com.example.mail", "Mail"), installed("com.example.notes", "Notes"),
                          installed("com.example.maps", "Maps"), installed("com.example.secret", "Secret", true)};
  // The first inner array is the dock and those after it are the pages.
  state.icon_state = plist::Array{plist::Array{app("com.example.mail")},
                                  plist::Array{app("com.example.notes"), app("com.example.maps"), web_clip("clip-1")}};
  return state;
}

class FakePhoneTest : public ::testing::Test {
protected:
  void SetUp() override { make(small_phone()); }

  // Replaces phone and access together so that both refer to the same state. The clock and
  // io_context are kept, so virtual time carries on from where it was.
  void make(core::FakePhoneState state) {
    phone = core::make_fake_phone(std::move(state));
    access = core::make_fake_device_access(phone, clock);
  }

  // Used as a temporary, as in state()->locked = true, the lock lives until the end of that full
  // expression.
  core::FakeStateLock state() { return core::lock_fake_state(*phone); }

  std::unique_ptr<core::Session> open() {
    auto session = test_support::run_ready(io, access->open(listed()));
    // Two layers can fail: an empty outer result means the call is still pending, an empty inner
    // one means the device reported an error.
    if (!session || !*session) {
      // Records the failure without ending the test, so callers must check for null.
      ADD_FAILURE() << "open failed";
      return nullptr;
    }
    return std::move(**session);
  }

  core::DeviceResult<core::SetIconStateReply> write(plist::Value icon_state) {
    auto session = open();
    if (!session) return std::unexpected(device::DeviceError::no_device());
    auto reply = test_support::run_ready(io, session->set_icon_state(std::move(icon_state), std::chrono::seconds(3)));
    // Virtual time does not move here, so a reply delayed by the clock ends as this error.
    if (!reply) return std::unexpected(device::DeviceError::timeout("still pending"));
    return std::move(*reply);
  }

  // A read through a fresh session, as the engine's read-backs do.
  plist::Value read() {
    auto session = open();
    if (!session) return {};
    auto value = test_support::run_ready(io, session->icon_state());
    if (!value || !*value) {
      ADD_FAILURE() << "icon_state failed";
      return {};
    }
    return std::move(**value);
  }

  // Members are destroyed in reverse order, so access goes before the clock it was made with.
  boost::asio::io_context io;
  test_support::VirtualClock clock;
  std::shared_ptr<core::FakePhone> phone;
  std::unique_ptr<core::DeviceAccess> access;
};

}  // namespace fake_fixture
