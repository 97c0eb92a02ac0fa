// The status line: the phone's state, asked of the editor server each time
// the menu opens.
#include "mac-app/core/status_text.h"
#include "mac-app/core/tray.h"

namespace mac_app {

void Tray::refresh_device_line() {
  if (!state_.started || state_.quitting || state_.wifi_running || state_.finishing_write) return;
  const std::optional<std::string> url = helper::state_url(state_.started->port);
  if (!url) return;
  if (state_.status_line.starts_with("Starting") || state_.status_line == status_text::ready)
    set_status(status_text::looking);
  const std::string token = state_.started->token;
  std::vector<std::pair<std::string, std::string>> headers = {{"x-plinkora-token", token}};
  ports_.http.get(*url, std::move(headers), state_request_limit,
                  [this, alive = std::weak_ptr<int>(alive_), token](std::optional<std::string> body) {
                    if (!alive.lock()) return;
                    // An answer from an earlier server run, or one that comes
                    // while a write is being finished, is dropped.
                    if (!state_.started || state_.started->token != token || state_.finishing_write) return;
                    const std::optional<StateView> state = body ? decode_state_view(*body) : std::nullopt;
                    set_status(state ? status_text::describe(*state) : std::string(status_text::no_answer));
                  });
}

}  // namespace mac_app
