#pragma once
// What every request of one editor run shares, read-only once built: the
// session token and the Host, Origin and cookie values made from the port
// the listener really got.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "app/app_context.h"
#include "app/app_error.h"

namespace app::server {

struct ServerState {
  std::string token;        // 64 lower-case hex digits
  std::string cookie_name;  // "plinkora_session_<port>"
  std::array<std::string, 2> allowed_hosts;    // "127.0.0.1:<port>", "localhost:<port>"
  std::array<std::string, 2> allowed_origins;  // the same with "http://"
  AppContext app;
};

using SharedState = std::shared_ptr<const ServerState>;

SharedState make_server_state(std::uint16_t port, std::string token, AppContext app);

// 32 bytes from the system's random source as 64 lower-case hex digits; the
// "server" error "no randomness for the session token: <reason>" without.
std::expected<std::string, AppError> make_session_token();

// "http://127.0.0.1:<port>/#t=<token>": the fragment never reaches the
// server, so the token stays out of request logs and Referer headers.
std::string editor_address(std::uint16_t port, const std::string& token);

}  // namespace app::server
