#pragma once
// Asking a phone to trust this Mac, as the command line and the editor's
// background pairing do.

#include "app/app_context.h"
#include "app/app_error.h"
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

}  // namespace app
