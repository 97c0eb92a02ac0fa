// The wifi forget command: this Mac forgets a phone's Wi-Fi pairing, and
// changes over Wi-Fi go off with it.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "app/cli/dispatch_internal.h"
#include "app/cli/wifi_texts.h"
#include "app/output.h"
#include "app/wifi_forget.h"
#include "base/result.h"

namespace app {

boost::asio::awaitable<CommandResult> run_wifi_forget(AppContext context, CommandOptions options) {
  CO_TRY(WifiForgotten done, forget_wifi(context, options.device));
  // A reference into done, which lives in the coroutine's frame until the command ends.
  const std::vector<std::string>& forgotten = done.forgotten;
  const bool old_key = done.old_key;
  if (options.json) {
    nlohmann::ordered_json view = nlohmann::ordered_json::object();
    // When there was nothing to forget this is an empty array, and the other keys are still
    // written; only the text form has a separate message for that case.
    view["forgotten"] = forgotten;
    // Fixed at false, because deleting the key here does not reach the phone. The text form says
    // the same in words, and both forms go on to give the reset instructions.
    view["revoked_on_phone"] = false;
    view["on_the_phone"] = wifi_reset_instructions;
    if (old_key) view["old_key_warning"] = wifi_old_key_warning;
    print_json_pretty(view);
    co_return exit_status(ExitCode::done);
  }
  if (forgotten.empty()) {
    write_stdout("No Wi-Fi key to forget.\n");
    // Having nothing to forget counts as success, so running the command twice does no harm to a
    // script.
    co_return exit_status(ExitCode::done);
  }
  std::string text = fmt::format("This computer deleted its Wi-Fi key and record for {}.\n", fmt::join(forgotten, ", "));
  text += "The phone could not be told to forget this computer from here, so it still accepts the deleted key.\n";
  // The warning sits between what was deleted and how to reset the phone, and it appears only when
  // forget_wifi reported an old key.
  if (old_key) text += fmt::format("{}\n", wifi_old_key_warning);
  text += fmt::format("To make the phone forget it: {}\n", wifi_reset_instructions);
  text += "Run `plinkora wifi setup` with the cable to use Wi-Fi again.\n";
  write_stdout(text);
  co_return exit_status(ExitCode::done);
}

}  // namespace app
