/*
 * Prepares what one editor run needs before serving: the session token, the shared state and the
 * address to open. make_server_state and editor_address must get the same port and token, as the
 * address uses a host from the state's allowed list.
 */
#include "app/server/server_state.h"

#include <fmt/format.h>

#include "base/platform.h"
#include "base/text.h"

namespace app::server {

SharedState make_server_state(std::uint16_t port, std::string token, AppContext app,
                              boost::asio::any_io_executor workers) {
  // Const once built, so requests on several threads can read the strings without a lock.
  return std::make_shared<const ServerState>(ServerState{
      .token = std::move(token),
      .cookie_name = fmt::format("plinkora_session_{}", port),
      .allowed_hosts = {fmt::format("127.0.0.1:{}", port), fmt::format("localhost:{}", port)},
      .allowed_origins = {fmt::format("http://127.0.0.1:{}", port), fmt::format("http://localhost:{}", port)},
      .app = std::move(app),
      .device_list = std::make_shared<DeviceListCache>(),
      .workers = std::move(workers),
  });
}

std::expected<std::string, AppError> make_session_token() {
  std::array<std::uint8_t, 32> bytes{};
  // Returning here keeps the zero-filled array from ever becoming a token.
  if (auto drawn = base::random_bytes(bytes); !drawn) return std::unexpected(app_error_no_randomness(drawn.error()));
  return base::hex_lower(bytes);
}

std::string editor_address(std::uint16_t port, const std::string& token) {
  return fmt::format("http://127.0.0.1:{}/#t={}", port, token);
}

}  // namespace app::server
