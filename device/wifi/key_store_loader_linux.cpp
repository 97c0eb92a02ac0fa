// The Secret Service store as the program sees it: the key-store module is
// opened at the first read, save or delete, so that a command that never
// touches a Wi-Fi key never loads libsecret and the session bus client.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/module.h"
#include "device/wifi/key_store_module.h"

namespace device::wifi {
namespace {

// The static is filled once, even when several threads arrive together, and it keeps an error as
// well as a module. A load that returned an error is therefore not tried again while the program
// runs, and later calls read the same reason from it.
const std::expected<const SecretModule*, std::string>& secret_module() {
  static const auto calls = base::load_module_as<SecretModule>(secret_module_file, secret_module_entry);
  return calls;
}

class SecretServiceStore final : public KeyStore {
public:
  explicit SecretServiceStore(std::string service) : service_(std::move(service)) {}

  KeyResult<void> check_usable() override {
    SecretServiceCalls* calls = open();
    if (!calls) return std::unexpected(fmt::format("the keyring's module could not be loaded: {}", secret_module().error()));
    return calls->check_usable();
  }

  KeyResult<std::optional<tethrix::SecretBytes>> read_key(std::string_view udid) override {
    SecretServiceCalls* calls = open();
    if (!calls) return std::unexpected(unavailable("reading the Wi-Fi key"));
    // The callback writes to this local by reference, so the module may call it only while
    // read_key is running.
    std::optional<tethrix::SecretBytes> key;
    const KeyResult<bool> found =
        calls->read_key(udid, [&](std::span<const std::uint8_t> bytes) { key.emplace(bytes); });
    // There are three outcomes: an error is passed on, false becomes a successful but empty
    // optional, and true returns the key the callback stored. A missing item is thus not a
    // failure.
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::nullopt;
    return key;
  }

  KeyResult<void> save_key(std::string_view udid, std::span<const std::uint8_t> data) override {
    SecretServiceCalls* calls = open();
    if (!calls) return std::unexpected(unavailable("saving the Wi-Fi key"));
    return calls->save_key(udid, data);
  }

  KeyResult<bool> delete_key(std::string_view udid) override {
    SecretServiceCalls* calls = open();
    if (!calls) return std::unexpected(unavailable("deleting the Wi-Fi key"));
    return calls->delete_key(udid);
  }

  std::string location() const override {
    // Reads only the stored name, so asking where keys are kept does not load the module.
    return fmt::format("the Secret Service's default keyring (item “{}”)", service_);
  }

  std::string debug() const override { return fmt::format("SecretService {{ service: \"{}\" }}", service_); }

private:
  // Returns null when the module could not be opened. The store keeps ownership, so the pointer
  // must not outlive it.
  SecretServiceCalls* open() {
    // call_once lets concurrent first calls create one object and makes calls_ visible to each
    // thread that passes it. A failed load also uses up the flag, so this store stays without
    // calls_.
    std::call_once(opened_, [this] {
      if (const auto& module = secret_module()) calls_ = (*module)->make(service_);
    });
    return calls_.get();
  }

  // As the Secret Service's own failures read, with the reason the module
  // could not be opened as the error.
  static std::string unavailable(std::string_view action) {
    return fmt::format("{} failed (Secret Service error: {})", action, secret_module().error());
  }

  std::string service_;
  std::once_flag opened_;
  std::unique_ptr<SecretServiceCalls> calls_;
};

}  // namespace

std::string_view key_store_name() { return "your keyring (Secret Service)"; }

std::string_view key_store_advice() {
  return "Unlock your keyring (log in to the desktop, or unlock it in your keyring app), then try again. On a server "
         "or over SSH there is none: start one in a session, for example `dbus-run-session -- bash`, then in that "
         "shell `gnome-keyring-daemon --unlock --components=secrets` (it reads the keyring's password from its "
         "input), and run plinkora there.";
}

std::shared_ptr<KeyStore> make_system_key_store(std::string service) {
  return std::make_shared<SecretServiceStore>(std::move(service));
}

}  // namespace device::wifi
