#pragma once
// Processes on an event loop: posix_spawn with non-blocking pipes, and a
// pidfd per child that becomes readable when it ends, so the exit status,
// the signal number included, is read without a SIGCHLD handler.

#include <memory>

#include "mac-app/core/ports.h"

namespace mac_app {

// Every child still running when the object goes keeps running, but its
// kept-open input closes.
std::unique_ptr<Processes> make_child_processes(Loop& loop);

}  // namespace mac_app
