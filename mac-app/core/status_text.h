#pragma once
// The part of the editor server's /api/state answer the menu shows, and its
// sentence for the status line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mac_app {

struct StateView {
  struct Device {
    std::string transport;  // "usb" for the cable; anything else is Wi-Fi
    std::string status;
    bool writing = false;
    std::optional<std::string> name;  // the info's name, when there is info
  };
  bool demo = false;
  std::vector<Device> devices;
};

// Nothing when the body is not JSON, lacks a required member (`demo`,
// `devices`, each device's `transport` and `status`, and `info.name` when
// `info` is there) or has one of the wrong type.
std::optional<StateView> decode_state_view(std::string_view body);

namespace status_text {

inline constexpr std::string_view starting = "Starting…";
inline constexpr std::string_view ready = "Ready";
inline constexpr std::string_view demo_ready = "Demo: a pretend iPhone";
inline constexpr std::string_view looking = "Looking for your iPhone…";
inline constexpr std::string_view no_answer = "Could not check for an iPhone";
inline constexpr std::string_view finishing_write = "Finishing a write…";
inline constexpr std::string_view setting_up_wifi = "Setting up Wi-Fi…";
inline constexpr std::string_view stopped = "Plinkora stopped";
inline constexpr std::string_view could_not_start = "Plinkora could not start";
inline constexpr std::string_view damaged = "Plinkora is damaged";

// The one sentence about the first phone (and how many more there are).
std::string describe(const StateView& state);

}  // namespace status_text

}  // namespace mac_app
