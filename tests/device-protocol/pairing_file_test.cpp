#include "device-protocol/pairing_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "plist/codec.h"
#include "tests/device-protocol/pairing_fixture.h"
#include "tests/support/matchers.h"

namespace tethrix {
namespace {

using test_support::FailsWith;
using test_support::HasValue;
using V = plist::Value;

// The base64 body of a PEM block, without its lines and armour.
std::string pem_body(const std::string& pem) {
  std::string body;
  std::size_t start = pem.find('\n') + 1;
  const std::size_t end = pem.find("-----END");
  for (std::size_t i = start; i < end; ++i) {
    if (pem[i] != '\n') body += pem[i];
  }
  return body;
}

Bytes der_certificate() { return *base::base64_decode(pem_body(test_support::certificate_pem())); }

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes xml_bytes(const plist::Dictionary& d) { return bytes_of(plist::write_xml(V(d))); }

std::vector<std::string> keys(const plist::Dictionary& d) {
  std::vector<std::string> out;
  for (const auto& [k, v] : d) out.push_back(k);
  return out;
}

TEST(PairingFile, ParsesTheStoredForm) {
  auto file = parse_raw_pairing_file(test_support::pairing_record_bytes());
  ASSERT_THAT(file, HasValue());
  EXPECT_EQ(file->device_certificate, der_certificate());
  EXPECT_EQ(file->host_certificate, der_certificate());
  EXPECT_EQ(file->root_certificate, der_certificate());
  EXPECT_EQ(file->host_private_key, bytes_of(test_support::private_key_pem()));
  EXPECT_EQ(file->root_private_key, bytes_of(test_support::private_key_pem()));
  EXPECT_EQ(file->system_buid, "5F1A9C3E-2B7D-4E60-8A11-C0FFEE000001");
  EXPECT_EQ(file->host_id, "0C5E2A8B-7F11-4D3A-9E21-1234567890AB");
  EXPECT_EQ(file->escrow_bag, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(file->wifi_mac_address, "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(file->udid, "00008030-001A2B3C4D5E6F70");

  const auto binary = plist::write_binary(V(test_support::pairing_record_dict()));
  EXPECT_THAT(parse_raw_pairing_file(binary), HasValue(testing::Eq(*file)));
}

TEST(PairingFile, RequiredKeysAndTypes) {
  const std::string parse_failure = "unexpected response from device: failed to parse raw pairing file from bytes";
  const std::string convert_failure =
      "unexpected response from device: failed to convert raw pairing file into pairing file";
  auto without = [](const char* key) {
    auto d = test_support::pairing_record_dict();
    d.remove(key);
    return d;
  };
  auto with = [](const char* key, V value) {
    auto d = test_support::pairing_record_dict();
    d.set(key, std::move(value));
    return d;
  };
  const struct {
    const char* name;
    Bytes bytes;
    std::string error;  // empty: parses
  } cases[] = {
      {"no UDID, no EscrowBag", xml_bytes([&] {
         auto d = without("UDID");
         d.remove("EscrowBag");
         return d;
       }()),
       ""},
      {"extra key", xml_bytes(with("DevicePublicKey", V(plist::Data{9}))), ""},
      {"certificate as a string", xml_bytes(with("HostCertificate", V(test_support::certificate_pem()))), ""},
      {"no WiFiMACAddress", xml_bytes(without("WiFiMACAddress")), parse_failure},
      {"no HostPrivateKey", xml_bytes(without("HostPrivateKey")), parse_failure},
      {"no SystemBUID", xml_bytes(without("SystemBUID")), parse_failure},
      {"HostID as data", xml_bytes(with("HostID", V(plist::Data{1}))), parse_failure},
      {"UDID as a number", xml_bytes(with("UDID", V(5))), parse_failure},
      {"EscrowBag as text", xml_bytes(with("EscrowBag", V("bag"))), parse_failure},
      {"certificate as a number", xml_bytes(with("RootCertificate", V(1))), parse_failure},
      {"not a dictionary", xml_bytes(plist::Dictionary{}), parse_failure},
      {"an array", bytes_of(plist::write_xml(V(plist::Array{}))), parse_failure},
      {"not a property list", bytes_of("hello"), parse_failure},
      {"certificate PEM with a bad body",
       xml_bytes(with("DeviceCertificate",
                      V(test_support::data_of("-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----")))),
       convert_failure},
      {"PEM of another label only",
       xml_bytes(with("DeviceCertificate",
                      V(test_support::data_of("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----")))),
       convert_failure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error.empty()) {
      EXPECT_THAT(parse_raw_pairing_file(c.bytes), HasValue());
    } else {
      EXPECT_THAT(parse_raw_pairing_file(c.bytes), FailsWith(testing::Eq(c.error)));
    }
  }
}

TEST(PairingFile, CertificateFormsGiveTheSameDer) {
  const std::string pem = test_support::certificate_pem();
  // Bare base64 spread over lines of 40 with carriage returns and blanks.
  const std::string body = pem_body(pem);
  std::string spread;
  for (std::size_t i = 0; i < body.size(); i += 40) spread += body.substr(i, 40) + " \r\n";
  const Bytes der = der_certificate();
  for (const Bytes& form : {bytes_of(pem), bytes_of(spread), der}) {
    auto d = test_support::pairing_record_dict();
    d.set("DeviceCertificate", V(plist::Data(form)));
    auto file = parse_raw_pairing_file(xml_bytes(d));
    ASSERT_THAT(file, HasValue());
    EXPECT_EQ(file->device_certificate, der);
  }
}

TEST(PairingFile, SerializeKeepsTheKeyOrderAndWritesPem) {
  auto d = test_support::pairing_record_dict();
  d.set("DevicePublicKey", V(plist::Data{9}));
  // Stored as DER, written back as PEM.
  d.set("RootCertificate", V(plist::Data(der_certificate())));
  auto file = parse_raw_pairing_file(xml_bytes(d));
  ASSERT_THAT(file, HasValue());
  auto bytes = serialize_pairing_file(*file);
  ASSERT_THAT(bytes, HasValue());
  auto back = plist::parse_plist(*bytes);
  ASSERT_TRUE(back);
  EXPECT_THAT(keys(*back->as_dict()),
              testing::ElementsAre("DeviceCertificate", "HostPrivateKey", "HostCertificate", "RootPrivateKey",
                                   "RootCertificate", "SystemBUID", "HostID", "EscrowBag", "WiFiMACAddress", "UDID"));
  const plist::Data* root = back->as_dict()->find("RootCertificate")->as_data();
  ASSERT_NE(root, nullptr);
  EXPECT_THAT(std::string(root->begin(), root->end()), testing::StartsWith("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_EQ(*back->as_dict()->find("HostPrivateKey")->as_data(),
            test_support::data_of(test_support::private_key_pem()));
  EXPECT_THAT(parse_raw_pairing_file(*bytes), HasValue(testing::Eq(*file)));

  PairingFile unwritable = *file;
  unwritable.host_id = "id\x02";
  auto refused = serialize_pairing_file(unwritable);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), DeviceLibraryErrorKind::Plist);

  file->escrow_bag.reset();
  file->udid.reset();
  auto bare = plist::parse_plist(*serialize_pairing_file(*file));
  EXPECT_THAT(keys(*bare->as_dict()),
              testing::ElementsAre("DeviceCertificate", "HostPrivateKey", "HostCertificate", "RootPrivateKey",
                                   "RootCertificate", "SystemBUID", "HostID", "WiFiMACAddress"));
}

TEST(PemArmor, Forms) {
  Bytes not_utf8(100, 0xff);
  const std::string block = ensure_pem_armor(not_utf8, "CERTIFICATE");
  const std::string b64 = base::base64_encode(not_utf8);
  ASSERT_EQ(b64.size(), 136u);
  EXPECT_EQ(block, "-----BEGIN CERTIFICATE-----\n" + b64.substr(0, 64) + "\n" + b64.substr(64, 64) + "\n" +
                       b64.substr(128) + "\n-----END CERTIFICATE-----");

  EXPECT_EQ(ensure_pem_armor({}, "PRIVATE KEY"), "-----BEGIN PRIVATE KEY-----\n\n-----END PRIVATE KEY-----");

  const std::string pem = "junk -----BEGIN X-----\nAAAA\n-----END X----- junk";
  EXPECT_EQ(ensure_pem_armor(bytes_of(pem), "CERTIFICATE"), pem);

  const std::string half = "-----BEGIN CERTIFICATE-----\nAAAA";
  EXPECT_EQ(ensure_pem_armor(bytes_of(half), "CERTIFICATE"),
            "-----BEGIN CERTIFICATE-----\n" + base::base64_encode(bytes_of(half)) + "\n-----END CERTIFICATE-----");

  // Line feeds, carriage returns and spaces go; a tab stays.
  EXPECT_EQ(ensure_pem_armor(bytes_of("AB CD\r\nEF\tG="), "CERTIFICATE"),
            "-----BEGIN CERTIFICATE-----\nABCDEF\tG=\n-----END CERTIFICATE-----");
}

}  // namespace
}  // namespace tethrix
