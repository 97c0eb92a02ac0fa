// The dialog through osascript.
#include "app/mcp/dialog.h"

#include <fmt/format.h>

#include "app/mcp/agent_text.h"
#include "app/mcp/dialog_process.h"
#include "app/views.h"

namespace app::mcp {

boost::asio::awaitable<DialogResult> show_confirmation_dialog(std::string text) {
  // The three -e lines form one AppleScript, and what follows them becomes its argv: text, title,
  // timeout. The text is therefore data, and a quote in it cannot end a string in the script.
  std::vector<std::string> arguments = {
      "-e", "on run argv", "-e",
      "display dialog (item 1 of argv) with title (item 2 of argv) buttons {\"Cancel\", \"Apply\"} default button "
      "\"Cancel\" cancel button \"Cancel\" with icon caution giving up after ((item 3 of argv) as integer)",
      "-e", "end run", std::move(text), "Plinkora", std::to_string(dialog_timeout_seconds)};
  ProcessEnd end = co_await run_helper_program("/usr/bin/osascript", std::move(arguments));
  // Looked at first, because without a run there is no exit status or output to judge.
  if (!end.failure.empty())
    co_return DialogResult{DialogAnswer::unavailable, fmt::format("could not run osascript ({})", end.failure)};
  if (end.cancelled) co_return DialogResult{DialogAnswer::cancel, {}};
  if (end.exit_code == 0) {
    const std::string out = lossy_utf8(end.out);
    // "gave up:true" comes first: the answer may name Apply and still have
    // run out of time.
    if (out.find("gave up:true") != std::string::npos) co_return DialogResult{DialogAnswer::cancel, {}};
    // Apply needs exit status 0, no timeout and this exact button name; other output with status 0
    // counts as Cancel.
    if (out.find("button returned:Apply") != std::string::npos) co_return DialogResult{DialogAnswer::apply, {}};
    co_return DialogResult{DialogAnswer::cancel, {}};
  }
  // -128 is the Cancel button.
  if (end.err.find("(-128)") != std::string::npos) co_return DialogResult{DialogAnswer::cancel, {}};
  // What remains is an error other than Cancel, so no answer was given, and osascript's own
  // message becomes the reason.
  const std::string said = trim_white_space(lossy_utf8(end.err));
  co_return DialogResult{DialogAnswer::unavailable, said.empty() ? std::string("the dialog could not be shown")
                                                                 : fmt::format("the dialog could not be shown ({})", said)};
}

}  // namespace app::mcp
