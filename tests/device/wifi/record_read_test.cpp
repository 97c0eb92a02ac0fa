/*
 * Checks how a record file and its key in the key store become a usable pairing, an unusable
 * record with a reason, no record, or an error. Most tests write the fixture's good pair with
 * something changed and read it back through read_wifi_record. The later ones cover the one-time
 * rewrite of old records, the device errors of load_wifi_record, the listing of a whole folder and
 * the messages shown to the user. The line they guard is that lasting damage makes a record
 * unusable, while trouble that may pass stays an error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "device/wifi/record.h"
#include "device/wifi/key_store.h"
#include "device/wifi/record_files.h"
#include "tests/device/wifi/record_fixture.h"
#include "tests/support/matchers.h"

namespace device::wifi {
namespace {

using test_support::read_file;

// What one read should give.
struct Usable {};
struct Unusable {
  std::string reason;
  bool old_key = false;
  // False where the file belongs to another device: its date and name describe some other phone,
  // so the entry must leave them out.
  bool carries_file_facts = true;  // created and device_name from the file
};
struct Fails {
  std::string text;
};
using Expected = std::variant<Usable, Unusable, Fails>;

using FileChange = std::function<void(plist::Dictionary&)>;
using KeyChange = std::function<void(plist::Dictionary&)>;

// The key store by the platform's name.
const std::string store = std::string(key_store_name());
// This and the next text are built from `store`, which must stay defined above them:
// initialisation within a file follows the order of definition.
const std::string key_missing = "this computer's Wi-Fi key for it is missing from " + store;
const std::string damaged = "the Wi-Fi key in " + store + " is damaged";

plist::Data bytes(std::size_t n, std::uint8_t fill) { return plist::Data(n, fill); }

// Point encodings that do not decompress: y = 2 has no x, y = p is out of
// range, and y = 1 (x = 0) with the sign bit set.
plist::Data y_of(std::uint8_t low, std::uint8_t top = 0) {
  // Ed25519 stores y in 32 bytes, lowest byte first, and keeps the sign of x in the top bit of the
  // last one. So y_of(2) is y = 2, and y_of(1, 0x80) is y = 1 with x marked negative, which is
  // impossible for x = 0.
  plist::Data y(32, 0);
  y[0] = low;
  y[31] = top;
  return y;
}
// p is 2^255 - 19. Lowest byte first that is 0xed (256 - 19 = 237), thirty bytes of 0xff, then
// 0x7f, which leaves the sign bit clear.
plist::Data y_is_p() {
  plist::Data y(32, 0xff);
  y[0] = 0xed;
  y[31] = 0x7f;
  return y;
}

class ReadWifiRecord : public RecordFixture {};

// Each row starts from the good pair and names what it changes. The rows with a bad phone key put
// the same bytes into file and key, because the reader compares the two first: a change in the
// file alone would end as an identity mismatch and the point would never be tried.
TEST_F(ReadWifiRecord, EachStepOfTheReader) {
  const struct {
    const char* name;
    // An empty function leaves the good file as it is.
    FileChange file;
    // Two kinds of empty differ here: nullopt stores no key at all, while KeyChange{} stores the
    // good key unchanged.
    std::optional<KeyChange> key;  // nullopt: no key item
    Expected expected;
  } cases[] = {
      {"set-up's record and key", {}, KeyChange{}, Usable{}},
      {"format 1", [](auto& f) { f.set("format", 1); }, KeyChange{}, Unusable{std::string(earlier_version_reason), true}},
      {"format as text", [](auto& f) { f.set("format", "2"); }, KeyChange{},
       Unusable{std::string(earlier_version_reason), true}},
      {"no format", [](auto& f) { f.remove("format"); }, KeyChange{},
       Unusable{std::string(earlier_version_reason), true}},
      {"key kept in the file", [](auto& f) { f.set("private_key", bytes(32, 1)); }, KeyChange{},
       Unusable{std::string(earlier_version_reason), true}},
      {"unusable form", [](auto& f) { f.set("unusable_reason", "it broke"); }, KeyChange{}, Unusable{"it broke"}},
      {"unusable form with old key",
       [](auto& f) {
         f.set("unusable_reason", "it broke");
         // Only a boolean true counts. The next row stores the integer 1 and expects old_key to be
         // false.
         f.set("old_key", true);
       },
       KeyChange{}, Unusable{"it broke", true}},
      {"old_key not a boolean",
       [](auto& f) {
         f.set("unusable_reason", "it broke");
         f.set("old_key", 1);
       },
       KeyChange{}, Unusable{"it broke"}},
      {"earlier-version reason without old_key",
       [](auto& f) { f.set("unusable_reason", std::string(earlier_version_reason)); }, KeyChange{},
       Unusable{std::string(earlier_version_reason), true}},
      {"no rsd_host_uuid", [](auto& f) { f.remove("rsd_host_uuid"); }, KeyChange{}, Unusable{"the record is incomplete"}},
      {"host_identifier of another type", [](auto& f) { f.set("host_identifier", 7); }, KeyChange{},
       Unusable{"the record is incomplete"}},
      {"no phone_identifier", [](auto& f) { f.remove("phone_identifier"); }, KeyChange{},
       Unusable{"the record is incomplete"}},
      {"phone key of 31 bytes", [](auto& f) { f.set("phone_public_key", bytes(31, 5)); }, KeyChange{},
       Unusable{"the record has no key for the phone"}},
      {"phone key as text", [](auto& f) { f.set("phone_public_key", "key"); }, KeyChange{},
       Unusable{"the record has no key for the phone"}},
      {"no key item", {}, std::nullopt, Unusable{key_missing}},
      {"key names another phone", {}, KeyChange{[](auto& k) { k.set("udid", "00008110-0000000000000001"); }},
       Unusable{damaged}},
      {"key without udid", {}, KeyChange{[](auto& k) { k.remove("udid"); }}, Unusable{damaged}},
      {"seed of 31 bytes", {}, KeyChange{[](auto& k) { k.set("private_key", bytes(31, 0x11)); }}, Unusable{damaged}},
      {"alt_irk of 15 bytes", {}, KeyChange{[](auto& k) { k.set("alt_irk", bytes(15, 0x33)); }}, Unusable{damaged}},
      {"another host key in the file", [](auto& f) { f.set("host_public_key", bytes(32, 9)); }, KeyChange{},
       Unusable{"the Wi-Fi key in " + store + " does not match the record"}},
      {"no host key in the file", [](auto& f) { f.remove("host_public_key"); }, KeyChange{},
       Unusable{"the Wi-Fi key in " + store + " does not match the record"}},
      {"key without the phone's identity", {}, KeyChange{[](auto& k) { k.remove("phone_identifier"); }},
       Unusable{std::string(test_version_reason)}},
      {"key's phone key as text", {}, KeyChange{[](auto& k) { k.set("phone_public_key", "x"); }},
       Unusable{std::string(test_version_reason)}},
      {"file's phone identifier changed", [](auto& f) { f.set("phone_identifier", "phone-identifier-2"); }, KeyChange{},
       Unusable{"the phone's identity in the record file does not match the one in " + store + " (the file was changed)"}},
      {"file's phone key changed", [](auto& f) { f.set("phone_public_key", bytes(32, 0x44)); }, KeyChange{},
       Unusable{"the phone's identity in the record file does not match the one in " + store + " (the file was changed)"}},
      {"phone key y = 2", [](auto& f) { f.set("phone_public_key", y_of(2)); },
       KeyChange{[](auto& k) { k.set("phone_public_key", y_of(2)); }}, Unusable{"the recorded phone key is not usable"}},
      {"phone key y = p", [](auto& f) { f.set("phone_public_key", y_is_p()); },
       KeyChange{[](auto& k) { k.set("phone_public_key", y_is_p()); }}, Unusable{"the recorded phone key is not usable"}},
      {"phone key x = 0 negative", [](auto& f) { f.set("phone_public_key", y_of(1, 0x80)); },
       KeyChange{[](auto& k) { k.set("phone_public_key", y_of(1, 0x80)); }},
       Unusable{"the recorded phone key is not usable"}},
      {"file names another phone", [](auto& f) { f.set("udid", "00008110-0000000000000001"); }, KeyChange{},
       Unusable{record_path().string() + " belongs to another device", false, false}},
      {"file without udid", [](auto& f) { f.remove("udid"); }, KeyChange{},
       Unusable{record_path().string() + " belongs to another device", false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one fixture. The file is overwritten each time, but a key from the row before
    // would remain and the row without a key item would find it.
    store_->delete_key(test_udid);
    auto file = good_file();
    if (c.file) c.file(file);
    write_file(file);
    if (c.key) {
      // The first test asks whether there is a key item, the second whether it is changed; calling
      // an empty std::function would throw.
      auto key = good_key();
      if (*c.key) (*c.key)(key);
      put_key(key);
    }

    const auto read = read_wifi_record(context_, test_udid);
    // The lambda is compiled once for each kind of expectation, and `if constexpr` is needed
    // because only Unusable has a reason. Assertions that fail inside it leave the lambda alone,
    // so the remaining rows still run.
    std::visit(
        [&](const auto& want) {
          using T = std::decay_t<decltype(want)>;
          if constexpr (std::is_same_v<T, Fails>) {
            EXPECT_THAT(read, test_support::FailsWith(want.text));
          } else {
            // The result has three layers: an error or a value, then a record or none, then usable
            // or unusable. Each is checked before the next is opened.
            ASSERT_TRUE(read.has_value()) << read.error();
            ASSERT_TRUE(read->has_value());
            if constexpr (std::is_same_v<T, Usable>) {
              const auto* pairing = std::get_if<WifiPairing>(&**read);
              // The message is evaluated only when the assertion fails, so std::get runs just when
              // the record is the unusable kind.
              ASSERT_NE(pairing, nullptr) << std::get<UnusableWifiRecord>(**read).reason;
              EXPECT_EQ(pairing->udid, test_udid);
              EXPECT_EQ(pairing->created, "2025-03-01T08:05:09Z");
              EXPECT_EQ(pairing->rsd_host_uuid, "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b");
              EXPECT_EQ(pairing->host_identifier, "host-identifier-1");
              EXPECT_EQ(pairing->phone_identifier, "phone-identifier-1");
              EXPECT_EQ(pairing->phone_public_key, phone_.public_key());
              EXPECT_EQ(pairing->device_name, "Anna's iPhone");
              // The private key is compared through the public key derived from it, which must be
              // the one of the host seed.
              EXPECT_EQ(pairing->private_key.public_key(), host_.public_key());
              EXPECT_EQ(std::vector(pairing->alt_irk.bytes().begin(), pairing->alt_irk.bytes().end()),
                        std::vector<std::uint8_t>(16, 0x33));
            } else {
              const auto* entry = std::get_if<UnusableWifiRecord>(&**read);
              ASSERT_NE(entry, nullptr) << "usable";
              // The whole entry is compared, so a stray date or flag fails too. The udid is the
              // one asked for, even in the rows where the file names another phone or none.
              const UnusableWifiRecord expected{
                  .udid = std::string(test_udid),
                  .created = want.carries_file_facts ? "2025-03-01T08:05:09Z" : "",
                  .reason = want.reason,
                  .device_name = want.carries_file_facts ? std::optional<std::string>("Anna's iPhone") : std::nullopt,
                  .old_key = want.old_key,
              };
              EXPECT_EQ(*entry, expected) << entry->reason;
            }
          }
        },
        c.expected);
  }
}

// First come files whose content is no record, then a damaged key, then the failures that must
// come back as errors. The steps share one fixture, so each undoes what would disturb the next.
TEST_F(ReadWifiRecord, FilesThatAreNoRecordAreUnusableAndErrorsStayErrors) {
  const std::string not_readable = record_path().string() + " is not a readable Wi-Fi record";
  const struct {
    const char* name;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"not a property list", "this is not a plist", not_readable},
      {"a property list but no dictionary", plist::write_xml(plist::Value(plist::Array{1, 2})), not_readable},
      {"truncated binary", "bplist00\xd1\x01\x02", not_readable},
      {"past the size cap", std::string(max_record_bytes + 1, ' '), not_readable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(record_path(), c.bytes);
    const auto read = read_wifi_record(context_, test_udid);
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_TRUE(read->has_value());
    // Nothing could be taken from such a file, so the date, the device name and old_key must keep
    // their defaults; only the udid asked for and the reason are set.
    EXPECT_EQ(std::get<UnusableWifiRecord>(**read),
              (UnusableWifiRecord{.udid = std::string(test_udid), .reason = c.reason}));
  }

  // A key that is no property list is damaged, with the file's facts.
  write_file(good_file());
  // The record has to be good here, or the reader would stop at the file and never look at the
  // key.
  ASSERT_TRUE(store_->save_key(test_udid, std::vector<std::uint8_t>{'n', 'o', 'p', 'e'}).has_value());
  auto damaged_key = read_wifi_record(context_, test_udid);
  ASSERT_TRUE(damaged_key.has_value());
  EXPECT_EQ(std::get<UnusableWifiRecord>(**damaged_key).reason, damaged);

  // A store that fails, a file that cannot be read and a bad udid may pass:
  // errors, not unusable records.
  store_->read_failure = "reading the Wi-Fi key failed (Secret Service error: the bus went away)";
  EXPECT_THAT(read_wifi_record(context_, test_udid),
              test_support::FailsWith("reading the Wi-Fi key failed (Secret Service error: the bus went away)"));
  store_->read_failure.reset();

  // A folder in the file's place gives a read error that does not depend on permissions, so it
  // also works when the tests run as root.
  std::filesystem::remove(record_path());
  std::filesystem::create_directory(record_path());
  EXPECT_THAT(read_wifi_record(context_, test_udid),
              test_support::FailsWith("cannot read " + record_path().string() + ": Is a directory"));
  std::filesystem::remove(record_path());

  // A missing file is a success that holds no record, not an error.
  auto none = read_wifi_record(context_, test_udid);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  EXPECT_THAT(read_wifi_record(context_, "../x"), test_support::FailsWith("not a device identifier: \"../x\""));
}

// An old record is rewritten in the unusable form at the first read, which removes the private key
// it held. Later reads must give the same entry without touching the file.
TEST_F(ReadWifiRecord, AnOldRecordIsRetiredOnce) {
  auto old = good_file();
  old.set("format", 1);
  // Old files held the private key themselves; the value only has to be there so that its removal
  // can be checked.
  old.set("private_key", bytes(32, 0x5a));
  write_file(old);

  auto first = read_wifi_record(context_, test_udid);
  ASSERT_TRUE(first.has_value()) << first.error();
  const UnusableWifiRecord expected{
      .udid = std::string(test_udid),
      .created = "2025-03-01T08:05:09Z",
      .reason = std::string(earlier_version_reason),
      .device_name = "Anna's iPhone",
      .old_key = true,
  };
  EXPECT_EQ(std::get<UnusableWifiRecord>(**first), expected);

  // The file must equal the unusable form byte for byte. The search for "private_key" then states
  // the point of the rewrite on its own.
  const std::string retired = read_file(record_path());
  EXPECT_EQ(retired, plist::write_xml(plist::Value(unusable_record_dictionary(expected))));
  EXPECT_EQ(retired.find("private_key"), std::string::npos);
  struct stat before {};
  ASSERT_EQ(::stat(record_path().c_str(), &before), 0);
  // The fixture wrote the file with fopen, which gives 0666 less the umask, so 0600 shows that the
  // rewrite set the mode.
  EXPECT_EQ(before.st_mode & 0777, 0600u);
  struct stat folder {};
  ASSERT_EQ(::stat(context_.folder.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(context_.folder), {}), 1);

  auto second = read_wifi_record(context_, test_udid);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(std::get<UnusableWifiRecord>(**second), expected);
  struct stat after {};
  ASSERT_EQ(::stat(record_path().c_str(), &after), 0);
  EXPECT_EQ(read_file(record_path()), retired);
  // An atomic write renames a new file into place, which would change the inode even if the
  // contents were equal. The modification time catches a rewrite in place.
  EXPECT_EQ(after.st_ino, before.st_ino);  // not rewritten
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // No key was stored in this test, and an old record is judged from the file alone, so it can be
  // retired even while the key store is out of reach.
  EXPECT_EQ(store_->reads, 0);  // neither read asked the key store
}

// Follows one record through four states: no file gives no_device, a missing key gives
// wifi_not_trusted with the reader's reason, a failing store gives io with the store's text, and a
// complete pair gives the pairing itself.
TEST_F(ReadWifiRecord, LoadGivesDeviceErrors) {
  EXPECT_EQ(load_wifi_record(context_, test_udid).error(), DeviceError::no_device());

  write_file(good_file());
  EXPECT_EQ(load_wifi_record(context_, test_udid).error(), DeviceError::wifi_not_trusted(key_missing));

  store_->read_failure = "the store failed";
  EXPECT_EQ(load_wifi_record(context_, test_udid).error(), DeviceError::io("the store failed"));
  // Cleared so that the last load can reach the key stored next.
  store_->read_failure.reset();

  put_key(good_key());
  auto loaded = load_wifi_record(context_, test_udid);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->phone_identifier, "phone-identifier-1");
}

TEST_F(ReadWifiRecord, ListsSortedByUdidLeavingOutWhatCannotBeRead) {
  // Usable for test_udid, unusable for two others, and names that are no
  // record or no valid udid.
  write_file(good_file());
  put_key(good_key());
  // The later udid is written first, so the sorted result below does not simply follow the order
  // of writing.
  const std::string b = "00008110-0000000000000002", a = "00008110-0000000000000001";
  for (const auto& udid : {b, a}) {
    auto dict = unusable_record_dictionary(UnusableWifiRecord{.udid = udid, .reason = "gone"});
    write_bytes(context_.folder / (udid + ".plist"), plist::write_xml(dict));
  }
  // A hidden name, another extension and a name that is not UTF-8 are left out of the listing.
  // "bad.name" stays in, because the listing does not check that a name is a valid udid.
  write_bytes(context_.folder / ".00008110-0000000000000003.plist", "hidden");
  write_bytes(context_.folder / "notes.txt", "not a record");
  write_bytes(context_.folder / "bad.name.plist", "not a udid");
  write_bytes(context_.folder / "bad\xff.plist", "not UTF-8");

  auto listed = list_wifi_records(context_.folder);
  // list_wifi_records promises no order here, so its result is sorted before the comparison;
  // read_wifi_records below is compared as it comes and has to sort by itself.
  std::ranges::sort(listed);
  EXPECT_EQ(listed, (std::vector<std::string>{a, b, std::string(test_udid), "bad.name"}));
  EXPECT_TRUE(has_wifi_records(context_.folder));

  const auto entries = read_wifi_records(context_);
  std::vector<std::string> udids;
  for (const auto& e : entries) udids.push_back(entry_udid(e));
  // "bad.name" is gone: its dot makes it no valid udid, so reading it is an error, and entries
  // that end in an error are dropped. The unusable ones remain.
  EXPECT_EQ(udids, (std::vector<std::string>{a, b, std::string(test_udid)}));
  EXPECT_TRUE(std::holds_alternative<UnusableWifiRecord>(entries[0]));
  EXPECT_TRUE(std::holds_alternative<WifiPairing>(entries[2]));

  // Of the three entries only the one with a key in the store is a full pairing.
  const auto usable = usable_wifi_records(context_);
  ASSERT_EQ(usable.size(), 1u);
  EXPECT_EQ(usable[0].udid, test_udid);

  // A folder that does not exist counts as empty, so callers need not create it before asking.
  const auto missing = temp_ / "no such folder";
  EXPECT_TRUE(list_wifi_records(missing).empty());
  EXPECT_FALSE(has_wifi_records(missing));
}

// The message names the device, or the udid when no device name is known, as in the second case.
// The warning about the old key is added at the end only when old_key is set.
TEST(WifiTexts, SetUpAgainMessage) {
  const UnusableWifiRecord named{.udid = "U1", .reason = "why", .device_name = "Anna's iPhone"};
  EXPECT_EQ(wifi_setup_again_message(named),
            "Wi-Fi for Anna's iPhone must be set up again (why): plug it in, unlock it and run `plinkora wifi "
            "setup`.");
  const UnusableWifiRecord unnamed{.udid = "U1", .reason = std::string(earlier_version_reason), .old_key = true};
  EXPECT_EQ(wifi_setup_again_message(unnamed),
            "Wi-Fi for U1 must be set up again (it was made by an earlier version of Plinkora, which did not record "
            "the phone's own key): plug it in, unlock it and run `plinkora wifi setup`. " +
                old_key_warning());
  // The warning is checked in pieces, by its start and by where the instructions begin, so the
  // wording between them can change freely.
  EXPECT_THAT(old_key_warning(), ::testing::StartsWith("An earlier version of Plinkora kept this computer's Wi-Fi key"));
  EXPECT_THAT(old_key_warning(), ::testing::HasSubstr(" To make the phone forget it: On the iPhone: Settings > "));
}

}  // namespace
}  // namespace device::wifi
