#pragma once
// `run`: the one asynchronous function that turns a parsed command line into
// the work of one command. It checks the options that only work together,
// builds the application context for the commands that need a phone (the
// demo phone's under --demo), prints the demo banner and hands over to the
// command. The caller presents an error and turns it into the exit code.
//
// The runtime's blocking pool is started when a command opens a context or
// a probe host, and handed to them; `runtime` must outlive every task the
// command leaves behind (the caller destroys it only after `run` ends).

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>

#include "app/app_error.h"
#include "app/cli/cli.h"

namespace base {
class Runtime;
}  // namespace base

namespace app {

using CommandResult = std::expected<std::uint8_t, AppError>;

boost::asio::awaitable<CommandResult> run(Cli cli, base::Runtime& runtime);

}  // namespace app
