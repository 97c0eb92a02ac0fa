// macOS: usbmuxd is part of the system and starts with Finder's device support.
#include "app/platform_words.h"

#include <fmt/format.h>

namespace app {

std::string usbmuxd_unreachable_message(std::string_view socket) {
  return fmt::format(
      "Could not reach the macOS service that finds iPhones (usbmuxd) at {}. Connect your iPhone with a cable, open "
      "Finder once, and try again.",
      socket);
}

}  // namespace app
