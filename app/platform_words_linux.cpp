// Linux: usbmuxd is a daemon of its own, from the distribution's package.
#include "app/platform_words.h"

#include <fmt/format.h>

namespace app {

std::string usbmuxd_unreachable_message(std::string_view socket) {
  return fmt::format(
      "Could not reach usbmuxd, the service that finds iPhones on the USB cable, at {}. Install it (on Debian or "
      "Ubuntu: `sudo apt install usbmuxd`; it starts when an iPhone is plugged in), connect your iPhone with a cable, "
      "unlock it, and try again.",
      socket);
}

}  // namespace app
