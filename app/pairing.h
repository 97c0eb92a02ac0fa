#pragma once
// Asking a phone to trust this Mac, as the command line and the editor's
// background pairing do.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "app/app_context.h"
#include "app/app_error.h"
#include "app/device_request.h"
#include "core/clock.h"
#include "core/device_access.h"

namespace app {

// The longest the person has for the trust question, from the start.
inline constexpr core::Duration pairing_limit = std::chrono::seconds(120);

// Pairs through the device source within `limit` and records the outcome
// in the pairings map (success clears the phone's entry, a failure is kept
// for the device list). A phone reached only over the network is refused
// before anything is asked of it.
AppTask<void> pair_phone(AppContext context, core::ListedDevice device, core::Duration limit);

// Starts a pairing in the background for the editor and agents, who learn
// its outcome from the device list. True when one for that phone was
// already running (nothing new is started), false when one started now. The
// running state is set before the task is spawned, so a second call made at
// once sees it. Fails only when no phone can be chosen.
AppTask<bool> pair_device(AppContext context, DeviceRequest requested);

// The task behind pair_device: pair_phone within pairing_limit, its result
// dropped (a failure stays in the pairings map). It never leaves the phone
// marked running when it ends.
boost::asio::awaitable<void> pairing_task(AppContext context, core::ListedDevice device);

}  // namespace app
