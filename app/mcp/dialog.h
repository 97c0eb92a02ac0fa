#pragma once
// The confirmation dialog on this computer, for clients that cannot show a
// form: Apply, Cancel, or a dialog that cannot be shown here. One file per
// platform: osascript on macOS, zenity on Linux. The text is handed over as
// one argument, never through a shell.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "app/mcp/server.h"

namespace app::mcp {

// The dialog gives up by itself after this long, which counts as Cancel.
inline constexpr int dialog_timeout_seconds = 60;

struct DialogResult {
  DialogAnswer answer = DialogAnswer::cancel;
  std::string reason;  // why it could not be shown, for unavailable
};

// Shows the dialog and waits for the person. Cancelling the waiting
// coroutine ends the dialog's process and counts as Cancel.
boost::asio::awaitable<DialogResult> show_confirmation_dialog(std::string text);

}  // namespace app::mcp
