/*
 * Turns the editor server's JSON start line into a Started value and builds the argument lists and
 * local addresses that go with it. decode_started checks only that the members are present and of
 * the right type. Whether the address may be opened is decided later by editor_url, which takes it
 * apart with split_address. The functions in helper keep no state and depend on their arguments
 * alone.
 */
#include "mac-app/core/started.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace mac_app {

namespace {

// The parts of an absolute "scheme://host[:port]/..." address the checks
// need. Userinfo, IPv6 brackets and the like make the host differ from
// "127.0.0.1", which is all the check asks.
struct AddressParts {
  std::string_view scheme, host;
  std::optional<std::string_view> port;
};

std::optional<AddressParts> split_address(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  AddressParts parts{.scheme = url.substr(0, colon)};
  std::string_view rest = url.substr(colon + 3);
  const std::size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  const std::size_t port_colon = authority.rfind(':');
  parts.host = authority.substr(0, port_colon);
  if (port_colon != std::string_view::npos) parts.port = authority.substr(port_colon + 1);
  return parts;
}

}  // namespace

std::optional<std::string> Started::editor_url() const {
  const auto parts = split_address(url);
  if (!parts || parts->scheme != "http" || parts->host != "127.0.0.1" || !parts->port || parts->port->empty())
    return std::nullopt;
  std::int64_t value = 0;
  const char* first = parts->port->data();
  const char* last = first + parts->port->size();
  const auto [end, error] = std::from_chars(first, last, value);
  // from_chars stops at the first character it cannot use, so "80a" reads as 80 with `end` short
  // of `last` and is refused here.
  if (error != std::errc{} || end != last || value != port) return std::nullopt;
  return url;
}

std::optional<Started> decode_started(std::string_view line) {
  const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
  // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
  // ends here too.
  if (!value.is_object()) return std::nullopt;
  const auto url = value.find("url");
  const auto port = value.find("port");
  const auto token = value.find("token");
  const auto demo = value.find("demo");
  // Each end check must come before the type check, since the end iterator may not be
  // dereferenced. A port written as 8080.0 is a JSON float and is refused.
  if (url == value.end() || !url->is_string() || port == value.end() || !port->is_number_integer() ||
      token == value.end() || !token->is_string() || demo == value.end() || !demo->is_boolean())
    return std::nullopt;
  return Started{.url = url->get<std::string>(),
                 .port = port->get<std::int64_t>(),
                 .token = token->get<std::string>(),
                 .demo = demo->get<bool>()};
}

namespace helper {

std::vector<std::string> server_arguments(bool demo, const std::optional<std::string>& demo_scenario) {
  std::vector<std::string> args = {"--json", "--no-open", "--exit-with-stdin"};
  if (demo) {
    args.emplace_back("--demo");
    if (demo_scenario && !demo_scenario->empty()) {
      args.emplace_back("--demo-scenario");
      args.push_back(*demo_scenario);
    }
  }
  return args;
}

std::vector<std::string> wifi_arguments(bool demo) {
  std::vector<std::string> args = {"--json"};
  if (demo) args.emplace_back("--demo");
  args.emplace_back("wifi");
  args.emplace_back("setup");
  return args;
}

std::optional<std::string> state_url(std::int64_t port) {
  if (port < 1 || port > 65535) return std::nullopt;
  return "http://127.0.0.1:" + std::to_string(port) + "/api/state";
}

}  // namespace helper

}  // namespace mac_app
