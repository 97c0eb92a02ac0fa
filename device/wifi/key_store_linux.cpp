// The Secret Service store through libsecret: one item per phone in the
// default collection, found by the schema's `service` and `account`
// attributes, holding the key as a binary secret. Built as the key-store
// module, opened on first use.
#include "device/wifi/key_store_module.h"

#include <libsecret/secret.h>

#include <memory>

#include <fmt/format.h>

namespace device::wifi {
namespace {

const SecretSchema* wifi_schema() {
  static const SecretSchema schema = {
      "com.plinkora.wifi-pairing",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// What a person can do about the failures they can act on.
std::string_view secret_service_reason(const GError& error) {
  if (error.domain == SECRET_ERROR && error.code == SECRET_ERROR_IS_LOCKED) {
    return " (the keyring is locked; log in or unlock it)";
  }
  if (error.domain == G_DBUS_ERROR &&
      (error.code == G_DBUS_ERROR_SERVICE_UNKNOWN || error.code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
       error.code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND || error.code == G_DBUS_ERROR_SPAWN_EXEC_FAILED)) {
    return " (no Secret Service is running; start a keyring such as GNOME Keyring)";
  }
  if (error.domain == G_IO_ERROR && error.code == G_IO_ERROR_NOT_FOUND) {
    // No session bus to ask.
    return " (no Secret Service is running; start a keyring such as GNOME Keyring)";
  }
  if (error.domain == G_IO_ERROR && error.code == G_IO_ERROR_CANCELLED) {
    return " (access to the keyring was refused)";
  }
  return {};
}

std::string secret_service_error(std::string_view action, GError* raw) {
  const ErrorPtr error(raw);
  if (!error) return fmt::format("{} failed (Secret Service error)", action);
  return fmt::format("{} failed (Secret Service error: {}){}", action, error->message ? error->message : "",
                     secret_service_reason(*error));
}

std::string reason_of(std::string_view what, GError* raw) {
  const ErrorPtr error(raw);
  if (!error || !error->message) return std::string(what);
  return fmt::format("{}: {}", what, error->message);
}

class SecretServiceStore final : public SecretServiceCalls {
public:
  explicit SecretServiceStore(std::string service) : service_(std::move(service)) {}

  // Each stage a store goes through, asked in turn so that the reason names
  // the first one missing: a session bus (none over SSH), a Secret Service
  // on it, its default collection, and that collection unlocked. Unlocking
  // would prompt, so a locked one is reported, not opened.
  KeyResult<void> check_usable() override {
    GError* error = nullptr;
    const ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) return std::unexpected(reason_of("there is no session bus to reach it", error));
    const ObjectPtr<SecretService> secrets(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
    if (!secrets) return std::unexpected(reason_of("no Secret Service answers on the session bus", error));
    const ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        secrets.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error) return std::unexpected(reason_of("the keyring could not be opened", error));
    if (!collection) return std::unexpected(std::string("the Secret Service has no default keyring"));
    if (secret_collection_get_locked(collection.get())) return std::unexpected(std::string("the keyring is locked"));
    return {};
  }

  KeyResult<bool> read_key(std::string_view udid, const KeyTaker& take) override {
    const std::string account(udid);
    GError* error = nullptr;
    const ValuePtr value(secret_password_lookup_binary_sync(wifi_schema(), nullptr, &error, "service",
                                                            service_.c_str(), "account", account.c_str(), nullptr));
    if (error) return std::unexpected(secret_service_error("reading the Wi-Fi key", error));
    if (!value) return false;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (!bytes) return std::unexpected(std::string("the Secret Service returned no key data"));
    take(std::span(reinterpret_cast<const std::uint8_t*>(bytes), length));
    return true;
  }

  KeyResult<void> save_key(std::string_view udid, std::span<const std::uint8_t> data) override {
    const auto deleted = delete_key(udid);
    if (!deleted) return std::unexpected(deleted.error());
    const std::string account(udid);
    // libsecret copies the bytes into its own memory, which it wipes when
    // the value goes.
    const ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()),
                                          "application/octet-stream"));
    const std::string label(key_item_label);
    GError* error = nullptr;
    const gboolean stored =
        secret_password_store_binary_sync(wifi_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                          &error, "service", service_.c_str(), "account", account.c_str(), nullptr);
    if (error || !stored) return std::unexpected(secret_service_error("saving the Wi-Fi key", error));
    return {};
  }

  KeyResult<bool> delete_key(std::string_view udid) override {
    const std::string account(udid);
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(wifi_schema(), nullptr, &error, "service", service_.c_str(),
                                                        "account", account.c_str(), nullptr);
    if (error) return std::unexpected(secret_service_error("deleting the Wi-Fi key", error));
    return removed != FALSE;
  }

private:
  std::string service_;
};

std::unique_ptr<SecretServiceCalls> make(std::string service) {
  return std::make_unique<SecretServiceStore>(std::move(service));
}

constexpr SecretModule calls{.make = make};

}  // namespace
}  // namespace device::wifi

extern "C" __attribute__((visibility("default"))) const void* plinkora_secret_module() { return &device::wifi::calls; }
