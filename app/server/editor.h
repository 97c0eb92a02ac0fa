#pragma once
// `plinkora` with no command: the editor server on 127.0.0.1, announced on
// standard output, served until a stop signal, then a wait for running
// writes.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>

#include "app/app_context.h"
#include "app/app_error.h"
#include "app/server/http_server.h"

namespace app::server {

struct EditorOptions {
  std::optional<std::uint16_t> port;  // none or 0: the system chooses
  bool json = false;                  // the start line instead of text
  bool no_open = false;
  bool exit_with_stdin = false;
  HttpLimits limits;
};

// The exit code (0, or 9 when a write was still running after the longest
// write time), or the "server" error when the editor could not start.
boost::asio::awaitable<std::expected<std::uint8_t, AppError>> run_editor(AppContext context, EditorOptions options);

// The start line: {"url":...,"port":...,"token":...,"demo":...}, compact.
std::string start_line(const std::string& url, std::uint16_t port, const std::string& token, bool demo);

}  // namespace app::server
