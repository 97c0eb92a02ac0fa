/*
 * Holds the key stores to one shared contract: what is saved reads back exactly, phones stay
 * apart, and a missing key is an ordinary answer and not an error. The contract tests run once per
 * StoreCase, with the fixture building the store and clearing both test phones before and after.
 * Separate tests cover what the contract can't: the wording for a missing bus, a locked keyring
 * and Keychain statuses. Environment variables decide which of the tests that depend on a Secret
 * Service run and which are skipped.
 */
#include "device/wifi/key_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "tests/device/wifi/memory_key_store.h"
#include "tests/support/matchers.h"

namespace device::wifi {
namespace {

using test_support::HasValue;
using ::testing::Optional;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// One contract, every store. The Secret Service store runs only on the
// private session bus that secret_service_session.sh starts, so the tests
// never touch a person's own keyring.
struct StoreCase {
  // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
  // or underscores.
  const char* name;
  // Called in SetUp, so each test gets its own store object, though a system store may still hold
  // keys from before.
  std::function<std::shared_ptr<KeyStore>()> make;
  bool needs_secret_service;
};

class KeyStoreContract : public ::testing::TestWithParam<StoreCase> {
protected:
  // The skip comes before the store is made, so without the throwaway service no system store is
  // touched. A skip or a failed assertion here also keeps the test body from running.
  void SetUp() override {
    if (GetParam().needs_secret_service && !std::getenv("PLINKORA_SECRET_SERVICE_TEST")) {
      GTEST_SKIP() << "no throwaway Secret Service: run under tests/device/wifi/secret_service_session.sh "
                      "(ctest does, when dbus-run-session and gnome-keyring-daemon are installed)";
    }
    store_ = GetParam().make();
    // A leftover from an earlier run must not decide the outcome.
    ASSERT_THAT(store_->delete_key(udid_), HasValue());
    ASSERT_THAT(store_->delete_key(other_udid_), HasValue());
  }
  void TearDown() override {
    // TearDown runs even after a skip in SetUp, when store_ is still null. The results are dropped
    // because a test may have deleted its keys already.
    if (store_) {
      (void)store_->delete_key(udid_);
      (void)store_->delete_key(other_udid_);
    }
  }

  std::shared_ptr<KeyStore> store_;
  // The two identifiers differ only in their last character, so a store that shortens or loosely
  // matches them would mix the phones up.
  const std::string udid_ = "00008110-000A1B2C3D4E5F60";
  const std::string other_udid_ = "00008110-000A1B2C3D4E5F61";
};

// A failed read and a missing key both give an empty vector, so this is useful only for comparing
// with a key that isn't empty.
std::vector<std::uint8_t> read_bytes(KeyStore& store, std::string_view udid) {
  auto key = store.read_key(udid);
  if (!key || !*key) return {};
  return {(*key)->bytes().begin(), (*key)->bytes().end()};
}

// The outer result must succeed while the inner one is empty; a store that reports a missing key
// as a failure breaks the contract.
TEST_P(KeyStoreContract, MissingKeyIsNoneAndDeletingItIsFalse) {
  auto missing = store_->read_key(udid_);
  ASSERT_THAT(missing, HasValue());
  EXPECT_FALSE(missing->has_value());
  EXPECT_THAT(store_->delete_key(udid_), HasValue(false));
}

TEST_P(KeyStoreContract, SavedKeyReadsBackByteForByteAndPerPhone) {
  // Binary data with zero and high bytes: the store must not treat it as text.
  const std::vector<std::uint8_t> key = {0x62, 0x70, 0x00, 0xff, 0x80, 0x0a, 0x00, 0x01};
  // Cut at its first zero byte, this key would come back as two bytes instead of eight.
  ASSERT_THAT(store_->save_key(udid_, key), HasValue());
  EXPECT_EQ(read_bytes(*store_, udid_), key);
  auto other = store_->read_key(other_udid_);
  ASSERT_THAT(other, HasValue());
  EXPECT_FALSE(other->has_value());
}

// The second value is shorter, 6 bytes against 9, so a tail left over from the first would show.
TEST_P(KeyStoreContract, SavingOverAKeyReplacesIt) {
  ASSERT_THAT(store_->save_key(udid_, bytes_of("first key")), HasValue());
  ASSERT_THAT(store_->save_key(other_udid_, bytes_of("other phone")), HasValue());
  ASSERT_THAT(store_->save_key(udid_, bytes_of("second")), HasValue());
  EXPECT_EQ(read_bytes(*store_, udid_), bytes_of("second"));
  EXPECT_EQ(read_bytes(*store_, other_udid_), bytes_of("other phone"));

  EXPECT_THAT(store_->delete_key(udid_), HasValue(true));
  // The second delete finds nothing, which shows that saving twice left no older copy behind the
  // new one.
  EXPECT_THAT(store_->delete_key(udid_), HasValue(false));
  EXPECT_EQ(read_bytes(*store_, other_udid_), bytes_of("other phone"));
}

TEST_P(KeyStoreContract, AReachableUnlockedStoreChecksOut) { EXPECT_THAT(store_->check_usable(), HasValue()); }

// Both texts may end up in front of a person or in a log, so the saved bytes must not appear in
// either.
TEST_P(KeyStoreContract, NamesWhereKeysLiveWithoutKeyBytes) {
  ASSERT_THAT(store_->save_key(udid_, bytes_of("SECRETSEED")), HasValue());
  EXPECT_FALSE(store_->location().empty());
  EXPECT_EQ(store_->debug().find("SECRETSEED"), std::string::npos);
  EXPECT_EQ(store_->location().find("SECRETSEED"), std::string::npos);
}

// The system store gets a service name of its own, ending in .test, so its items stay apart from
// those under the default name. The last argument names each run after its StoreCase.
INSTANTIATE_TEST_SUITE_P(
    Stores, KeyStoreContract,
    ::testing::Values(StoreCase{"memory", [] { return std::make_shared<MemoryKeyStore>(); }, false},
                      StoreCase{"SecretService", [] { return make_system_key_store("com.plinkora.wifi-pairing.test"); },
                                true}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing is skipped here, so making the store and asking for its texts has to work without a
// running Secret Service.
TEST(SecretServiceStore, NamesItsServiceAndKeyring) {
  const auto store = make_system_key_store();
  EXPECT_EQ(store->location(), "the Secret Service's default keyring (item “com.plinkora.wifi-pairing”)");
  EXPECT_EQ(store->debug(), "SecretService { service: \"com.plinkora.wifi-pairing\" }");
}

TEST(SecretServiceStore, NoSessionBusGivesAReasonForThePerson) {
  if (std::getenv("PLINKORA_SECRET_SERVICE_TEST")) GTEST_SKIP() << "a Secret Service is running here";
  // A bus address where nothing listens: no person's keyring is asked.
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied before setenv, which may invalidate the text getenv pointed to. Afterwards `saved`
  // serves only to tell a variable that was set from one that was not.
  const std::string restore = saved ? saved : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/plinkora-test-bus", 1);
  // All the calls are made first and the variable is put back before anything is checked, so later
  // tests see the environment as it was.
  const auto store = make_system_key_store("com.plinkora.wifi-pairing.test");
  const auto checked = store->check_usable();
  const auto read = store->read_key("00008110-000A1B2C3D4E5F60");
  const auto saved_key = store->save_key("00008110-000A1B2C3D4E5F60", bytes_of("k"));
  if (saved) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", restore.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  const std::string reason = "(no Secret Service is running; start a keyring such as GNOME Keyring)";
  EXPECT_THAT(read, test_support::FailsWith(::testing::AllOf(::testing::StartsWith("reading the Wi-Fi key failed ("),
                                                            ::testing::EndsWith(reason))));
  // The check words the missing bus in its own way, while read and save report the failed
  // operation followed by the common reason.
  EXPECT_THAT(checked, test_support::FailsWith(::testing::StartsWith("there is no session bus to reach it")));
  // The delete that comes first fails, so nothing is added.
  EXPECT_THAT(saved_key, test_support::FailsWith(::testing::AllOf(
                             ::testing::StartsWith("deleting the Wi-Fi key failed ("), ::testing::EndsWith(reason))));
}

// The scripted text must come back unchanged, since tests that use this store rely on choosing the
// reason themselves.
TEST(MemoryKeyStore, ItsCheckFailsAsScripted) {
  MemoryKeyStore store;
  store.check_failure = "the keyring is locked";
  EXPECT_THAT(store.check_usable(), test_support::FailsWith(std::string("the keyring is locked")));
}

// device_wifi_locked_keyring locks the throwaway keyring (locking asks no
// one) before it runs this: the check reports it instead of prompting.
TEST(LockedKeyring, TheCheckSaysSoWithoutAPrompt) {
  // An ordinary run has no keyring locked for it, so the expectation below would not hold there.
  if (!std::getenv("PLINKORA_LOCKED_KEYRING_TEST")) GTEST_SKIP() << "run by the device_wifi_locked_keyring test";
  const auto store = make_system_key_store("com.plinkora.wifi-pairing.test");
  EXPECT_THAT(store->check_usable(), test_support::FailsWith(std::string("the keyring is locked")));
}

// The status number stays in the text even when a reason follows. -25293 and -128 share one
// reason, while -25300 and the unknown 42 get the number alone. The function takes a plain
// integer, so no Keychain is needed to check it.
TEST(KeychainStatusText, ReasonsForStatusesAPersonCanActOn) {
  const struct {
    std::int32_t status;
    const char* text;
  } cases[] = {
      {-34018, "reading the Wi-Fi key failed (Keychain error -34018) (this build is not allowed to use the Keychain)"},
      {-25308, "reading the Wi-Fi key failed (Keychain error -25308) (the Keychain is locked; log in or unlock it)"},
      {-25293, "reading the Wi-Fi key failed (Keychain error -25293) (access to the Keychain item was refused)"},
      {-128, "reading the Wi-Fi key failed (Keychain error -128) (access to the Keychain item was refused)"},
      {-25300, "reading the Wi-Fi key failed (Keychain error -25300)"},
      {42, "reading the Wi-Fi key failed (Keychain error 42)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(keychain_error_text("reading the Wi-Fi key", c.status), c.text);
  }
}

}  // namespace
}  // namespace device::wifi
