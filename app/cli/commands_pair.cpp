// The pair command: asks the phone on the cable to trust this Mac and waits
// for the person to answer on the phone.

#include <nlohmann/json.hpp>

#include "app/cli/dispatch_internal.h"
#include "app/output.h"
#include "app/pairing.h"
#include "base/result.h"

namespace app {

boost::asio::awaitable<CommandResult> run_pair(AppContext context, CommandOptions options) {
  if (!options.json && !options.demo) {
    write_stdout("Unlock your iPhone. When it asks \u201cTrust This Computer?\u201d, tap Trust and enter your passcode.\n");
    write_stdout("Waiting up to 2 minutes...\n");
  }
  CO_TRY(core::ListedDevice device, co_await select_device(context, options.device));
  CO_TRY_VOID(co_await pair_phone(context, std::move(device), pairing_limit));
  if (options.json) {
    nlohmann::ordered_json paired = nlohmann::ordered_json::object();
    paired["paired"] = true;
    print_json_pretty(paired);
  } else {
    write_stdout("Done: your iPhone trusts this computer.\n");
  }
  co_return exit_status(ExitCode::done);
}

}  // namespace app
