#pragma once
// Stopping without cutting a write off: Ctrl-C, SIGTERM and SIGHUP are
// heard, announced while a write runs, and only end the program once it has
// ended (or, for the servers, once the longest write time has passed).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "core/apply_report.h"

namespace app {

// From now on SIGINT, SIGTERM and SIGHUP are heard instead of ending the
// process. Call before anything may send them (the stdin watcher).
void hear_stop_signals(boost::asio::any_io_executor executor);

// Completes when SIGINT, SIGTERM or SIGHUP arrives while it waits, or when
// one came while no call was waiting (so a stop asked for during start-up
// is kept). From the first call on, these signals no longer end the
// process by default: the one process-wide signal set that hears them is
// kept for the rest of the run (Asio restores the default action when the
// last set goes). Without SIGTERM or SIGHUP it waits for SIGINT alone;
// without even that it completes at once. Never throws.
boost::asio::awaitable<void> shutdown_signal();

// Waits for `write` to end, announcing each signal that comes meanwhile
// (the first notice once, then the later notice); never cancels the write
// and sets no limit. Gives the write's report unchanged.
boost::asio::awaitable<core::ApplyReport> finish_write_on_signal(boost::asio::awaitable<core::ApplyReport> write);

// The line and "\n" on standard error, in one write; a failure is ignored.
void print_notice(std::string_view text);

}  // namespace app
