#pragma once
// The few texts that name a part of the computer Plinkora runs on; every
// other text says "this computer". Each platform has its own file.

#include <string>
#include <string_view>

namespace app {

// usbmuxd could not be reached at `socket` (a path or an address): what it
// is and how this platform provides it.
std::string usbmuxd_unreachable_message(std::string_view socket);

}  // namespace app
