#pragma once
// The run of --demo: everything a command, the editor server or the MCP
// server needs to work on the pretend iPhone instead of real phones.

#include <expected>

#include "app/app_context.h"
#include "app/app_error.h"
#include "base/blocking.h"
#include "core/clock.h"
#include "core/demo.h"
#include "core/demo_scenario.h"

namespace app {

// A fresh private data folder (removed when the last copy of the context is
// gone), the demo phone with the built-in data, the seeded "demo-sample"
// backup from the start of the UTC day, the demo engine settings, and the
// context over them, making its pictures on `blocking`. Fails with "storage" when the folder
// cannot be made or the backup cannot be stored (the folder is then removed at once).
// With DemoBackups::none the backup is left out.
std::expected<AppContext, AppError> open_demo_app(core::DemoScenario scenario, base::BlockingExecutor blocking,
                                                  core::Clock& clock = core::system_clock(),
                                                  core::DemoBackups backups = core::DemoBackups::sample);

}  // namespace app
