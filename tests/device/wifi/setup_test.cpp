// Wi-Fi set-up against the simulated phone's USB pairing service: what is
// stored, when nothing is, and what each failure reports.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "device/timed_step.h"
#include "device/wifi/record.h"
#include "device/wifi/record_files.h"
#include "tests/device/wifi/setup_fixture.h"

namespace device::wifi {
namespace {

using test::SetupTest;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::StartsWith;
using Bytes = std::vector<std::uint8_t>;

// Keeps the nine permission bits and drops the file type, so the result compares directly with
// 0700 or 0600.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// A file that cannot be opened gives no bytes, the same as an empty one, so a test that compares
// two readings must first know that the file holds something.
Bytes file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A failed read and a missing key both come back as no bytes, so use the store directly where the
// two must be told apart.
Bytes stored_key(MemoryKeyStore& store) {
  const auto key = store.read_key(test::setup_udid);
  if (!key || !*key) return {};
  return Bytes((*key)->bytes().begin(), (*key)->bytes().end());
}

std::string error_text(const DeviceResult<WifiSetupOutcome>& result) {
  return result ? "set up" : result.error().debug();
}

// The first run pairs and stores a record and a key. The second has to find them good and leave
// the file, the key and the phone's list of hosts as they were.
TEST_F(SetupTest, StoresTheKeyThePhoneLearntAndASecondRunChangesNothing) {
  const auto first = setup();
  ASSERT_TRUE(first.has_value()) << error_text(first);
  EXPECT_EQ(first->udid, test::setup_udid);
  EXPECT_EQ(first->name, "Kitchen iPhone");
  EXPECT_FALSE(first->already);
  EXPECT_FALSE(first->old_key);
  // The folder and the record are open to their owner alone.
  EXPECT_EQ(mode_of(folder / "wifi"), 0700u);
  EXPECT_EQ(mode_of(record_path()), 0600u);

  const auto pairing = load_wifi_record(context, test::setup_udid);
  ASSERT_TRUE(pairing.has_value()) << pairing.error().text();
  EXPECT_EQ(pairing->device_name, "Kitchen iPhone");
  // The form of a random version 4 UUID in capitals: the third group starts with 4 and the fourth
  // with 8, 9, A or B.
  EXPECT_THAT(pairing->host_identifier, MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
  EXPECT_THAT(pairing->rsd_host_uuid, MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
  // The two identifiers have the same form, so a copy of one in the place of the other would pass
  // the patterns above.
  EXPECT_NE(pairing->rsd_host_uuid, pairing->host_identifier);
  EXPECT_EQ(pairing->phone_identifier, phone->identifier);
  EXPECT_EQ(pairing->alt_irk.size(), 16u);
  // The key stored is the one the phone learnt in pairing.
  ASSERT_EQ(phone->hosts.count(pairing->host_identifier), 1u);
  // The count is asserted first because operator[] would add an empty entry for an unknown host
  // and hide the real fault.
  const auto& learnt = phone->hosts[pairing->host_identifier];
  EXPECT_EQ(Bytes(pairing->private_key.public_key().begin(), pairing->private_key.public_key().end()), learnt);
  EXPECT_THAT(file_bytes(record_path()), testing::Not(testing::IsEmpty()));
  EXPECT_TRUE(phone->problems.empty()) << testing::PrintToString(phone->problems);

  const Bytes record_before = file_bytes(record_path());
  const Bytes key_before = stored_key(*keys);
  // The time is compared as well as the bytes, because writing the same content again would leave
  // the bytes equal.
  const auto modified = std::filesystem::last_write_time(record_path());
  const auto again = setup();
  ASSERT_TRUE(again.has_value()) << error_text(again);
  EXPECT_TRUE(again->already);
  EXPECT_EQ(again->name, "Kitchen iPhone");
  EXPECT_EQ(file_bytes(record_path()), record_before);
  EXPECT_EQ(std::filesystem::last_write_time(record_path()), modified);
  EXPECT_EQ(stored_key(*keys), key_before);
  // A second pairing would have left another host on the phone.
  EXPECT_EQ(phone->hosts.size(), 1u);
}

TEST_F(SetupTest, APhoneWithoutANameLeavesItOutOfTheRecord) {
  // A number in place of a string counts as no name: set-up still succeeds, the outcome holds an
  // empty name and the record leaves the field out.
  lockdown.set_value("DeviceName", plist::Value(7));
  const auto outcome = setup();
  ASSERT_TRUE(outcome.has_value()) << error_text(outcome);
  EXPECT_EQ(outcome->name, "");
  const auto pairing = load_wifi_record(context, test::setup_udid);
  ASSERT_TRUE(pairing.has_value());
  EXPECT_EQ(pairing->device_name, std::nullopt);
}

TEST_F(SetupTest, AKeyThePhoneNoLongerAcceptsIsReplaced) {
  ASSERT_TRUE(setup().has_value());
  // Kept before the second run, which replaces the record. A different identifier afterwards shows
  // that set-up paired anew and did not reuse the old one.
  const std::string old_host = load_wifi_record(context, test::setup_udid)->host_identifier;
  phone->hosts.clear();  // the phone was reset: it refuses the key after proving itself
  const auto outcome = setup();
  ASSERT_TRUE(outcome.has_value()) << error_text(outcome);
  EXPECT_FALSE(outcome->already);
  const auto pairing = load_wifi_record(context, test::setup_udid);
  ASSERT_TRUE(pairing.has_value());
  EXPECT_NE(pairing->host_identifier, old_host);
  EXPECT_EQ(phone->hosts.count(pairing->host_identifier), 1u);
}

TEST_F(SetupTest, AnOldPlainFileKeyRecordIsReplacedAndReported) {
  // The record is written by hand here, without a set-up run, so its folder has to be made first.
  ASSERT_TRUE(prepare_wifi_folder(folder / "wifi").has_value());
  // Stands for a record that is present but cannot be used. Set-up has to pair again and also
  // report that an old key was replaced.
  const UnusableWifiRecord old{.udid = test::setup_udid, .reason = std::string(test_version_reason), .old_key = true};
  const auto bytes = encode_wifi_record(unusable_record_dictionary(old));
  ASSERT_TRUE(write_file_atomically(record_path(), *bytes).has_value());
  const auto outcome = setup();
  ASSERT_TRUE(outcome.has_value()) << error_text(outcome);
  EXPECT_TRUE(outcome->old_key);
  EXPECT_FALSE(outcome->already);
  EXPECT_TRUE(load_wifi_record(context, test::setup_udid).has_value());
}

TEST_F(SetupTest, APhoneThatRefusesTheThrowawayKeyStillPairs) {
  // The refusal meets the check made before pairing, with a key the phone has never seen. A
  // refusal there is no reason to stop, unlike a proof that fails to decrypt.
  use_script({.refuse_first_m1 = true});
  const auto outcome = setup();
  ASSERT_TRUE(outcome.has_value()) << error_text(outcome);
  EXPECT_TRUE(load_wifi_record(context, test::setup_udid).has_value());
}

TEST_F(SetupTest, AFailedCheckAfterPairingSummarisesEachStage) {
  // Two faults in one run: the first M1 is refused, which set-up tolerates, and the check after
  // pairing gets an error in M4, which it does not.
  use_script({.verify = phone_sim::RemotePairingScript::Verify::error_in_m4, .refuse_first_m1 = true});
  const auto outcome = setup();
  ASSERT_FALSE(outcome.has_value());
  ASSERT_EQ(outcome.error().kind(), DeviceError::Kind::wifi_setup_unverified);
  const WifiSetupCheck& seen = outcome.error().setup_check();
  EXPECT_TRUE(seen.paired);
  EXPECT_EQ(seen.check, "the phone accepts this computer's proof (M3)");
  // The stages are joined in the order they ran, each with the messages it saw. Numbers after a
  // colon are lengths in bytes, such as 32 for a key and 64 for a signature, and numbers after an
  // equals sign are values.
  EXPECT_THAT(seen.diagnostic,
              MatchesRegex("before pairing: M2 \\[06=2 07=2\\] \\(it refused the throwaway key\\); "
                           "pairing: M6 \\[05:[0-9]+ 06=6\\], identity \\[01:24 03:32 0a:64 11:[0-9]+\\]; "
                           "check after pairing: M2 \\[06=2 03:32 05:[0-9]+\\], proof \\[01:24 0a:64\\], "
                           "M4 \\[06=4 07=2\\]"));
  // The phone has paired by now, but a pairing that failed its check is not kept: neither the
  // record nor the key is stored.
  EXPECT_FALSE(std::filesystem::exists(record_path()));
  EXPECT_EQ(stored_key(*keys), Bytes{});
}

TEST_F(SetupTest, AProofThatDoesNotDecryptStopsBeforePairing) {
  // Here the phone answers the first check with a proof that cannot be opened, so set-up ends
  // before it asks the phone to pair.
  use_script({.verify = phone_sim::RemotePairingScript::Verify::m2_does_not_open});
  const auto outcome = setup();
  ASSERT_FALSE(outcome.has_value());
  ASSERT_EQ(outcome.error().kind(), DeviceError::Kind::wifi_setup_unverified);
  const WifiSetupCheck& seen = outcome.error().setup_check();
  EXPECT_FALSE(seen.paired);
  EXPECT_EQ(seen.check, "proof decrypts");
  std::smatch parts;
  // The first group is the length of the sealed item in M2 and the second the length given for the
  // proof. They have to agree, since both describe the same bytes.
  const std::regex form("before pairing: M2 \\[06=2 03:32 05:([0-9]+)\\]; proof of ([0-9]+) bytes");
  ASSERT_TRUE(std::regex_match(seen.diagnostic, parts, form)) << seen.diagnostic;
  EXPECT_EQ(parts[1], parts[2]);
  // No host was learnt, which shows that the pairing stage was not reached.
  EXPECT_TRUE(phone->hosts.empty());
  EXPECT_FALSE(std::filesystem::exists(record_path()));
}

TEST_F(SetupTest, EachFailureItsDeviceError) {
  using V = phone_sim::RemotePairingScript::Verify;
  using R = phone_sim::PairSetupScript::Rejection;
  // A refusal during pairing gives service_refused, and a check that fails gives
  // wifi_setup_unverified with the check named in the text. An unanswered handshake, an M6 that
  // does not open or an identity key of the wrong size gives protocol.
  const struct {
    const char* name;
    phone_sim::RemotePairingScript script;
    DeviceError::Kind kind;
    std::string text;  // a part of the error's debug form
  } cases[] = {
      {"the handshake goes unanswered", {.no_handshake = true}, DeviceError::Kind::protocol,
       "the phone did not answer the pairing handshake"},
      {"state 4 in M2 after pairing", {.verify = V::m2_other_state}, DeviceError::Kind::wifi_setup_unverified,
       "protocol (pair-verify answered out of order)"},
      {"a refusal of every M1", {.verify = V::error_in_m2}, DeviceError::Kind::wifi_setup_unverified,
       "the phone answers pair-verify (M2)"},
      {"the person declines", {.setup = {.rejection = R::after_consent}}, DeviceError::Kind::service_refused,
       "the device refused Wi-Fi pairing: The person declined to pair."},
      {"the phone runs SRP with a code of its own", {.setup = {.setup_code = "482915"}},
       DeviceError::Kind::service_refused, "the device refused Wi-Fi pairing: the set-up code was not accepted"},
      {"the phone cannot use M5", {.setup = {.error_in_m6 = true}}, DeviceError::Kind::service_refused,
       "the device refused Wi-Fi pairing: this computer's identity was not accepted"},
      {"M6 with a bad signature", {.setup = {.bad_m6_signature = true}}, DeviceError::Kind::wifi_setup_unverified,
       "signature"},
      {"M6 that does not open", {.setup = {.m6_does_not_open = true}}, DeviceError::Kind::protocol, "Chacha"},
      {"a 15-byte identity key", {.setup = {.alt_irk_15 = true}}, DeviceError::Kind::protocol, "altIRK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one phone, and some of them get far enough to pair. Clearing its hosts and
    // its count of attempts lets each case start with a phone that has met nobody.
    phone->hosts.clear();
    phone->verify_attempts = 0;
    use_script(c.script);
    const auto outcome = setup();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), c.kind) << outcome.error().debug();
    EXPECT_THAT(outcome.error().debug(), HasSubstr(c.text));
    // Holds for the cases that fail after pairing too.
    EXPECT_FALSE(std::filesystem::exists(record_path()));
  }
}

TEST_F(SetupTest, RefusesWithoutTheCableOrThePairingService) {
  // The device is listed over the network, so set-up has to refuse although the simulated phone is
  // there and offers the service.
  const auto network = setup(core::Transport::network);
  ASSERT_FALSE(network.has_value());
  EXPECT_EQ(network.error(), DeviceError::service_refused("Wi-Fi setup needs the USB cable once"));

  // Put under the name of the pairing service, this one refuses to start, as on a phone whose
  // system does not have it.
  phone_sim::SimService refused;
  refused.refusal = "InvalidService";
  lockdown.add_service(std::string(phone_sim::pairing_service_name), std::move(refused));
  const auto old_phone = setup();
  ASSERT_FALSE(old_phone.has_value());
  EXPECT_EQ(old_phone.error().kind(), DeviceError::Kind::service_refused);
  EXPECT_THAT(old_phone.error().detail(),
              StartsWith("this iPhone or iPad does not offer Wi-Fi pairing over USB (iOS 17 or later is needed): "));
}

// A service connection that reads whatever comes and never answers.
boost::asio::awaitable<void> never_answer(phone_sim::SimStream& stream) {
  // Taking in the bytes keeps the connection open and silent, so the other end gets neither an
  // answer nor a close and has to end by its own limit.
  std::array<std::uint8_t, 1> byte{};
  while (!co_await stream.read_exact(byte)) {
  }
}

// The fixture's virtual clock lets limits of 10 and 60 seconds pass without a real wait.
TEST_F(SetupTest, EachStageEndsAtItsLimit) {
  const struct {
    const char* name;
    // Set-up opens the pairing service once for each stage, so connection 0 is the check before
    // pairing, 1 the pairing and 2 the check after it.
    int silent_connection;  // counted from 0; the others are served
    std::string text;
  } cases[] = {
      {"before pairing", 0, step_timeout_text("checking the phone's pairing reply", std::chrono::seconds(10))},
      {"while pairing", 1, step_timeout_text("pairing for Wi-Fi", std::chrono::seconds(60))},
      {"after pairing", 2, step_timeout_text("checking the Wi-Fi pairing", std::chrono::seconds(10))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared with the handler, which is handed over to the simulated lockdown and may outlive this
    // pass of the loop.
    auto connections = std::make_shared<int>(0);
    phone_sim::SimService service;
    service.handler = [connections, silent = c.silent_connection, phone = phone](phone_sim::SimStream& stream) {
      // Compares the count before raising it. With 1 as the silent connection, the first is served
      // and leaves the count at 1, and the second then matches and gets no answer.
      return (*connections)++ == silent ? never_answer(stream)
                                        : phone_sim::serve_remote_pairing(stream, phone, phone_sim::RemotePairingScript{});
    };
    lockdown.add_service(std::string(phone_sim::pairing_service_name), std::move(service));
    const auto outcome = setup();
    ASSERT_FALSE(outcome.has_value());
    // The whole error is compared, so the text has to name the stage that ran out of time together
    // with its limit.
    EXPECT_EQ(outcome.error(), DeviceError::timeout(c.text));
    EXPECT_FALSE(std::filesystem::exists(record_path()));
  }
}

TEST_F(SetupTest, AFailedKeySaveLeavesNoRecord) {
  // The pairing with the phone goes through and the fault strikes when the new key is to be
  // stored.
  keys->save_failure = "the key store is locked";
  const auto outcome = setup();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), DeviceError::io("the key store is locked"));
  // A record left behind would name a pairing whose private key exists nowhere.
  EXPECT_FALSE(std::filesystem::exists(record_path()));
}

TEST_F(SetupTest, ARecordThatCannotBeReadEndsSetUp) {
  // The first run has to succeed so that the second finds a record and goes on to read its key.
  ASSERT_TRUE(setup().has_value());
  keys->read_failure = "the key store is gone";
  const auto outcome = setup();
  ASSERT_FALSE(outcome.has_value());
  // A store that fails to answer is not taken for one without the key: set-up reports the failure
  // and does not pair again over a key that may still be there.
  EXPECT_EQ(outcome.error().kind(), DeviceError::Kind::io);
}

// The key store of the platform (here the Secret Service, run by
// secret_service_session.sh): set up, then found set up.
TEST_F(SetupTest, SecretServiceKeepsTheKeyBetweenRuns) {
  // Without the variable the test is skipped, since it needs a running key service and not the
  // store in memory.
  if (!std::getenv("PLINKORA_SECRET_SERVICE_TEST")) GTEST_SKIP() << "needs a Secret Service session";
  // Replaces the context with one on the same folder but another store. The fixture's keys member
  // is no longer in use from here on, so the test reaches the store through the context.
  use_key_store(make_system_key_store("com.plinkora.wifi-pairing.setup-test"));
  (void)context.key_store->delete_key(test::setup_udid);
  const auto first = setup();
  ASSERT_TRUE(first.has_value()) << error_text(first);
  EXPECT_FALSE(first->already);
  const auto again = setup();
  ASSERT_TRUE(again.has_value()) << error_text(again);
  EXPECT_TRUE(again->already);
  // An error and a missing key both count as false, so this proves that the key was in the store,
  // and it also removes the key for the next run.
  EXPECT_TRUE(context.key_store->delete_key(test::setup_udid).value_or(false));
}

}  // namespace
}  // namespace device::wifi
