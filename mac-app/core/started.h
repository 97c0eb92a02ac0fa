#pragma once
// The editor server's start line as the app reads it, and the server's
// addresses and arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mac_app {

struct Started {
  std::string url;
  std::int64_t port = 0;
  std::string token;
  bool demo = false;

  // `url` when it is http, on exactly 127.0.0.1, with an explicit port equal
  // to `port`: the editor is opened from nothing else, so a line that points
  // elsewhere never sends the token to another host.
  std::optional<std::string> editor_url() const;

  friend bool operator==(const Started&, const Started&) = default;
};

// A line that is a JSON object with the four members of the right types;
// other members are ignored.
std::optional<Started> decode_started(std::string_view line);

namespace helper {

// The editor server's arguments: JSON start line, no browser of its own, stop
// at the end of standard input; the demo phone (and its scenario, when not
// empty) only in demo mode.
std::vector<std::string> server_arguments(bool demo, const std::optional<std::string>& demo_scenario);

// The Wi-Fi set-up run's arguments. The demo scenario is not passed.
std::vector<std::string> wifi_arguments(bool demo);

// "http://127.0.0.1:<port>/api/state", or nothing outside 1-65535.
std::optional<std::string> state_url(std::int64_t port);

}  // namespace helper

}  // namespace mac_app
