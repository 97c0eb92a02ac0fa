#pragma once
// The person's own yes before a write: nobody is asked when the server was
// started without confirmation; else the agent's client shows a form when it
// can (as an input request answered in a second call on the stateless
// protocol, as an elicitation request on older ones); else a dialog on this
// computer asks.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/mcp/dialog.h"
#include "app/mcp/server.h"
#include "app/mcp/tool_result.h"
#include "app/mcp/write_tasks.h"

namespace app::mcp {

struct ConfirmationRequest {
  // Ties a client's answer to this very write: "apply|{digest}",
  // "restore|{udid}|{backup id}".
  std::string key;
  std::string question;                // the form's first line
  std::string phone_name;              // as recorded, else "the phone"
  std::vector<std::string> changes;    // cleaned sentences
  std::vector<std::string> warnings;   // shown beside them
  std::string fingerprint;             // the Home Screen the changes were worked out against
  std::string action;                  // for the dialog: "write changes to the Home Screen"
};

struct ConfirmationAnswer {
  enum class Kind { yes, no, pass_on };
  Kind kind = Kind::no;
  ConfirmedBy confirmed_by = ConfirmedBy::agent;  // yes
  std::string reason;                             // no
  // pass_on: the tool result to answer with as it is.
  std::shared_ptr<const nlohmann::json> result;
};

// A confirmation form waits this long for the client's answer; a request
// state is valid this long.
inline constexpr std::int64_t confirmation_lifetime_ms = 600 * 1000;

// The message of the client's form and the text of the dialog.
std::string form_text(const ConfirmationRequest& request, bool demo);
std::string dialog_text(const ConfirmationRequest& request, bool demo);

// How the dialog is shown; the platform's dialog, or a stand-in in tests.
using DialogShower = std::function<boost::asio::awaitable<DialogResult>(std::string text)>;

boost::asio::awaitable<ConfirmationAnswer> confirm_with_person(std::shared_ptr<McpServer> server, ToolCall call,
                                                               ConfirmationRequest request, DialogShower dialog = {});

}  // namespace app::mcp
