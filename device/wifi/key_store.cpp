/*
 * Builds the message for a failed Keychain call from the action and its status number, taking the
 * status as a plain integer so that no Keychain header is needed.
 */
#include "device/wifi/key_store.h"

#include <fmt/format.h>

namespace device::wifi {

std::string_view keychain_status_text(std::int32_t status) {
  switch (status) {
    case -34018: return " (this build is not allowed to use the Keychain)";     // missing entitlement
    case -25308: return " (the Keychain is locked; log in or unlock it)";        // interaction not allowed
    case -25293:                                                                 // authorisation failed
    case -128: return " (access to the Keychain item was refused)";              // user cancelled
    default: return {};
  }
}

std::string keychain_error_text(std::string_view action, std::int32_t status) {
  // The reason brings its own leading space and brackets, so an unlisted status such as -1 ends
  // the text at "(Keychain error -1)".
  return fmt::format("{} failed (Keychain error {}){}", action, status, keychain_status_text(status));
}

}  // namespace device::wifi
