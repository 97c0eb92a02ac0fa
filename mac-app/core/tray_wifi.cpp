// Wi-Fi set-up: a second run of plinkora with `wifi setup`, its result in an
// alert.
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "mac-app/core/status_text.h"
#include "mac-app/core/tray.h"

namespace mac_app {

namespace {

// The success report of the `wifi setup` run. `old_key_warning` stays unset when the report has no
// such key.
struct Done {
  std::string name;
  bool already = false;
  std::optional<std::string> old_key_warning;
};

std::optional<Done> decode_done(std::string_view out) {
  // With exceptions turned off, malformed or empty output parses to a discarded value. That is not
  // an object, so the next check turns it away.
  const nlohmann::json value = nlohmann::json::parse(out, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  const auto name = value.find("name");
  const auto already = value.find("already");
  const auto warning = value.find("old_key_warning");
  // Both keys must be there with the right type, since `get` throws on a mismatch.
  if (name == value.end() || !name->is_string() || already == value.end() || !already->is_boolean())
    return std::nullopt;
  Done done{.name = name->get<std::string>(), .already = already->get<bool>()};
  if (warning != value.end()) {
    // A warning of the wrong type rejects the whole report instead of being dropped without a
    // word; `wifi_done` then shows its failure alert.
    if (!warning->is_string()) return std::nullopt;
    done.old_key_warning = warning->get<std::string>();
  }
  return done;
}

std::optional<std::string> decode_error_message(std::string_view out) {
  const nlohmann::json value = nlohmann::json::parse(out, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  const auto message = value.find("message");
  if (message == value.end() || !message->is_string()) return std::nullopt;
  return message->get<std::string>();
}

// Cuts white space at both ends. For "  no\n", `first` is 2 and the last kept place is 3, so 3 - 2
// + 1 = 2 characters remain. Once `first` is found, the search from the end must succeed too.
std::string trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

// Output kept of one stream of the run.
struct Collected {
  std::string out, err;
  // Appends only what still fits under `run_output_limit` and drops the rest. With a limit of 10
  // and 8 bytes held, a chunk of 5 adds 2. The inner `min` keeps the subtraction from wrapping
  // below zero.
  static void keep(std::string& into, std::string_view bytes) {
    into.append(bytes.substr(0, std::min(bytes.size(), run_output_limit - std::min(run_output_limit, into.size()))));
  }
};

}  // namespace

void Tray::set_up_wifi() {
  if (state_.quitting || state_.wifi_running) return;
  const std::string text =
      "Plug your iPhone or iPad into this computer with a cable and unlock it, then click Set Up.\n\n"
      "After this, Plinkora can read it over Wi-Fi when both are on the same network. The phone already trusts this "
      "computer, so it should not ask anything, but it will list this computer among its paired computers. The key is kept in "
      "your keyring (Secret Service).\n\n"
      "Changes are still written over the cable. Writing them over Wi-Fi is new and stays off unless you turn it on "
      "in a terminal with: plinkora wifi changes on";
  const std::vector<AlertButton> buttons = {{"Set Up", ""}, {"Cancel", ""}};
  // Set Up is button 0; any other answer leaves everything as it was.
  if (alert("Set up Wi-Fi?", text, buttons) != 0) return;
  // Asked again because the alert runs its own event loop, in which a quit or another set-up may
  // have begun.
  if (state_.quitting || state_.wifi_running) return;

  // Set before the start, because `wifi_done` ignores a result while this is false. It also keeps
  // `refresh_device_line` from replacing the status line during the run.
  state_.wifi_running = true;
  set_status(status_text::setting_up_wifi);
  refresh_menu_state();

  // Shared by the three callbacks, which run after this function has returned.
  auto collected = std::make_shared<Collected>();
  ChildEvents events{
      .out = [collected](std::string_view bytes) { Collected::keep(collected->out, bytes); },
      .err = [collected](std::string_view bytes) { Collected::keep(collected->err, bytes); },
      .exited =
          [this, alive = std::weak_ptr<int>(alive_), collected](ExitStatus status) {
            // The run may outlast the Tray; once `alive_` is gone, its result is dropped.
            if (alive.lock()) wifi_done(status.code, collected->out, collected->err);
          },
  };
  const auto arguments = helper::wifi_arguments(state_.demo);
  auto started = ports_.processes.start(helper_path().string(), arguments, ChildInput::null_device, ChildErrors::pipe,
                                        std::move(events));
  // A failed start takes the same way out as a failed run, with the error standing in for the
  // error stream, so the flag and the menu are restored.
  if (!started) wifi_done(-1, "", started.error());
}

void Tray::wifi_done(int status, std::string_view out, std::string_view err) {
  if (!state_.wifi_running) return;
  // Cleared before the alerts below, which block, so the menu is usable again while one is open.
  state_.wifi_running = false;
  set_status(state_.started ? status_text::ready : status_text::starting);
  refresh_menu_state();

  if (status == 0) {
    // Exit code 0 alone is not enough: a report that does not decode falls through to the failure
    // alert.
    if (const std::optional<Done> done = decode_done(out)) {
      std::string text = done->already
                             ? done->name + " was already set up for Wi-Fi. Nothing changed."
                             : done->name +
                                   " can now be read over Wi-Fi. Keep it unlocked and on the same network as this computer. "
                                   "If the computer asks whether Plinkora may find devices on your local network, allow it.";
      if (done->old_key_warning) text += "\n\nImportant: " + *done->old_key_warning;
      alert(done->already ? "Already set up" : "Wi-Fi is set up", text);
      return;
    }
  }
  // The reason is taken from the JSON message in the output, else from the error stream. If the
  // one chosen is empty, the exit code is named, such as "(exit code 3)".
  std::string text = decode_error_message(out).value_or(trimmed(base::lossy_utf8(err)));
  if (text.empty()) text = "Something went wrong (exit code " + std::to_string(status) + ").";
  alert("Wi-Fi was not set up", text);
}

}  // namespace mac_app
