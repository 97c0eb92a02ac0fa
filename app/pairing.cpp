#include "app/pairing.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <mutex>
#include <utility>

#include "app/devices.h"
#include "base/result.h"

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

namespace {

// A pairing that ended without recording its outcome (refused before the
// phone was asked, or a failure thrown out of it) must not keep the phone
// shown as waiting for the person forever. Only those endings clear: after
// an outcome was recorded a new pairing may already have set the entry.
void clear_running(ContextState& state, const std::string& udid) {
  std::lock_guard lock(state.pairings_mutex);
  auto it = state.pairings.find(udid);
  if (it != state.pairings.end() && it->second.running) state.pairings.erase(it);
}

}  // namespace

AppTask<bool> pair_device(AppContext context, DeviceRequest requested) {
  CO_TRY(core::ListedDevice device, co_await select_device(context, std::move(requested)));
  {
    ContextState& state = context.state();
    std::lock_guard lock(state.pairings_mutex);
    auto it = state.pairings.find(device.udid);
    if (it != state.pairings.end() && it->second.running) co_return true;
    // Replaces the failure of an earlier attempt.
    state.pairings.insert_or_assign(device.udid, PairingState{.running = true, .failure = std::nullopt});
  }
  auto executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<ContextState> state = context.shared_state();
  std::string udid = device.udid;
  boost::asio::co_spawn(executor, pairing_task(std::move(context), std::move(device)),
                        [state, udid](std::exception_ptr failure) {
                          if (failure) clear_running(*state, udid);
                        });
  co_return false;
}

boost::asio::awaitable<void> pairing_task(AppContext context, core::ListedDevice device) {
  AppResult<void> paired = co_await pair_phone(context, device, pairing_limit);
  if (!paired && paired.error().code == app_error_pairing_needs_cable().code)
    clear_running(context.state(), device.udid);
}

}  // namespace app
