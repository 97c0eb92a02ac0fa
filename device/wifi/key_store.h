#pragma once
// Where the secret half of each phone's Wi-Fi pairing lives: one item per
// phone in the system's key store (the login Keychain on the Mac, the Secret
// Service's default collection on Linux), never in a plain file. The calls
// are synchronous and keep no state between them, so concurrent callers need
// no lock.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "device-protocol/remote_pairing/crypto.h"

namespace device::wifi {

// The key store's service name and the items' label.
inline constexpr std::string_view key_store_service = "com.plinkora.wifi-pairing";
inline constexpr std::string_view key_item_label = "Plinkora Wi-Fi pairing";

// Failures are texts for people; none names a key byte.
template <class T>
using KeyResult = std::expected<T, std::string>;

class KeyStore {
public:
  virtual ~KeyStore() = default;
  // None when the phone has no item.
  virtual KeyResult<std::optional<tethrix::SecretBytes>> read_key(std::string_view udid) = 0;
  // Deletes the phone's item, then adds the new one; when the delete fails
  // the old item stays and nothing is added.
  virtual KeyResult<void> save_key(std::string_view udid, std::span<const std::uint8_t> data) = 0;
  // Whether an item existed.
  virtual KeyResult<bool> delete_key(std::string_view udid) = 0;
  // Whether keys can be kept and read now: the store is reachable and
  // unlocked. Asked before anything is sent to a phone, so a store that
  // would fail at the end fails first; never prompts. The error is the
  // reason, for the person.
  virtual KeyResult<void> check_usable() = 0;
  // Where keys are kept, for messages to the person.
  virtual std::string location() const = 0;
  // The implementation and its service; never a key.
  virtual std::string debug() const = 0;
};

// The platform's store under `service`.
std::shared_ptr<KeyStore> make_system_key_store(std::string service = std::string(key_store_service));

// The person's name for the platform's store ("your login Keychain",
// "your keyring (Secret Service)"), and what to do when it cannot be used.
std::string_view key_store_name();
std::string_view key_store_advice();

// Keychain status texts, kept apart from the Keychain itself so that every
// platform's tests pin them.
//
// The reason appended to a Keychain error for the statuses a person can act
// on; empty for any other.
std::string_view keychain_status_text(std::int32_t status);
// "{action} failed (Keychain error {status}){reason}".
std::string keychain_error_text(std::string_view action, std::int32_t status);

}  // namespace device::wifi
