#pragma once
// `plinkora mcp`: the MCP server on standard input and output, until the
// input ends or a stop signal comes, then the wait for running writes.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "app/app_error.h"
#include "app/mcp/server.h"
#include "base/blocking.h"
#include "core/demo_scenario.h"

namespace app::mcp {

struct McpOptions {
  bool demo = false;
  core::DemoScenario demo_scenario = core::DemoScenario::normal;
  bool allow_apply = false;
  bool allow_apply_without_confirmation = false;
  std::optional<DialogAnswer> demo_dialog;
};

// The exit code: 0, or 9 when a write was still running at the end of the
// wait (its result is unknown, as for the editor).
// The context's Wi-Fi browses and pictures run on `blocking`, which must
// outlive every task the server leaves behind.
boost::asio::awaitable<std::expected<std::uint8_t, AppError>> serve_mcp(McpOptions options,
                                                                       base::BlockingExecutor blocking);

// After the wait for writes: 9 when a write still runs (cut off at the
// wait's limit, so its result is unknown), else 0.
std::uint8_t exit_code_after_wait(const AppContext& context);

}  // namespace app::mcp
