#pragma once
// A confirmed write runs as a task of its own: it finishes whatever happens
// to the tool call that asked for it, records its course in the server's
// write task table, and while the call is open sends each step to the
// client as a progress notification.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string>

#include "app/mcp/server.h"
#include "app/mcp/write_tasks.h"
#include "app/writing.h"

namespace app::mcp {

// Runs the prepared write; start_write, or a stand-in in tests.
using WriteRunner = std::function<boost::asio::awaitable<core::ApplyReport>(AppContext, WriteJob, Progress)>;

// The tool result: the write report (error flag set unless it is ok), the
// tool error `cancelled` when the call is cancelled while the write runs
// on, or `internal` when the write task ends without a report; the table
// entry is finished in every case.
boost::asio::awaitable<nlohmann::json> run_write_task(std::shared_ptr<McpServer> server, ToolCall call, WriteJob job,
                                                      ConfirmedBy confirmed_by, WriteRunner runner = {});

// "2026-11-13T10:00:00Z" on the server's wall clock.
std::string server_date(const McpServer& server);

}  // namespace app::mcp
