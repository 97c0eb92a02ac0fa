// Device TLS sessions: the configuration built from a pairing record, and
// the switch of a lockdown connection to TLS against the simulated phone.
#include "device-protocol/tls/tls_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/pem.h>

#include "device-protocol/tls/device_tls_config.h"
#include "tests/device-protocol/lockdown_fixture.h"
#include "tests/device-protocol/pairing_fixture.h"
#include "tests/support/matchers.h"

namespace tethrix {
namespace {

using test_support::FailsWith;
using test_support::HasValue;
using K = DeviceLibraryErrorKind;

using DeviceTls = test_support::LockdownTest;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The same key as PKCS #8 ("PRIVATE KEY").
std::string as_pkcs8(const Bytes& pem) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_PKCS8PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(out, &data);
  std::string text(data, static_cast<std::size_t>(n));
  BIO_free(out);
  EVP_PKEY_free(key);
  return text;
}

// The base64 body of the first PEM section, which must never show in an
// error text.
std::string pem_body_line(const Bytes& pem) {
  const std::string text = text_of(pem);
  const std::size_t start = text.find('\n') + 1;
  return text.substr(start, 40);
}

TEST_F(DeviceTls, BadRecordMaterialFailsBeforeAnythingIsSent) {
  const PairingFile good = trust_host();
  const std::string certificate = test_support::certificate_pem();
  const struct {
    const char* name;
    void (*change)(PairingFile&, const std::string& certificate);
    K kind;
    const char* detail;  // when the detail is fixed
  } cases[] = {
      {"root certificate is no certificate",
       [](PairingFile& f, const std::string&) {
         f.root_certificate = {1, 2, 3};
       },
       K::Tls, nullptr},
      {"host certificate is no certificate",
       [](PairingFile& f, const std::string&) {
         f.host_certificate = {4, 5};
       },
       K::Tls, nullptr},
      {"no key section", [](PairingFile& f, const std::string& cert) { f.host_private_key = bytes_of(cert); },
       K::PemParseFailed, "no items found"},
      {"empty key text", [](PairingFile& f, const std::string&) { f.host_private_key.clear(); }, K::PemParseFailed,
       "no items found"},
      {"malformed PEM",
       [](PairingFile& f, const std::string&) {
         f.host_private_key = bytes_of("-----BEGIN PRIVATE KEY-----\n!!!!\n-----END PRIVATE KEY-----\n");
       },
       K::PemParseFailed, nullptr},
      {"key of another certificate",
       [](PairingFile& f, const std::string&) { f.host_private_key = bytes_of(test_support::private_key_pem()); },
       K::Tls, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PairingFile file = good;
    c.change(file, certificate);
    auto config = device_tls_config(file);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().kind(), c.kind) << config.error().diagnostic();
    if (c.detail) {
      EXPECT_THAT(config.error().detail(), testing::Pointee(std::string(c.detail)));
    }
    EXPECT_THAT(config.error().diagnostic(), testing::Not(testing::HasSubstr(pem_body_line(good.host_private_key))));

    LockdownClient client = connect();
    const std::size_t before = phone.requests().size();
    auto switched = run(start_tls_session(client.connection(), file));
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().kind(), c.kind);
    // The plain stream is kept and still in step with the phone.
    ASSERT_NE(client.connection().stream(), nullptr);
    EXPECT_THAT(run(client.query_type()), HasValue());
    EXPECT_EQ(phone.requests().size(), before + 1);
  }
}

TEST_F(DeviceTls, KeyIsTheFirstKeySectionWhateverComesBefore) {
  PairingFile file = trust_host();
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"PKCS #1 alone", text_of(file.host_private_key)},
      {"certificate, then PKCS #8", test_support::certificate_pem() + "\n" + as_pkcs8(file.host_private_key)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    file.host_private_key = bytes_of(c.text);
    EXPECT_THAT(device_tls_config(file), HasValue());
    LockdownClient client = connect();
    ASSERT_THAT(run(client.start_session(file)), HasValue());
    EXPECT_THAT(run(client.get_value("UniqueDeviceID", std::nullopt)), HasValue(plist::Value(test_support::sim_udid)));
  }
}

TEST_F(DeviceTls, PhoneWithAnotherCertificateIsRejectedAndTheConnectionConsumed) {
  const PairingFile file = trust_host();
  phone.present_foreign_certificate(true);
  LockdownClient client = connect();
  auto started = run(client.start_session(file));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), K::Socket);
  EXPECT_EQ(client.connection().stream(), nullptr);

  const std::size_t before = phone.requests().size();
  auto value = run(client.get_value("DeviceName", std::nullopt));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().kind(), K::NoEstablishedConnection);
  auto again = run(client.start_session(file));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), K::NoEstablishedConnection);
  EXPECT_EQ(phone.requests().size(), before);
}

TEST_F(DeviceTls, PhoneRejectsAHostCertificateItDidNotPairWith) {
  PairingFile file = trust_host();
  // Another record of the same host key: a consistent key pair, but not the
  // certificate the phone holds for this HostID.
  auto other = parse_raw_pairing_file(phone.make_trusted_record("AAAAAAAA-0000-4000-8000-000000000001", "B"));
  ASSERT_THAT(other, HasValue());
  file.host_certificate = other->host_certificate;
  const struct {
    const char* name;
    phone_sim::TlsVersion version;
  } cases[] = {
      {"TLS 1.2", phone_sim::TlsVersion::tls12},
      {"TLS 1.3", phone_sim::TlsVersion::tls13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    phone.set_tls_max_version(c.version);
    LockdownClient client = connect();
    auto started = run(client.start_session(file));
    if (c.version == phone_sim::TlsVersion::tls12) {
      // The phone checks the client certificate before its Finished.
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error().kind(), K::Socket);
      ASSERT_NE(started.error().io_error(), nullptr);
    } else if (started) {
      // The client's side of a TLS 1.3 handshake ends before the phone has
      // seen its certificate; the phone's alert then ends the first request.
      auto value = run(client.get_value("DeviceName", std::nullopt));
      ASSERT_FALSE(value);
      EXPECT_THAT(value.error().kind(), testing::AnyOf(K::Tls, K::Socket));
    }
    EXPECT_FALSE(phone.last_tls_failure().empty());
  }
}

TEST_F(DeviceTls, SwitchNeedsAStream) {
  const PairingFile file = trust_host();
  DeviceConnection empty;
  auto switched = run(start_tls_session(empty, file));
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().kind(), K::NoEstablishedConnection);
}

TEST_F(DeviceTls, ConfigurationNamesItsVerifierWithoutSecrets) {
  const PairingFile file = trust_host();
  auto config = device_tls_config(file);
  ASSERT_THAT(config, HasValue());
  EXPECT_EQ((*config)->device_certificate(), file.device_certificate);
  EXPECT_THAT((*config)->verifier_diagnostic(), testing::StartsWith("NoServerNameVerification { inner: "));
  EXPECT_EQ(device_tls_server_name, "Device");
}

// Every service of a run shares the one configuration of its record; a
// record with other material gets its own, and a failed build is not kept.
TEST_F(DeviceTls, EachRecordsConfigurationIsBuiltOnce) {
  PairingFile file = trust_host();
  auto first = device_tls_config(file);
  auto again = device_tls_config(file);
  ASSERT_THAT(first, HasValue());
  ASSERT_THAT(again, HasValue());
  EXPECT_EQ(first->get(), again->get());

  PairingFile other = file;
  other.device_certificate.push_back(0);
  auto theirs = device_tls_config(other);
  ASSERT_THAT(theirs, HasValue());
  EXPECT_NE(theirs->get(), first->get());
  EXPECT_EQ((*theirs)->device_certificate(), other.device_certificate);

  PairingFile broken = file;
  broken.host_private_key = bytes_of("no key here");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto failed = device_tls_config(broken);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), K::PemParseFailed);
  }
}

}  // namespace
}  // namespace tethrix
