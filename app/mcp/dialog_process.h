#pragma once
// A helper program started directly (posix_spawn, no shell) with its
// standard input empty and its output collected, for the dialogs.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace app::mcp {

struct ProcessEnd {
  // Why it could not be started or waited for; empty when it ran.
  std::string failure;
  // The exit status; none when it ended by a signal.
  std::optional<int> exit_code;
  std::string out;
  std::string err;
  // The waiting coroutine was cancelled: the process was killed.
  bool cancelled = false;
};

// Runs `path` with `arguments` (argv[1] on) and the current environment
// until it ends; a cancellation of the caller kills it.
boost::asio::awaitable<ProcessEnd> run_helper_program(std::string path, std::vector<std::string> arguments);

}  // namespace app::mcp
