#pragma once
// Wi-Fi records: the public half of a phone's Wi-Fi pairing in a record file,
// the secret half (WifiKey) in the key store, and the one reader that puts
// them together and says whether the pairing can still be used. A record it
// cannot use comes back with a reason for the person, so that they set Wi-Fi
// up again.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "device-protocol/remote_pairing/crypto.h"
#include "device/error.h"
#include "device/wifi/context.h"
#include "plist/value.h"

namespace device::wifi {

inline constexpr int wifi_record_format = 2;
inline constexpr std::size_t alt_irk_size = 16;

// The usable record file's members, in their order.
struct WifiRecordFields {
  std::string udid;
  std::optional<std::string> device_name;  // left out when empty
  std::string created;                     // UTC, whole seconds: "2025-03-01T08:05:09Z"
  std::string rsd_host_uuid;
  std::string host_identifier;
  std::array<std::uint8_t, tethrix::ed25519_key_size> host_public_key{};
  std::string phone_identifier;
  std::array<std::uint8_t, tethrix::ed25519_key_size> phone_public_key{};
};

// The data of the phone's key-store item. Its debug form names no byte.
struct WifiKey {
  std::string udid;
  tethrix::SecretBytes private_key;  // the 32-byte seed of this computer's Ed25519 key for the phone
  tethrix::SecretBytes alt_irk;      // the phone's 16-byte identity key
  std::string phone_identifier;
  std::array<std::uint8_t, tethrix::ed25519_key_size> phone_public_key{};
};

// A usable pairing: record file and key together.
struct WifiPairing {
  std::string udid;
  std::string created;  // empty when the file has none
  std::string rsd_host_uuid;
  std::string host_identifier;
  std::string phone_identifier;
  std::array<std::uint8_t, tethrix::ed25519_key_size> phone_public_key{};
  std::optional<std::string> device_name;
  tethrix::Ed25519KeyPair private_key;
  tethrix::SecretBytes alt_irk;
};

struct UnusableWifiRecord {
  std::string udid;
  std::string created;  // empty when the file has none
  std::string reason;
  std::optional<std::string> device_name;
  // The phone may still accept a key an earlier version kept in a plain file.
  bool old_key = false;
  friend bool operator==(const UnusableWifiRecord&, const UnusableWifiRecord&) = default;
};

using WifiRecordEntry = std::variant<WifiPairing, UnusableWifiRecord>;

// A record whose key the key store could not give now (not reachable, or
// locked): still set up, only out of reach until the store is usable.
struct KeyUnreadableRecord {
  std::string udid;
  std::string created;  // empty when the file has none
  std::string reason;   // the key store's own text
  std::optional<std::string> device_name;
};
// "{name or udid} is set up for Wi-Fi, but its Wi-Fi key cannot be read
// from {the key store} now ({reason}) ..." with what to do about it.
std::string key_unreadable_message(const KeyUnreadableRecord& record);

const std::string& entry_udid(const WifiRecordEntry& entry);

// Fixed texts.
extern const std::string_view earlier_version_reason;
extern const std::string_view test_version_reason;
std::string old_key_warning();
// "Wi-Fi for {name or udid} must be set up again ({reason}): ..." and, for an
// old key, a space and old_key_warning().
std::string wifi_setup_again_message(const UnusableWifiRecord& entry);

// The record forms as dictionaries, members in their order.
plist::Dictionary usable_record_dictionary(const WifiRecordFields& fields);
plist::Dictionary unusable_record_dictionary(const UnusableWifiRecord& entry);
// XML, one tab per level; "cannot encode the Wi-Fi record" for values XML
// cannot hold.
std::expected<std::vector<std::uint8_t>, std::string> encode_wifi_record(const plist::Dictionary& record);
// The key as a binary property list, members in their order; the buffer is
// wiped when it goes.
tethrix::SecretBytes encode_wifi_key(const WifiKey& key);

// None when there is no file; else the entry, or an error text when the file
// cannot be read or the key store fails (both may pass). Reading changes
// nothing except an earlier version's record, which is rewritten once in the
// unusable form.
std::expected<std::optional<WifiRecordEntry>, std::string> read_wifi_record(const WifiContext& context,
                                                                           std::string_view udid);
// NoDevice without a file, Io with an error text, WifiNotTrusted with an
// unusable record's reason.
std::expected<WifiPairing, DeviceError> load_wifi_record(const WifiContext& context, std::string_view udid);
// The entries of every listed record, sorted by udid bytes (listing order
// among equals); records that cannot be read or vanished are left out.
std::vector<WifiRecordEntry> read_wifi_records(const WifiContext& context);
// The same entries, and the records left out because the key store failed.
struct WifiRecordListing {
  std::vector<WifiRecordEntry> entries;
  std::vector<KeyUnreadableRecord> key_unreadable;  // in listing order
};
WifiRecordListing list_wifi_record_entries(const WifiContext& context);
std::vector<WifiPairing> usable_wifi_records(const WifiContext& context);

}  // namespace device::wifi
