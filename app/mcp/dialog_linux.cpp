// The dialog through zenity.
#include "app/mcp/dialog.h"

#include <fmt/format.h>

#include <cstdlib>

#include "app/mcp/agent_text.h"
#include "app/mcp/dialog_process.h"
#include "app/views.h"

namespace app::mcp {
namespace {

constexpr std::string_view zenity = "/usr/bin/zenity";
// zenity's exit status when --timeout ran out.
constexpr int timed_out = 5;

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

DialogResult unavailable(std::string reason) { return DialogResult{DialogAnswer::unavailable, std::move(reason)}; }

}  // namespace

boost::asio::awaitable<DialogResult> show_confirmation_dialog(std::string text) {
  if (!has_display()) co_return unavailable("no display to show it on");
  std::vector<std::string> arguments = {"--question",
                                        "--title=Plinkora",
                                        "--text=" + text,
                                        "--ok-label=Apply",
                                        "--cancel-label=Cancel",
                                        "--default-cancel",
                                        fmt::format("--timeout={}", dialog_timeout_seconds)};
  // zenity reads --text as Pango markup; without this a "<" in a phone's
  // name would break the text.
  arguments.push_back("--no-markup");
  ProcessEnd end = co_await run_helper_program(std::string(zenity), std::move(arguments));
  if (!end.failure.empty()) co_return unavailable(fmt::format("could not run zenity ({})", end.failure));
  if (end.cancelled) co_return DialogResult{DialogAnswer::cancel, {}};
  if (end.exit_code == 0) co_return DialogResult{DialogAnswer::apply, {}};
  if (end.exit_code == timed_out) co_return DialogResult{DialogAnswer::cancel, {}};
  const std::string said = trim_white_space(lossy_utf8(end.err));
  // zenity also exits with 1 when it cannot reach the display.
  if (end.exit_code == 1 && said.find("cannot open display") == std::string::npos)
    co_return DialogResult{DialogAnswer::cancel, {}};
  co_return unavailable(said.empty() ? std::string("the dialog could not be shown")
                                     : fmt::format("the dialog could not be shown ({})", said));
}

}  // namespace app::mcp
