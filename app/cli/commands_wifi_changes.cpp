// The wifi changes command: turns writing over Wi-Fi on or off for one
// phone. Only a person at a terminal can turn it on.

#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/cli/dispatch_internal.h"
#include "app/cli/prompt.h"
#include "app/output.h"
#include "app/wifi_changes.h"
#include "base/result.h"

namespace app {

// The result of typed_answer must equal "allow" in full, so a plain "yes" does not count as
// consent.
bool answer_is_allow(std::string_view answer) { return typed_answer(answer) == "allow"; }

boost::asio::awaitable<CommandResult> run_wifi_changes(AppContext context, CommandOptions options, bool on) {
  // Checked before anything is chosen or read: a program or an agent must
  // never reach the question.
  if (on && ::isatty(STDIN_FILENO) != 1) {
    co_return std::unexpected(app_error_needs_confirmation(
        "Changes over Wi-Fi can only be turned on by a person: run `plinkora wifi changes on` in a terminal and "
        "answer its question. Nothing was changed."));
  }
  // The udid is settled before the question, so the person sees which phone the answer applies to,
  // and the same udid is then saved.
  CO_TRY(std::string udid, co_await wifi_device_udid(context, options.device));
  if (on) {
    // The question goes to standard error, which keeps standard output to the result alone, also
    // when --json is used at a terminal.
    write_stderr(
        "Writing changes over Wi-Fi is new and has not been tried on a phone yet; the USB cable is the tested "
        "route. Every change still gets the same checks, backup, readback and automatic undo.\n");
    write_stderr(fmt::format("To allow changes over Wi-Fi for {}, type \"allow\": ", udid));
    auto line = read_answer_line();
    if (!line) {
      co_return std::unexpected(
          AppError::bad_request(fmt::format("Could not read your answer ({}).", line.error().message())));
    }
    // Any other answer, an empty one included, ends here before the setting is written, with a
    // failure status so that a caller can tell it from consent.
    if (!answer_is_allow(*line)) {
      write_stderr("Changes over Wi-Fi stay off. Nothing changed.\n");
      co_return exit_status(ExitCode::failure);
    }
  }
  // Saved before anything is reported: if saving fails, the command ends with that error and
  // prints no "on" or "off" message.
  CO_TRY_VOID(set_wifi_changes(context.data_folder(), udid, on));
  if (options.json) {
    nlohmann::ordered_json view = nlohmann::ordered_json::object();
    view["udid"] = udid;
    view["changes_over_wifi"] = on;
    print_json_pretty(view);
  } else if (on) {
    write_stdout(fmt::format("Changes over Wi-Fi are on for {}.\n", udid));
    write_stdout(
        "This is new: the USB cable is the tested route. Every change still gets the same checks, backup, readback "
        "and automatic undo; with the cable in, the cable is used.\n");
  } else {
    write_stdout(fmt::format(
        "Changes over Wi-Fi are off for {}. Reading over Wi-Fi still works; plug in the cable to apply changes.\n",
        udid));
  }
  co_return exit_status(ExitCode::done);
}

}  // namespace app
