#pragma once
// What every request of one editor run shares, read-only once built: the
// session token and the Host, Origin and cookie values made from the port
// the listener really got; besides, the kept device list (which guards
// itself) and where requests that wait for a phone are handled.

#include <boost/asio/any_io_executor.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "app/app_context.h"
#include "app/app_error.h"
#include "app/server/device_list_cache.h"

namespace app::server {

struct ServerState {
  std::string token;        // 64 lower-case hex digits
  std::string cookie_name;  // "plinkora_session_<port>"
  std::array<std::string, 2> allowed_hosts;    // "127.0.0.1:<port>", "localhost:<port>"
  std::array<std::string, 2> allowed_origins;  // the same with "http://"
  AppContext app;
  std::shared_ptr<DeviceListCache> device_list = std::make_shared<DeviceListCache>();
  // The runtime's workers: a request that may wait for a phone moves there
  // from the connection's thread. None: every request stays where it is.
  boost::asio::any_io_executor workers;
};

using SharedState = std::shared_ptr<const ServerState>;

SharedState make_server_state(std::uint16_t port, std::string token, AppContext app,
                              boost::asio::any_io_executor workers = {});

// 32 bytes from the system's random source as 64 lower-case hex digits; the
// "server" error "no randomness for the session token: <reason>" without.
std::expected<std::string, AppError> make_session_token();

// "http://127.0.0.1:<port>/#t=<token>": the fragment never reaches the
// server, so the token stays out of request logs and Referer headers.
std::string editor_address(std::uint16_t port, const std::string& token);

}  // namespace app::server
