#pragma once
// The calls of the key-store module (plinkora_secret.so), the only code that
// links libsecret: the program opens it the first time a Wi-Fi key is read,
// saved or deleted (base/module.h). A key read is handed to `take` while
// libsecret still holds it, so that the program keeps it in its own wiped
// memory.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "device/wifi/key_store.h"

namespace device::wifi {

inline constexpr const char* secret_module_file = "plinkora_secret.so";
inline constexpr const char* secret_module_entry = "plinkora_secret_module";

using KeyTaker = std::function<void(std::span<const std::uint8_t>)>;

// As KeyStore's calls; read_key is false when the phone has no item.
class SecretServiceCalls {
public:
  virtual ~SecretServiceCalls() = default;
  virtual KeyResult<void> check_usable() = 0;
  virtual KeyResult<bool> read_key(std::string_view udid, const KeyTaker& take) = 0;
  virtual KeyResult<void> save_key(std::string_view udid, std::span<const std::uint8_t> data) = 0;
  virtual KeyResult<bool> delete_key(std::string_view udid) = 0;
};

struct SecretModule {
  std::unique_ptr<SecretServiceCalls> (*make)(std::string service);
};

}  // namespace device::wifi
