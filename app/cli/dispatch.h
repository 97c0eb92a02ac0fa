#pragma once
// `run`: the one asynchronous function that turns a parsed command line into
// the work of one command. It checks the options that only work together,
// builds the application context for the commands that need a phone (the
// demo phone's under --demo), prints the demo banner and hands over to the
// command. The caller presents an error and turns it into the exit code.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>

#include "app/app_error.h"
#include "app/cli/cli.h"

namespace app {

using CommandResult = std::expected<std::uint8_t, AppError>;

boost::asio::awaitable<CommandResult> run(Cli cli);

}  // namespace app
