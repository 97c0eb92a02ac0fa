#pragma once
// `plinkora probe`, apart from the other commands: it needs no application
// context, and its tests hand it the phones' host directly.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/cli/cli.h"
#include "app/cli/dispatch.h"
#include "base/blocking.h"
#include "device/probe/run.h"

namespace app {

struct ProbeCommandOptions {
  bool json = false;
  bool demo = false;
  std::optional<std::string> device;
  // The host the probe reaches phones through; none: from the environment,
  // browsing on `blocking`.
  std::optional<device::probe::ProbeHost> host;
  // The runtime's blocking pool; needed unless `host` is given or the probe
  // is refused under --demo.
  std::optional<base::BlockingExecutor> blocking;
};

// Refused under --demo before anything is made. The folder is created with
// its parents, the lines are printed as they come (not with --json), and
// summary.txt holds them all. Exit code 0 even when a problem was found.
boost::asio::awaitable<CommandResult> run_probe_command(command::Probe probe, ProbeCommandOptions options);

}  // namespace app
