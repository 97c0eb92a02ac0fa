// Lockdown pairing: the credentials made for a phone, and pairing the
// simulated phone from untrusted through its trust dialog to a saved record.
#include "device-protocol/pairing/pair.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "device-protocol/usbmuxd/client.h"
#include "tests/device-protocol/lockdown_fixture.h"
#include "tests/device-protocol/pairing_fixture.h"
#include "tests/sim/sim_crypto.h"
#include "tests/support/matchers.h"

namespace tethrix {
namespace {

using test_support::FailsWith;
using test_support::HasValue;
using K = DeviceLibraryErrorKind;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using Cert = std::unique_ptr<X509, X509Free>;

Cert read_certificate(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  Cert cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return cert;
}

std::shared_ptr<EVP_PKEY> read_private_key(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  std::shared_ptr<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr), EVP_PKEY_free);
  BIO_free(bio);
  return key;
}

std::string key_id(const ASN1_OCTET_STRING* id) {
  return id ? std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(id)),
                          static_cast<std::size_t>(ASN1_STRING_length(id)))
            : std::string();
}

TEST(PairingCredentials, CertificatesForTheHostAndThePhone) {
  const phone_sim::SimKey phone_key = phone_sim::shared_phone_key();
  const std::int64_t now = 1'700'000'000;
  auto made = generate_pairing_credentials(bytes_of(phone_sim::public_key_pem(phone_key)), now);
  ASSERT_THAT(made, HasValue());
  EXPECT_THAT(made->private_key, testing::StartsWith("-----BEGIN RSA PRIVATE KEY-----"));
  Cert host = read_certificate(made->host_certificate);
  Cert device = read_certificate(made->device_certificate);
  auto key = read_private_key(made->private_key);
  ASSERT_TRUE(host && device && key);

  // A fresh RSA-2048 key with exponent 65537, belonging to the host
  // certificate.
  EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
  BIGNUM* e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e), 1);
  EXPECT_EQ(BN_get_word(e), 65537u);
  BN_free(e);
  EXPECT_EQ(X509_check_private_key(host.get(), key.get()), 1);

  // The host certificate names no one; the phone's is "Device" for the
  // phone's own key. Both are issued and signed by the host key.
  EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(host.get())), 0);
  char cn[32] = {};
  ASSERT_GT(X509_NAME_get_text_by_NID(X509_get_subject_name(device.get()), NID_commonName, cn, sizeof cn), 0);
  EXPECT_STREQ(cn, "Device");
  EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(device.get()), phone_key.get()), 1);
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(device.get()), X509_get_subject_name(host.get())), 0);

  const std::string host_ski = key_id(X509_get0_subject_key_id(host.get()));
  ASSERT_FALSE(host_ski.empty());
  for (X509* cert : {host.get(), device.get()}) {
    SCOPED_TRACE(cert == host.get() ? "host" : "device");
    EXPECT_EQ(X509_verify(cert, key.get()), 1);
    EXPECT_EQ(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);
    EXPECT_FALSE(key_id(X509_get0_subject_key_id(cert)).empty());
    EXPECT_EQ(key_id(X509_get0_authority_key_id(cert)), host_ski);
    // Valid from the given time for exactly the lifetime.
    int days = 0;
    int seconds = 0;
    ASN1_TIME* start = ASN1_TIME_new();
    ASN1_TIME_set(start, static_cast<time_t>(now));
    ASSERT_EQ(ASN1_TIME_compare(X509_get0_notBefore(cert), start), 0);
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert)), 1);
    EXPECT_EQ(std::int64_t{days} * 86400 + seconds, pairing_certificate_lifetime);
    ASN1_TIME_free(start);
  }
  EXPECT_EQ(X509_get_ext_by_NID(device.get(), NID_subject_key_identifier, -1) >= 0, true);
}

TEST(PairingCredentials, RefusesWhatItCannotUse) {
  const std::string rsa = phone_sim::public_key_pem(phone_sim::shared_phone_key());
  const struct {
    const char* name;
    std::string key;
    std::int64_t now;
    K kind;
  } cases[] = {
      {"no PEM", "not a key", 1'700'000'000, K::PemParseFailed},
      {"empty", "", 1'700'000'000, K::PemParseFailed},
      {"PEM of no key", test_support::certificate_pem(), 1'700'000'000, K::PemParseFailed},
      {"broken key body", "-----BEGIN RSA PUBLIC KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----\n", 1'700'000'000,
       K::PemParseFailed},
      {"end of validity past 64 bits", rsa, std::numeric_limits<std::int64_t>::max() - pairing_certificate_lifetime + 1,
       K::InternalError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = generate_pairing_credentials(bytes_of(c.key), c.now);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), c.kind) << made.error().diagnostic();
  }
}

using LockdownPairing = test_support::LockdownTest;

TEST_F(LockdownPairing, UntrustedPhoneThroughItsTrustDialogToASavedRecord) {
  phone.set_pair_script(
      {phone_sim::PairAnswer::dialog_pending, phone_sim::PairAnswer::dialog_pending, phone_sim::PairAnswer::accept});
  const UsbmuxdProvider phone_provider = provider();
  // Not trusted yet: no record with usbmuxd, and the phone refuses a session.
  EXPECT_FALSE(run(phone_provider.get_pairing_file()));

  int pending = 0;
  Result<PairingFile> paired = std::unexpected(DeviceLibraryError(K::PairingDialogResponsePending));
  for (int attempt = 0; attempt < 5 && !paired && paired.error().kind() == K::PairingDialogResponsePending; ++attempt) {
    LockdownClient client = connect();
    paired = run(pair(client, test_support::sim_host_id, test_support::sim_buid, "plinkora-mac"));
    if (!paired && paired.error().kind() == K::PairingDialogResponsePending) ++pending;
  }
  ASSERT_THAT(paired, HasValue());
  EXPECT_EQ(pending, 2);
  EXPECT_TRUE(phone.trusts(test_support::sim_host_id));
  EXPECT_EQ(phone.last_pair_refusal(), "");

  EXPECT_EQ(paired->host_id, test_support::sim_host_id);
  EXPECT_EQ(paired->system_buid, test_support::sim_buid);
  EXPECT_EQ(paired->wifi_mac_address, "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(paired->root_certificate, paired->host_certificate);
  EXPECT_EQ(paired->root_private_key, paired->host_private_key);
  EXPECT_THAT(paired->escrow_bag,
              testing::Optional(bytes_of(std::string("escrow bag for ") + test_support::sim_host_id)));

  // Saved through usbmuxd, read back, and good for a session.
  auto bytes = serialize_pairing_file(*paired);
  ASSERT_THAT(bytes, HasValue());
  auto mux = run(connect_usbmuxd(UsbmuxdUnixSocket{(folder / "usbmuxd").string()}, 1));
  ASSERT_THAT(mux, HasValue());
  ASSERT_THAT(run(save_pair_record(*mux, test_support::sim_udid, *bytes)), HasValue());
  auto saved = run(phone_provider.get_pairing_file());
  ASSERT_THAT(saved, HasValue());
  LockdownClient client = connect();
  ASSERT_THAT(run(client.start_session(*saved)), HasValue());
  EXPECT_THAT(run(client.get_value("DeviceName", std::nullopt)), HasValue(plist::Value("Simulated iPhone")));
}

TEST_F(LockdownPairing, RequestCarriesTheRecordAndNoSecret) {
  const struct {
    const char* name;
    std::optional<std::string> host_name;
    std::vector<std::string> keys;
  } cases[] = {
      {"with a host name",
       "plinkora-mac",
       {"Label", "Request", "HostName", "PairRecord", "ProtocolVersion", "PairingOptions"}},
      {"without", std::nullopt, {"Label", "Request", "PairRecord", "ProtocolVersion", "PairingOptions"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LockdownClient client = connect();
    ASSERT_THAT(run(pair(client, test_support::sim_host_id, test_support::sim_buid, c.host_name)), HasValue());
    const plist::Dictionary& request = phone.requests().back();
    std::vector<std::string> keys;
    for (const auto& [key, value] : request) keys.push_back(key);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(*request.find("Label"), plist::Value("plinkora"));
    EXPECT_EQ(*request.find("ProtocolVersion"), plist::Value("2"));
    EXPECT_EQ(*request.find("PairingOptions"),
              plist::Value(plist::Dictionary{{"ExtendedPairingErrors", plist::Value(true)}}));
    const plist::Dictionary* record = request.find_dict("PairRecord");
    ASSERT_NE(record, nullptr);
    keys.clear();
    for (const auto& [key, value] : *record) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"DevicePublicKey", "DeviceCertificate", "HostCertificate", "HostID",
                                              "RootCertificate", "WiFiMACAddress", "SystemBUID"}));
    EXPECT_EQ(*record->find("DevicePublicKey"), plist::Value(bytes_of(phone.device_public_key())));
    EXPECT_EQ(*record->find("RootCertificate"), *record->find("HostCertificate"));
    const std::string xml = plist::write_xml(plist::Value(request));
    EXPECT_THAT(xml, testing::Not(testing::HasSubstr("PrivateKey")));
  }
}

TEST_F(LockdownPairing, PhoneRefusals) {
  const struct {
    const char* name;
    phone_sim::PairAnswer answer;
    K kind;
  } cases[] = {
      {"trust dialog open", phone_sim::PairAnswer::dialog_pending, K::PairingDialogResponsePending},
      {"person said no", phone_sim::PairAnswer::user_denied, K::UserDeniedPairing},
      {"phone locked", phone_sim::PairAnswer::password_protected, K::PasswordProtected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    phone.set_pair_script({c.answer});
    LockdownClient client = connect();
    auto paired = run(pair(client, test_support::sim_host_id, test_support::sim_buid, std::nullopt));
    ASSERT_FALSE(paired);
    EXPECT_EQ(paired.error().kind(), c.kind);
    EXPECT_FALSE(phone.trusts(test_support::sim_host_id));
  }
}

TEST_F(LockdownPairing, MissingPhoneValuesStopBeforeThePairRequest) {
  const struct {
    const char* name;
    const char* key;
    std::optional<plist::Value> value;  // nullopt: removed
    K kind;
    const char* text;
  } cases[] = {
      {"no WiFiAddress", "WiFiAddress", std::nullopt, K::UnexpectedResponse,
       "unexpected response from device: missing WiFiAddress string in pair response"},
      {"WiFiAddress not text", "WiFiAddress", plist::Value(3), K::UnexpectedResponse,
       "unexpected response from device: missing WiFiAddress string in pair response"},
      {"DevicePublicKey as text", "DevicePublicKey", plist::Value("key"), K::UnexpectedResponse,
       "unexpected response from device: missing DevicePublicKey data in pair response"},
      {"DevicePublicKey unreadable", "DevicePublicKey", plist::Value(plist::Data{1, 2, 3}), K::PemParseFailed,
       "PEM parse failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value) {
      phone.set_value(c.key, *c.value);
    } else {
      phone.remove_value(c.key);
    }
    const std::size_t before = phone.requests().size();
    LockdownClient client = connect();
    auto paired = run(pair(client, test_support::sim_host_id, test_support::sim_buid, std::nullopt));
    ASSERT_FALSE(paired);
    EXPECT_EQ(paired.error().kind(), c.kind);
    EXPECT_EQ(paired.error().text(), c.text);
    const std::vector<std::string> names = request_names();
    EXPECT_THAT(std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(before), names.end()),
                testing::Not(testing::Contains("Pair")));
    phone.set_value("WiFiAddress", plist::Value("aa:bb:cc:dd:ee:ff"));
    phone.set_value("DevicePublicKey", plist::Value(bytes_of(phone.device_public_key())));
  }
}

TEST_F(LockdownPairing, ReplyWithoutEscrowBag) {
  phone.set_pair_script({phone_sim::PairAnswer::accept_without_escrow});
  LockdownClient client = connect();
  auto paired = run(pair(client, test_support::sim_host_id, test_support::sim_buid, std::nullopt));
  ASSERT_THAT(paired, HasValue());
  EXPECT_FALSE(paired->escrow_bag);
}

}  // namespace
}  // namespace tethrix
