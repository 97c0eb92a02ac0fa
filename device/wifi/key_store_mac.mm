// The login Keychain: one generic-password item per phone, never synced to
// iCloud and readable only while this Mac is unlocked.
#include "device/wifi/key_store.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <utility>
#include <vector>

#include <fmt/format.h>

namespace device::wifi {
namespace {

// Releases a Core Foundation object when the call ends, on every path.
template <class T>
class CfRef {
public:
  explicit CfRef(T ref = nullptr) : ref_(ref) {}
  CfRef(const CfRef&) = delete;
  CfRef& operator=(const CfRef&) = delete;
  ~CfRef() {
    if (ref_) CFRelease(ref_);
  }
  T get() const { return ref_; }
  T* out() { return &ref_; }

private:
  T ref_;
};

CfRef<CFStringRef> cf_string(std::string_view text) {
  return CfRef<CFStringRef>(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                                    static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

using Pair = std::pair<CFTypeRef, CFTypeRef>;

// Class generic password, service, account, then `extra` in its order.
CfRef<CFMutableDictionaryRef> keychain_query(std::string_view service, std::string_view account,
                                             const std::vector<Pair>& extra) {
  CfRef<CFMutableDictionaryRef> query(
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  const auto service_text = cf_string(service);
  const auto account_text = cf_string(account);
  CFDictionarySetValue(query.get(), kSecClass, kSecClassGenericPassword);
  CFDictionarySetValue(query.get(), kSecAttrService, service_text.get());
  CFDictionarySetValue(query.get(), kSecAttrAccount, account_text.get());
  for (const auto& [key, value] : extra) CFDictionarySetValue(query.get(), key, value);
  return query;
}

class Keychain final : public KeyStore {
public:
  explicit Keychain(std::string service) : service_(std::move(service)) {}

  KeyResult<std::optional<tethrix::SecretBytes>> read_key(std::string_view udid) override {
    const auto query = keychain_query(service_, udid, {{kSecReturnData, kCFBooleanTrue}, {kSecMatchLimit, kSecMatchLimitOne}});
    CfRef<CFTypeRef> result;
    const OSStatus status = SecItemCopyMatching(query.get(), result.out());
    if (status == errSecItemNotFound) return std::nullopt;
    if (status != errSecSuccess) return std::unexpected(keychain_error_text("reading the Wi-Fi key", status));
    if (!result.get() || CFGetTypeID(result.get()) != CFDataGetTypeID()) {
      return std::unexpected(std::string("the Keychain returned no key data"));
    }
    const auto data = static_cast<CFDataRef>(result.get());
    return tethrix::SecretBytes(
        std::span(CFDataGetBytePtr(data), static_cast<std::size_t>(CFDataGetLength(data))));
  }

  KeyResult<void> save_key(std::string_view udid, std::span<const std::uint8_t> bytes) override {
    const auto deleted = delete_key(udid);
    if (!deleted) return std::unexpected(deleted.error());
    CfRef<CFDataRef> data(CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size())));
    const auto label = cf_string(key_item_label);
    const auto item = keychain_query(service_, udid,
                                     {{kSecValueData, data.get()},
                                      {kSecAttrLabel, label.get()},
                                      {kSecAttrSynchronizable, kCFBooleanFalse},
                                      {kSecAttrAccessible, kSecAttrAccessibleWhenUnlockedThisDeviceOnly}});
    const OSStatus status = SecItemAdd(item.get(), nullptr);
    if (status == errSecSuccess) return {};
    if (status == errSecDuplicateItem) {
      return std::unexpected(
          std::string("a Wi-Fi key for this phone is already in the Keychain and could not be replaced"));
    }
    return std::unexpected(keychain_error_text("saving the Wi-Fi key", status));
  }

  KeyResult<bool> delete_key(std::string_view udid) override {
    const auto query = keychain_query(service_, udid, {});
    const OSStatus status = SecItemDelete(query.get());
    if (status == errSecSuccess) return true;
    if (status == errSecItemNotFound) return false;
    return std::unexpected(keychain_error_text("deleting the Wi-Fi key", status));
  }

  // Any item of the service, with no interface allowed: a locked Keychain
  // answers "interaction not allowed" rather than asking the person.
  KeyResult<void> check_usable() override {
    const auto query = keychain_query(service_, "", {{kSecMatchLimit, kSecMatchLimitOne}});
    CFDictionaryRemoveValue(query.get(), kSecAttrAccount);
    CFDictionarySetValue(query.get(), kSecUseAuthenticationUI, kSecUseAuthenticationUIFail);
    const OSStatus status = SecItemCopyMatching(query.get(), nullptr);
    if (status == errSecSuccess || status == errSecItemNotFound) return {};
    return std::unexpected(keychain_error_text("using the Keychain", status));
  }

  std::string location() const override { return fmt::format("the login Keychain (item “{}”)", service_); }

  std::string debug() const override { return fmt::format("Keychain {{ service: \"{}\" }}", service_); }

private:
  std::string service_;
};

}  // namespace

std::string_view key_store_name() { return "your login Keychain"; }

std::string_view key_store_advice() {
  return "Log in to this account on the computer and unlock the login Keychain (in Keychain Access), then try again.";
}

std::shared_ptr<KeyStore> make_system_key_store(std::string service) {
  return std::make_shared<Keychain>(std::move(service));
}

}  // namespace device::wifi
