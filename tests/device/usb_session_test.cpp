#include "device/usb/usb_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device-protocol/tls/device_tls_config.h"
#include "device/library_error.h"
#include "tests/device/session_fixture.h"
#include "tests/support/matchers.h"

namespace device::usb {
namespace {

using test_support::FailsWith;
using test_support::HasValue;
using testing::ElementsAre;
using testing::HasSubstr;

class UsbSessionTest : public test_support::SessionTest {};

TEST_F(UsbSessionTest, InfoFromLockdownValues) {
  auto session = open();
  ASSERT_TRUE(session);
  auto info = run(session->info());
  ASSERT_THAT(info, HasValue());
  EXPECT_EQ(info->udid, test_support::phone_udid);
  EXPECT_EQ(info->name, "Simulated iPhone");
  EXPECT_EQ(info->product_type, "iPhone14,2");
  EXPECT_EQ(info->product_version, "17.4");
  EXPECT_EQ(info->build_version, "21E219");
  EXPECT_EQ(info->device_class, "iPhone");
  EXPECT_EQ(info->transport, core::Transport::usb);
  // The session's own lockdown connection served it.
  EXPECT_EQ(count_requests("StartSession"), 1u);
}

TEST(DeviceInfoFromValues, ChecksInOrder) {
  plist::Dictionary all{{"UniqueDeviceID", plist::Value("U")}, {"DeviceName", plist::Value("N")},
                        {"ProductType", plist::Value("P")},    {"ProductVersion", plist::Value("1")},
                        {"BuildVersion", plist::Value("B")},   {"DeviceClass", plist::Value("iPad")}};
  auto without = [&](const char* key) {
    plist::Dictionary d = all;
    d.remove(key);
    return plist::Value(d);
  };
  plist::Dictionary other = all;
  other.set("UniqueDeviceID", plist::Value("V"));
  other.remove("DeviceName");
  plist::Dictionary number = all;
  number.set("DeviceClass", plist::Value(3));
  const struct {
    const char* name;
    plist::Value values;
    std::string error;
  } cases[] = {
      {"not a dictionary", plist::Value(plist::Array{}), "lockdown values are not a dictionary"},
      {"no udid", without("UniqueDeviceID"), "lockdown did not report UniqueDeviceID"},
      {"another udid before a missing name", plist::Value(other), "expected device U, got V"},
      {"no build", without("BuildVersion"), "lockdown did not report BuildVersion"},
      {"class not a string", plist::Value(number), "lockdown did not report DeviceClass"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(device_info_from_values("U", core::Transport::network, c.values),
                FailsWith("unexpected response from the device: " + c.error));
  }
  auto info = device_info_from_values("U", core::Transport::network, plist::Value(all));
  ASSERT_THAT(info, HasValue());
  EXPECT_EQ(info->transport, core::Transport::network);
}

TEST_F(UsbSessionTest, InfoRefusesAnotherPhone) {
  phone.set_value("UniqueDeviceID", plist::Value("someone-else"));
  auto session = open();
  ASSERT_TRUE(session);
  EXPECT_THAT(run(session->info()),
              FailsWith(HasSubstr(std::string("expected device ") + test_support::phone_udid + ", got someone-else")));
}

TEST_F(UsbSessionTest, LockStates) {
  const struct {
    const char* name;
    std::optional<plist::Value> value;
    std::optional<std::string> refusal;
    LockState expected;
  } cases[] = {
      {"no passcode", plist::Value(false), std::nullopt, LockState::unlocked},
      {"passcode set is no lock", plist::Value(true), std::nullopt, LockState::unknown},
      {"not a boolean", plist::Value("yes"), std::nullopt, LockState::unknown},
      {"refused as locked", std::nullopt, "DeviceLocked", LockState::locked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value) phone.set_value("PasswordProtected", *c.value);
    phone.set_fault("GetValue", c.refusal ? phone_sim::LockdownFault{.kind = phone_sim::LockdownFault::Kind::error_text,
                                                                     .delay = {},
                                                                     .text = *c.refusal}
                                          : phone_sim::LockdownFault{});
    auto session = open();
    ASSERT_TRUE(session);
    EXPECT_EQ(run(session->lock_state()), DeviceResult<LockState>(c.expected));
  }
}

TEST_F(UsbSessionTest, FailedReadDropsLockdownAndTheNextReopens) {
  auto session = open();
  ASSERT_TRUE(session);
  phone.set_fault("GetValue",
                  {.kind = phone_sim::LockdownFault::Kind::delay, .delay = std::chrono::hours(1), .text = {}});
  const auto start = clock.now();
  EXPECT_THAT(run(session->info()), FailsWith("timed out: reading a lockdown value took longer than 5.0 s"));
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(session->holds_lockdown());
  phone.set_fault("GetValue", {});
  EXPECT_THAT(run(session->info()), HasValue());
  EXPECT_EQ(count_requests("StartSession"), 2u);
  EXPECT_TRUE(session->holds_lockdown());
}

TEST_F(UsbSessionTest, ServicesPlainOrTls) {
  phone.add_service("com.example.plain", {.ssl = false, .refusal = std::nullopt, .handler = nullptr});
  phone.add_service("com.example.secure", {.ssl = true, .refusal = std::nullopt, .handler = nullptr});
  auto session = open();
  ASSERT_TRUE(session);
  for (const char* name : {"com.example.plain", "com.example.secure"}) {
    SCOPED_TRACE(name);
    auto connection = run(session->start_service(name));
    ASSERT_THAT(connection, HasValue());
    plist::Dictionary ping{{"ping", plist::Value(1)}};
    ASSERT_THAT(run(tethrix::send_plist(*connection, ping)), HasValue());
    auto echo = run(tethrix::read_plist(*connection));
    ASSERT_THAT(echo, HasValue());
    EXPECT_EQ(*echo->find_string("Service"), name);
  }
  EXPECT_EQ(phone.service_connections(), 2u);
}

TEST_F(UsbSessionTest, RefusedServiceDropsLockdownAndTheNextStartReopens) {
  phone.add_service("com.example.refused", {.ssl = false, .refusal = "ServiceProhibited", .handler = nullptr});
  auto session = open();
  ASSERT_TRUE(session);
  EXPECT_THAT(run(session->start_service("com.example.unknown")),
              FailsWith("the device refused the service: InvalidService"));
  EXPECT_FALSE(session->holds_lockdown());
  EXPECT_THAT(run(session->start_service("com.example.refused")),
              FailsWith("the device refused the service: ServiceProhibited"));
  EXPECT_EQ(count_requests("StartSession"), 2u);
}

TEST_F(UsbSessionTest, FailedServiceConnectKeepsLockdown) {
  phone.add_service("com.example.plain", {.ssl = false, .refusal = std::nullopt, .handler = nullptr});
  auto session = open();
  ASSERT_TRUE(session);
  usbmuxd.set_reply("Connect", plist::Dictionary{{"MessageType", plist::Value("Result")}, {"Number", plist::Value(3)}});
  EXPECT_THAT(run(session->start_service("com.example.plain")),
              FailsWith("the device refused the service: the device refused the connection"));
  EXPECT_TRUE(session->holds_lockdown());
}

}  // namespace
}  // namespace device::usb

namespace device::usb {
namespace {

class PairRecordSecrets : public test_support::SessionTest {};

TEST_F(PairRecordSecrets, KeysNeverReachErrors) {
  auto record = run(read_pair_record(provider()));
  ASSERT_THAT(record, HasValue());
  const std::string good_key(record->host_private_key.begin(), record->host_private_key.end());
  // The base64 body of the real key, and a marked body that is no key.
  const std::string body = good_key.substr(good_key.find('\n') + 1, 40);
  const std::string marked = "-----BEGIN RSA PRIVATE KEY-----\nU0VDUkVUU0VDUkVU\n-----END RSA PRIVATE KEY-----\n";
  for (const std::string& key : {marked, good_key}) {
    SCOPED_TRACE(key == marked ? "unreadable key" : "key of another certificate");
    tethrix::PairingFile file = *record;
    file.host_private_key.assign(key.begin(), key.end());
    if (key == good_key) file.host_certificate = file.device_certificate;
    auto opened = run(open_lockdown_session(provider(), file));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), DeviceError::not_trusted());
    auto config = tethrix::device_tls_config(file);
    ASSERT_FALSE(config);
    for (const std::string& text : {chain_text(config.error()), config.error().diagnostic(), opened.error().debug()}) {
      EXPECT_THAT(text, testing::Not(HasSubstr("U0VDUkVU")));
      EXPECT_THAT(text, testing::Not(HasSubstr(body)));
    }
  }
  EXPECT_THAT(provider().diagnostic(), testing::Not(HasSubstr(body)));
}

}  // namespace
}  // namespace device::usb
