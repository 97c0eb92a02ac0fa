/*
 * Reads, judges and writes the records of phones paired over Wi-Fi. A read goes from the udid to a
 * file, through checks on its contents, then to the key store, and ends in a pairing only when
 * both halves agree; otherwise it gives an unusable entry with a reason, no entry, or an error
 * text. The checks depend on their order, since later steps dereference what earlier ones found.
 * Single reads, loads and listings share one reader, so they judge a record alike.
 */
#include "device/wifi/record.h"

#include "device/wifi/key_store.h"

#include <openssl/crypto.h>

#include <algorithm>

#include <fmt/format.h>

#include "device/wifi/ed25519_point.h"
#include "device/wifi/record_files.h"
#include "plist/codec.h"

namespace device::wifi {

// This text is also stored in retired records, and read_record compares it with the stored reason
// to detect an old key. With new wording, a stored record whose old_key is not true would lose its
// warning. The extern declaration in the header gives the constant external linkage; a const at
// namespace scope is otherwise local to its source file.
const std::string_view earlier_version_reason =
    "it was made by an earlier version of Plinkora, which did not record the phone's own key";
const std::string_view test_version_reason =
    "it was made by a test version of Plinkora that kept the phone's key only in a file";

namespace {

constexpr std::string_view incomplete_reason = "the record is incomplete";
constexpr std::string_view no_phone_key_reason = "the record has no key for the phone";
// The key store by its platform's name: "your keyring (Secret Service)".
std::string key_missing_reason() {
  return fmt::format("this computer's Wi-Fi key for it is missing from {}", key_store_name());
}
std::string key_mismatch_reason() {
  return fmt::format("the Wi-Fi key in {} does not match the record", key_store_name());
}
std::string identity_changed_reason() {
  return fmt::format("the phone's identity in the record file does not match the one in {} (the file was changed)",
                     key_store_name());
}
constexpr std::string_view phone_key_unusable_reason = "the recorded phone key is not usable";
std::string damaged_key_reason() { return fmt::format("the Wi-Fi key in {} is damaged", key_store_name()); }

std::optional<std::string> optional_text(const plist::Dictionary& dict, std::string_view key) {
  if (const auto* text = dict.find_string(key)) return *text;
  return std::nullopt;
}

std::string text_or_empty(const plist::Dictionary& dict, std::string_view key) {
  return optional_text(dict, key).value_or(std::string());
}

const plist::Data* data_member(const plist::Dictionary& dict, std::string_view key) {
  const auto* value = dict.find(key);
  return value ? value->as_data() : nullptr;
}

// Null stands for an absent member, one that is not data, and one of any other length, so a caller
// that gets a pointer may rely on exactly `size` bytes.
const plist::Data* data_of_size(const plist::Dictionary& dict, std::string_view key, std::size_t size) {
  const auto* data = data_member(dict, key);
  return data && data->size() == size ? data : nullptr;
}

// Zeroes every data buffer of a value that held key material, so that no
// copy outlives its use. Only the caller holds the value, so its buffers
// are not shared.
void wipe_data(const plist::Value& value) {
  // Dictionaries and arrays are walked recursively, so a key nested at any depth is reached.
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
  // again.
  if (const auto* data = value.as_data()) {
    auto& bytes = const_cast<plist::Data&>(*data);
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  } else if (const auto* dict = value.as_dict()) {
    for (const auto& [key, member] : *dict) wipe_data(member);
  } else if (const auto* array = value.as_array()) {
    for (const auto& member : *array) wipe_data(member);
  }
}

// Wipes a parsed key when the read ends, on every path.
struct WipeOnExit {
  // A reference, so the guard must be declared after the value it wipes: locals are destroyed in
  // reverse order, and the value is then still alive when the destructor runs.
  const plist::Value& value;
  ~WipeOnExit() { wipe_data(value); }
};

// `file` is null when the contents could not be parsed or name another device; the entry then
// carries no date or name, rather than one taken from the wrong record.
UnusableWifiRecord unusable(std::string_view udid, const plist::Dictionary* file, std::string_view reason,
                            bool old_key = false) {
  return UnusableWifiRecord{
      .udid = std::string(udid),
      .created = file ? text_or_empty(*file, "created") : std::string(),
      .reason = std::string(reason),
      .device_name = file ? optional_text(*file, "device_name") : std::nullopt,
      .old_key = old_key,
  };
}

// Old means a format that is missing, not an integer or not 2, or a private_key member even under
// format 2. The dictionaries built below have format 2 and no private_key, so a retired record is
// not retired again.
bool is_old_record(const plist::Dictionary& file) {
  const auto* format = file.find("format");
  const auto number = format ? format->as_integer() : std::nullopt;
  return !number || *number != wifi_record_format || file.contains("private_key");
}

using ReadResult = std::expected<std::optional<WifiRecordEntry>, std::string>;

// retire: rewrites an earlier version's record in the unusable form.
ReadResult retire_old_record(const std::filesystem::path& path, UnusableWifiRecord entry) {
  // Any failing step makes the whole read fail with its text. Folder and encoding come first, so a
  // failure there leaves the old file as it was and the next read tries again.
  if (auto prepared = prepare_wifi_folder(path.parent_path()); !prepared) return std::unexpected(prepared.error());
  auto bytes = encode_wifi_record(unusable_record_dictionary(entry));
  if (!bytes) return std::unexpected(bytes.error());
  if (auto written = write_file_atomically(path, *bytes); !written) return std::unexpected(written.error());
  // The entry just written is returned as it is, so this read reports the same reason and old-key
  // flag as later reads of the rewritten file.
  return entry;
}

// The key's checks and the pairing, from step "key" on: the file has passed
// its own checks and `key_bytes` came from the store.
WifiRecordEntry pair_with_key(std::string_view udid, const plist::Dictionary& file,
                              std::span<const std::uint8_t> key_bytes) {
  const auto damaged = [&] { return unusable(udid, &file, damaged_key_reason()); };
  // Checked before parsing, so an oversized item from the store is reported as damaged without
  // being decoded.
  if (key_bytes.size() > max_record_bytes) return damaged();
  auto parsed = plist::parse_plist(key_bytes);
  if (!parsed) return damaged();
  // Moved rather than copied, which leaves one holder of the buffers, as wipe_data requires.
  const plist::Value key_value = std::move(*parsed);
  const WipeOnExit wipe{key_value};
  const auto* key = key_value.as_dict();
  if (!key) return damaged();
  const auto* seed = data_of_size(*key, "private_key", tethrix::ed25519_key_size);
  const auto* alt_irk = data_of_size(*key, "alt_irk", alt_irk_size);
  const auto* key_udid = key->find_string("udid");
  // The udid inside the key must match as well, so an item stored under the wrong phone counts as
  // damaged instead of being paired with this file.
  if (!seed || !alt_irk || !key_udid || *key_udid != udid) return damaged();
  auto pair = tethrix::Ed25519KeyPair::from_seed(*seed);
  if (!pair) return damaged();

  // matching key: the file's public key is the seed's.
  const auto* host_public = data_member(file, "host_public_key");
  // The public key is derived from the seed and compared with the one in the file. This ties the
  // two halves together: a file left from one set-up does not pass with the key of another.
  if (!host_public || !std::ranges::equal(*host_public, pair->public_key())) {
    return unusable(udid, &file, key_mismatch_reason());
  }
  // identity: set-up puts the phone's identity into the key too; a test
  // version did not.
  const auto* key_phone_id = key->find_string("phone_identifier");
  const auto* key_phone_key = data_member(*key, "phone_public_key");
  if (!key_phone_id || !key_phone_key) return unusable(udid, &file, test_version_reason);
  const auto* phone_id = file.find_string("phone_identifier");
  const auto* phone_key = data_member(file, "phone_public_key");
  // phone_id and phone_key are dereferenced without a null check because read_record has already
  // required both in the file. The members taken from the key were checked just above.
  if (*key_phone_id != *phone_id || *key_phone_key != *phone_key) {
    return unusable(udid, &file, identity_changed_reason());
  }
  // The comparison above only shows that both copies agree; this rejects a key that is the same in
  // both places but is not a point on the curve.
  if (!is_ed25519_point(*phone_key)) {
    return unusable(udid, &file, phone_key_unusable_reason);
  }

  WifiPairing pairing{
      .udid = std::string(udid),
      .created = text_or_empty(file, "created"),
      .rsd_host_uuid = *file.find_string("rsd_host_uuid"),
      .host_identifier = *file.find_string("host_identifier"),
      .phone_identifier = *phone_id,
      .phone_public_key = {},
      .device_name = optional_text(file, "device_name"),
      .private_key = std::move(*pair),
      .alt_irk = tethrix::SecretBytes(std::span<const std::uint8_t>(*alt_irk)),
  };
  // The array holds exactly ed25519_key_size bytes. The copy stays within it because read_record
  // let only a phone key of that size through.
  std::ranges::copy(*phone_key, pairing.phone_public_key.begin());
  return pairing;
}

}  // namespace

const std::string& entry_udid(const WifiRecordEntry& entry) {
  // The explicit return type matters: with a deduced one the lambda would return a copy of the
  // string, and the function a dangling reference. The result is valid as long as the entry.
  return std::visit([](const auto& e) -> const std::string& { return e.udid; }, entry);
}

std::string old_key_warning() {
  return fmt::format(
      "{} To make the phone forget it: {}",
      "An earlier version of Plinkora kept this computer's Wi-Fi key for this phone in a plain file. That file no longer "
      "holds it, but copies of the old key may remain in Time Machine backups or disk snapshots, and the phone still "
      "accepts that key: Plinkora cannot make the phone forget it.",
      "On the iPhone: Settings > General > Transfer or Reset iPhone > Reset > Reset Location & Privacy. This makes it "
      "forget every computer it trusts, over USB too, so afterwards it asks “Trust This Computer?” again and Wi-Fi "
      "must be set up again; it also resets the location and privacy permissions of its apps. (This is Apple's reset "
      "for trusted computers; that it also removes Wi-Fi keys is expected but not yet confirmed.)");
}

std::string wifi_setup_again_message(const UnusableWifiRecord& entry) {
  std::string message = fmt::format(
      "Wi-Fi for {} must be set up again ({}): plug it in, unlock it and run `plinkora wifi setup`.",
      entry.device_name.value_or(entry.udid), entry.reason);
  if (entry.old_key) message += " " + old_key_warning();
  return message;
}

// Holds only public values. Adding a private_key member here would make is_old_record true, and
// the next read would retire the new record.
plist::Dictionary usable_record_dictionary(const WifiRecordFields& fields) {
  plist::Dictionary dict;
  dict.set("format", wifi_record_format);
  dict.set("udid", fields.udid);
  if (fields.device_name && !fields.device_name->empty()) dict.set("device_name", *fields.device_name);
  dict.set("created", fields.created);
  dict.set("rsd_host_uuid", fields.rsd_host_uuid);
  dict.set("host_identifier", fields.host_identifier);
  dict.set("host_public_key", plist::Data(fields.host_public_key.begin(), fields.host_public_key.end()));
  dict.set("phone_identifier", fields.phone_identifier);
  dict.set("phone_public_key", plist::Data(fields.phone_public_key.begin(), fields.phone_public_key.end()));
  return dict;
}

plist::Dictionary unusable_record_dictionary(const UnusableWifiRecord& entry) {
  plist::Dictionary dict;
  dict.set("format", wifi_record_format);
  dict.set("udid", entry.udid);
  if (entry.device_name) dict.set("device_name", *entry.device_name);
  dict.set("created", entry.created);
  // This member marks the unusable form. The identifiers and keys are left out, so read_record has
  // to look for it before it checks for completeness.
  dict.set("unusable_reason", entry.reason);
  dict.set("old_key", entry.old_key);
  return dict;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_wifi_record(const plist::Dictionary& record) {
  auto xml = plist::write_xml_checked(plist::Value(record));
  if (!xml) return std::unexpected(std::string("cannot encode the Wi-Fi record"));
  return std::vector<std::uint8_t>(xml->begin(), xml->end());
}

tethrix::SecretBytes encode_wifi_key(const WifiKey& key) {
  plist::Dictionary dict;
  dict.set("udid", key.udid);
  dict.set("private_key", plist::Data(key.private_key.bytes().begin(), key.private_key.bytes().end()));
  dict.set("alt_irk", plist::Data(key.alt_irk.bytes().begin(), key.alt_irk.bytes().end()));
  // The phone's identity is stored here as well as in the record file, so that pair_with_key can
  // notice when the file's copy has changed.
  dict.set("phone_identifier", key.phone_identifier);
  dict.set("phone_public_key", plist::Data(key.phone_public_key.begin(), key.phone_public_key.end()));
  // Moving the dictionary in keeps a single holder of the key buffers, so the guard below wipes
  // the ones that were filled above.
  const plist::Value value(std::move(dict));
  const WipeOnExit wipe{value};
  // The encoded result is built before the guard's destructor runs, so wiping does not affect it.
  return tethrix::SecretBytes(plist::write_binary(value));
}

namespace {

// read_wifi_record, telling a key-store failure apart in `unreadable`.
std::expected<std::optional<WifiRecordEntry>, std::string> read_record(const WifiContext& context,
                                                                      std::string_view udid,
                                                                      std::optional<KeyUnreadableRecord>& unreadable) {
  // path: the udid is checked before any path is built.
  auto path = record_file_name(context.folder, udid);
  if (!path) return std::unexpected(path.error());

  // read
  auto bytes = read_record_file(*path);
  if (!bytes) {
    // A missing file is an ordinary answer without an entry, and an I/O failure is an error that
    // may pass. An oversized file leaves the switch and becomes an unusable entry at the test of
    // `bytes` below.
    switch (bytes.error().failure) {
      case ReadFailure::not_found: return std::nullopt;
      case ReadFailure::io:
        return std::unexpected(fmt::format("cannot read {}: {}", path->string(), bytes.error().error.message()));
      case ReadFailure::too_large: break;  // no record is that large: read as unreadable below
    }
  }

  // parse: a damaged file is a record to set up again, not an error that
  // would keep the phone out of every list.
  const auto not_readable = [&] {
    return unusable(udid, nullptr, fmt::format("{} is not a readable Wi-Fi record", path->string()));
  };
  if (!bytes) return not_readable();
  auto parsed = plist::parse_plist(*bytes);
  // The is_dict test is what makes the unchecked dereference of as_dict below valid.
  if (!parsed || !parsed->is_dict()) return not_readable();
  const plist::Value file_value = std::move(*parsed);
  // An earlier version's record may hold this Mac's old key.
  const WipeOnExit wipe{file_value};
  const plist::Dictionary& file = *file_value.as_dict();

  // owner
  const auto* file_udid = file.find_string("udid");
  // Comes before the old-record step, which rewrites the file: a file that names another device is
  // reported but left untouched.
  if (!file_udid || *file_udid != udid) {
    return unusable(udid, nullptr, fmt::format("{} belongs to another device", path->string()));
  }

  // old record: retired once into the unusable form.
  if (is_old_record(file)) {
    return retire_old_record(*path, unusable(udid, &file, earlier_version_reason, true));
  }

  // unusable form
  if (const auto* reason = file.find_string("unusable_reason")) {
    const auto* old_key = file.find("old_key");
    // Either sign is enough: the stored flag, or the earlier-version reason in a file where the
    // flag is absent or false.
    const bool old = (old_key && old_key->as_bool() == true) || *reason == earlier_version_reason;
    return unusable(udid, &file, *reason, old);
  }

  // complete
  if (!file.find_string("rsd_host_uuid") || !file.find_string("host_identifier") ||
      !file.find_string("phone_identifier")) {
    return unusable(udid, &file, incomplete_reason);
  }
  // pair_with_key relies on this exact size when it copies the phone's key into a fixed array.
  if (!data_of_size(file, "phone_public_key", tethrix::ed25519_key_size)) {
    return unusable(udid, &file, no_phone_key_reason);
  }

  // key
  auto key = context.key_store->read_key(udid);
  if (!key) {
    // A store failure is reported twice: as the error text for every caller, and here with the
    // file's date and name, so that a listing can still show the phone as set up.
    unreadable = KeyUnreadableRecord{.udid = std::string(udid),
                                     .created = text_or_empty(file, "created"),
                                     .reason = key.error(),
                                     .device_name = optional_text(file, "device_name")};
    return std::unexpected(key.error());
  }
  // The store answered but has no item for this phone. Unlike a store failure, this makes the
  // record unusable.
  if (!*key) return unusable(udid, &file, key_missing_reason());
  return pair_with_key(udid, file, (*key)->bytes());
}

}  // namespace

std::expected<std::optional<WifiRecordEntry>, std::string> read_wifi_record(const WifiContext& context,
                                                                           std::string_view udid) {
  // Filled by read_record but dropped here, since a single read passes on only the error text.
  std::optional<KeyUnreadableRecord> unreadable;
  return read_record(context, udid, unreadable);
}

std::string key_unreadable_message(const KeyUnreadableRecord& record) {
  return fmt::format(
      "{} is set up for Wi-Fi, but its Wi-Fi key cannot be read from {} now ({}), so it is not looked for on the "
      "network. Its set-up is kept. {}",
      record.device_name.value_or(record.udid), key_store_name(), record.reason, key_store_advice());
}

std::expected<WifiPairing, DeviceError> load_wifi_record(const WifiContext& context, std::string_view udid) {
  auto entry = read_wifi_record(context, udid);
  if (!entry) return std::unexpected(DeviceError::io(std::move(entry).error()));
  if (!*entry) return std::unexpected(DeviceError::no_device());
  // The three layers are peeled in turn: the error text, then the absence of a record, then the
  // kind of entry. An unusable entry gives only its reason; its old-key flag does not reach the
  // caller.
  if (auto* bad = std::get_if<UnusableWifiRecord>(&**entry)) {
    return std::unexpected(DeviceError::wifi_not_trusted(std::move(bad->reason)));
  }
  // The variant has two alternatives and the unusable one has returned above, so this get finds a
  // WifiPairing.
  return std::get<WifiPairing>(std::move(**entry));
}

std::vector<WifiRecordEntry> read_wifi_records(const WifiContext& context) {
  return list_wifi_record_entries(context).entries;
}

WifiRecordListing list_wifi_record_entries(const WifiContext& context) {
  WifiRecordListing listing;
  struct Listed {
    WifiRecordEntry entry;
    std::size_t position;  // in the folder's listing
  };
  std::vector<Listed> listed;
  for (const auto& udid : list_wifi_records(context.folder)) {
    std::optional<KeyUnreadableRecord> unreadable;
    auto entry = read_record(context, udid, unreadable);
    // The position counts kept entries, not listed names: if the second of three records has
    // vanished, the others get 0 and 1. That still preserves listing order among equal udids.
    if (entry && *entry) listed.push_back({std::move(**entry), listed.size()});
    // Set only when read_record also returned an error, so one read does not put a record into
    // both lists.
    if (unreadable) listing.key_unreadable.push_back(std::move(*unreadable));
  }
  // By udid bytes (std::string compares as unsigned char), then listing
  // order; std::sort with the position as last key rather than
  // std::stable_sort, whose temporary buffer is deprecated in C++23.
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    const int order = entry_udid(a.entry).compare(entry_udid(b.entry));
    // Positions are unique, so no two elements compare equal and the result does not depend on
    // std::sort being unstable.
    return order != 0 ? order < 0 : a.position < b.position;
  });
  listing.entries.reserve(listed.size());
  for (auto& l : listed) listing.entries.push_back(std::move(l.entry));
  return listing;
}

std::vector<WifiPairing> usable_wifi_records(const WifiContext& context) {
  std::vector<WifiPairing> pairings;
  // The loop keeps the returned vector alive until it ends, so pairings can be moved out of it.
  // They stay in udid order, and unusable entries are passed over without a report.
  for (auto& entry : read_wifi_records(context)) {
    if (auto* pairing = std::get_if<WifiPairing>(&entry)) pairings.push_back(std::move(*pairing));
  }
  return pairings;
}

}  // namespace device::wifi
