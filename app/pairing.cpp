#include "app/pairing.h"

#include <mutex>
#include <utility>

namespace app {

AppTask<void> pair_phone(AppContext context, core::ListedDevice device, core::Duration limit) {
  // Trust is asked only over the cable; that is this Mac's rule, not a
  // failure of the phone.
  if (!context.demo() && device.transport != core::Transport::usb)
    co_return std::unexpected(app_error_pairing_needs_cable());
  auto paired = co_await context.source().pair(device, limit);
  {
    ContextState& state = context.state();
    std::lock_guard lock(state.pairings_mutex);
    if (paired)
      state.pairings.erase(device.udid);
    else
      state.pairings.insert_or_assign(device.udid, PairingState{.running = false, .failure = paired.error()});
  }
  if (!paired) co_return std::unexpected(app_error_from_device_error(paired.error()));
  co_return AppResult<void>{};
}

}  // namespace app
