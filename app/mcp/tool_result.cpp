/*
 * Builds the JSON that a tool call answers with, for success and failure alike. An application
 * error is matched by its code against a fixed table, which gives it a retry flag and an
 * instruction for the agent. The resulting ToolError is then written twice, as readable text and
 * as a structured object, and both go through the same final function as a success. That function
 * strips nulls, adds the demo flag and sets the error flag. Nothing here keeps state between
 * calls, so the functions can be used in any order.
 */
#include "app/mcp/tool_result.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace app::mcp {
namespace {

// Shared by the four codes that point to a lost or silent connection: disconnected,
// device_timeout, device_error and usbmuxd_unavailable.
constexpr std::string_view check_connection =
    "Ask the person to check the cable, unlock the phone and stay on the Home Screen, then try again.";

// One row of the table below. The views point at string literals, which live as long as the
// program, so a row owns nothing.
struct NextStep {
  std::string_view code;
  bool retryable;
  std::string_view next_step;
};

// Searched from the top by exact code, so a second row with the same code would never be reached.
// The flag tells whether repeating the identical call can work once the step is done: "locked" is
// true because unlocking is enough, while "stale_plan" is false because a new plan has to be made
// first. A new error code needs a row here, or it gets the general fallback of
// next_step_for_error.
constexpr std::array next_steps = {
    NextStep{"no_device", true,
             "Ask the person to connect the iPhone or iPad to this computer with a USB cable and unlock it, then call "
             "list_devices. To use Wi-Fi instead of the cable, the person must do a one-time setup first: plug the "
             "phone into this computer, unlock it, and run `plinkora wifi setup` in a terminal; after that the phone can be "
             "listed over Wi-Fi when it is on the same network as this computer. Reading works over Wi-Fi; writing "
             "changes needs the cable unless the person turned on changes over Wi-Fi."},
    NextStep{"not_trusted", false,
             "Call pair_device, then ask the person to unlock the phone, tap Trust on “Trust This Computer?” and "
             "enter their passcode."},
    NextStep{"trust_declined", false,
             "The phone declined to trust this computer. Ask the person to unplug it and plug it back in; then call "
             "pair_device and ask them to tap Trust and enter their passcode."},
    NextStep{"trust_pending", true,
             "Ask the person to unlock the phone and tap Trust on “Trust This Computer?”, then try again."},
    NextStep{"locked", true, "Ask the person to unlock the phone and stay on the Home Screen, then try again."},
    NextStep{"disconnected", true, check_connection},
    NextStep{"device_timeout", true, check_connection},
    NextStep{"device_error", true, check_connection},
    NextStep{"usbmuxd_unavailable", true, check_connection},
    NextStep{"busy", true,
             "Another write to this phone is running. Wait for it (write_status shows it), then try again."},
    NextStep{"stale_plan", false,
             "The Home Screen changed. Call read_layout, then plan_changes again, and show the person the new "
             "changes."},
    NextStep{"backup_not_found", false, "Call list_backups for the backup ids of this device."},
    NextStep{"wrong_device", false, "Ask the person to disconnect other devices, then call list_devices."},
    NextStep{"wifi_changes_off", false,
             "Nothing was sent. The phone is reachable only over Wi-Fi, and changes over Wi-Fi are off for it. Ask "
             "the person to plug the phone into this computer with the USB cable and unlock it, then call the tool "
             "again. Do not turn changes over Wi-Fi on yourself: only the person may, by running `plinkora wifi "
             "changes on` in a terminal (it is new; the cable is the tested route)."},
    NextStep{"wifi_not_trusted", false,
             "Wi-Fi must be set up again; pair_device does not fix this. Ask the person to plug the phone into this "
             "computer with the USB cable, unlock it, and run `plinkora wifi setup` in a terminal. With the cable in, the "
             "phone can be used at once."},
    NextStep{"wifi_identity_failed", false,
             "Nothing was sent to the device on the network: it could not prove it is the person's phone. Do not "
             "retry over Wi-Fi. Tell the person, and ask them to use the USB cable; if their phone was erased or "
             "reset they can run `plinkora wifi setup` with the cable."},
    NextStep{"wifi_setup_unverified", false, "Wi-Fi was not set up; the cable keeps working. Tell the person what happened."},
    NextStep{"wifi_setup_refused", false, "Wi-Fi was not set up; the cable keeps working. Tell the person what happened."},
};

}  // namespace

ToolError tool_error(std::string code, std::string message, bool retryable, std::string next_step) {
  return ToolError{std::move(code), std::move(message), retryable, std::move(next_step)};
}

// Not retryable, because the same arguments would be refused again; the message should say which
// part was wrong.
ToolError invalid_arguments(std::string message) {
  return tool_error("invalid_arguments", std::move(message), false,
                    "Fix the arguments (see the tool's input schema) and call again.");
}

// Copies the code and message out of the error and takes the other two values from the first
// matching row.
ToolError next_step_for_error(const AppError& error) {
  for (const NextStep& step : next_steps)
    if (step.code == error.code)
      return tool_error(std::string(error.code), error.message, step.retryable, std::string(step.next_step));
  // A code without a row keeps its own code and message but counts as not retryable.
  return tool_error(std::string(error.code), error.message, false, "Tell the person what happened. Nothing was written.");
}

// Works in place and recurses into what it keeps. A null that is an element of a list stays, since
// dropping it would shift the later elements, and a value that is itself null is left alone. So
// {"a":null,"b":[null,{"c":null}]} becomes {"b":[null,{}]}.
void remove_nulls(nlohmann::json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end();) {
      if (it->is_null()) {
        // Erasing invalidates the iterator, so the loop goes on from the one erase returns and
        // steps forward itself in the other branch alone.
        it = value.erase(it);
      } else {
        remove_nulls(*it);
        ++it;
      }
    }
  } else if (value.is_array()) {
    for (nlohmann::json& element : value) remove_nulls(element);
  }
}

nlohmann::json tool_result(bool demo, std::string text, nlohmann::json structured, bool is_error) {
  // Setting a member by name below throws on a list, a string or a number, so anything that is not
  // an object is replaced by an empty one.
  if (!structured.is_object()) structured = nlohmann::json::object();
  remove_nulls(structured);
  // Set after the nulls are gone, and it overwrites a "demo" member the tool may have supplied.
  structured["demo"] = demo;
  if (demo) text = std::string(demo_notice) + "\n\n" + text;
  // Made a list even for its single text block, so that dispatch_tool can append an image to it.
  nlohmann::json content = nlohmann::json::array();
  content.push_back({{"type", "text"}, {"text", std::move(text)}});
  return {{"content", std::move(content)}, {"structuredContent", std::move(structured)}, {"isError", is_error}};
}

std::string error_text(const ToolError& error) {
  return fmt::format("Error ({}): {}\nRetrying the same call helps: {}.\nNext step: {}", error.code, error.message,
                     error.retryable ? "yes, after the next step" : "no", error.next_step);
}

// Text and structured object come from the same ToolError, so an agent that reads just one of them
// still gets the code, the retry flag and the next step.
nlohmann::json error_result(bool demo, const ToolError& error) {
  nlohmann::json structured = {{"error",
                                {{"code", error.code},
                                 {"message", error.message},
                                 {"retryable", error.retryable},
                                 {"next_step", error.next_step}}}};
  return tool_result(demo, error_text(error), std::move(structured), true);
}

}  // namespace app::mcp
