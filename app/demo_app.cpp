/*
 * Builds the context for a demo run from what core::open_demo sets up, or turns its failure into
 * an app error. The context takes over both the phone and the folder.
 */
#include "app/demo_app.h"

#include <fmt/format.h>

#include "core/demo.h"
#include "core/engine_settings.h"

namespace app {

std::expected<AppContext, AppError> open_demo_app(core::DemoScenario scenario, base::BlockingExecutor blocking,
                                                  core::Clock& clock, core::DemoBackups backups) {
  auto setup = core::open_demo(scenario, backups);
  if (!setup) {
    const core::DemoError& error = setup.error();
    if (error.kind == core::DemoError::Kind::store) return std::unexpected(app_error_from_store_error(error.store));
    return std::unexpected(
        app_error_storage(fmt::format("Could not make a folder for demo data ({}).", error.folder_text)));
  }
  // Copied out before the call below moves the folder away: the order in which arguments are
  // evaluated is not fixed.
  std::filesystem::path data_folder = setup->folder->path();
  return AppContext(DeviceSource::demo(std::move(setup->phone), setup->scenario, clock), std::move(data_folder),
                    core::EngineSettings::demo(), std::move(blocking), std::move(setup->folder), clock);
}

}  // namespace app
