/*
 * Makes RSA keys and X.509 certificates with OpenSSL and checks the ones that arrive in a pair
 * record. Each certificate made here is signed in make_cert; its callers choose which key signs
 * which certificate and export the results as PEM or DER. On the checking side, read_cert parses
 * the PEM entries and check_certificate tests them against the root's key. Making reports failure
 * by exception through fail, while checking returns a text, so the parsing paths clear OpenSSL's
 * error queue to keep old errors out of later reports.
 */
#include "tests/sim/sim_crypto.h"

#include <ctime>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace phone_sim {
namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free_all)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// Ten years: long enough for any test run, short enough to be plainly a
// test certificate.
constexpr long validity_seconds = 10L * 365 * 24 * 3600;

// ERR_get_error removes the oldest entry of the thread's queue, so the text names the earliest
// recorded cause; with an empty queue it stays "no detail".
[[noreturn]] void fail(const char* what) {
  char detail[256] = "no detail";
  if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, detail, sizeof detail);
  throw std::runtime_error(std::string("sim crypto: ") + what + ": " + detail);
}

Bio memory() { return Bio(BIO_new(BIO_s_mem()), BIO_free_all); }

// The pointer leads into the BIO's own buffer, so the text is copied out before the BIO is freed.
std::string text_of(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

plist::Data der_of(X509* cert) {
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert, &der);
  if (n <= 0) fail("i2d_X509");
  plist::Data out(der, der + n);
  OPENSSL_free(der);
  return out;
}

std::string pem_of(X509* cert) {
  Bio bio = memory();
  if (PEM_write_bio_X509(bio.get(), cert) != 1) fail("PEM_write_bio_X509");
  return text_of(bio.get());
}

// The context supplies the certificates from which the value is worked out: "hash" is computed
// from the subject's public key, "keyid" is taken from the issuer.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext || X509_add_ext(cert, ext, -1) != 1) fail("extension");
  X509_EXTENSION_free(ext);
}

// A null issuer makes the certificate name itself as issuer, and then signer must be the subject's
// own key for the signature to verify. A null cn leaves the subject name empty.
Cert make_cert(EVP_PKEY* subject, EVP_PKEY* signer, X509* issuer, const char* cn, long serial,
               const EVP_MD* md = EVP_sha256(), bool key_ids = true) {
  Cert cert(X509_new(), X509_free);
  X509* c = cert.get();
  X509_set_version(c, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  X509_gmtime_adj(X509_getm_notBefore(c), 0);
  X509_gmtime_adj(X509_getm_notAfter(c), validity_seconds);
  X509_set_pubkey(c, subject);
  if (cn) {
    X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
  }
  // The subject name has to be set by now, because a self-issued certificate copies it into its
  // issuer field.
  X509* iss = issuer ? issuer : c;
  X509_set_issuer_name(c, X509_get_subject_name(iss));
  if (key_ids) {
    // The subject identifier goes in first: in a self-issued certificate the authority identifier
    // is derived from it.
    add_ext(c, iss, NID_subject_key_identifier, "hash");
    add_ext(c, iss, NID_authority_key_identifier, "keyid:always");
  }
  // The signature covers the fields and extensions set above, so changing one after this line
  // would invalidate it.
  if (X509_sign(c, signer, md) <= 0) fail("X509_sign");
  return cert;
}

// Writes problem only on failure. After several calls a non-empty text means at least one failed,
// and it names the latest failure.
Cert read_cert(const plist::Dictionary& record, const char* name, std::string& problem) {
  const plist::Value* value = record.find(name);
  const plist::Data* data = value ? value->as_data() : nullptr;
  if (!data) {
    problem = std::string(name) + " is missing or not data";
    return Cert(nullptr, X509_free);
  }
  Bio bio(BIO_new_mem_buf(data->data(), static_cast<int>(data->size())), BIO_free_all);
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) problem = std::string(name) + " is no PEM certificate";
  return cert;
}

std::string check_certificate(X509* cert, EVP_PKEY* issuer_key, const char* name) {
  if (X509_verify(cert, issuer_key) != 1) return std::string(name) + " is not signed by the root";
  // Phones take the records of the common pairing tools too: SHA-1 and no
  // key identifiers.
  const int nid = X509_get_signature_nid(cert);
  if (nid != NID_sha256WithRSAEncryption && nid != NID_sha1WithRSAEncryption) {
    return std::string(name) + " is not SHA-256 or SHA-1 RSA";
  }
  // The comparison is positive for a time still to come and negative for one reached or passed, so
  // a certificate made in this very second already counts as valid.
  if (X509_cmp_current_time(X509_get0_notBefore(cert)) > 0 || X509_cmp_current_time(X509_get0_notAfter(cert)) < 0) {
    return std::string(name) + " is not valid now";
  }
  return {};
}

}  // namespace

SimKey generate_rsa_key() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (!key) fail("EVP_RSA_gen");
  return SimKey(key, EVP_PKEY_free);
}

SimKey shared_phone_key() {
  static const SimKey key = generate_rsa_key();
  return key;
}

SimKey shared_host_key() {
  static const SimKey key = generate_rsa_key();
  return key;
}

std::string public_key_pem(const SimKey& key) {
  unsigned char* der = nullptr;
  // For an RSA key this gives the bare PKCS #1 structure, which is what the PEM label below
  // announces.
  const int n = i2d_PublicKey(key.get(), &der);
  if (n <= 0) fail("i2d_PublicKey");
  Bio bio = memory();
  const int written = PEM_write_bio(bio.get(), "RSA PUBLIC KEY", "", der, n);
  OPENSSL_free(der);
  if (written <= 0) fail("PEM_write_bio");
  return text_of(bio.get());
}

std::string private_key_pem(const SimKey& key) {
  Bio bio = memory();
  if (PEM_write_bio_PrivateKey_traditional(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    fail("PEM_write_bio_PrivateKey_traditional");
  }
  return text_of(bio.get());
}

SimCertificates make_host_certificates(const SimKey& host_key, const SimKey& device_key) {
  // Records made in the same second for the same key differ by serial only.
  static long next_serial = 1;
  Cert host = make_cert(host_key.get(), host_key.get(), nullptr, nullptr, next_serial++);
  Cert device = make_cert(device_key.get(), host_key.get(), host.get(), "Device", 2);
  return {pem_of(host.get()), pem_of(device.get()), der_of(host.get()), der_of(device.get()), pem_of(host.get())};
}

SimCertificates make_legacy_certificates(const SimKey& root_key, const SimKey& host_key, const SimKey& device_key) {
  // Serials run on across calls: the first call uses 1000 for the root, 1001 for the host and 1002
  // for the device.
  static long next_serial = 1000;
  // A root of its own names itself, so the host certificate is no longer
  // self-issued and a chain of two is built from it.
  Cert root = make_cert(root_key.get(), root_key.get(), nullptr, "Root", next_serial++, EVP_sha1(), false);
  Cert host = make_cert(host_key.get(), root_key.get(), root.get(), nullptr, next_serial++, EVP_sha1(), false);
  Cert device = make_cert(device_key.get(), root_key.get(), root.get(), "Device", next_serial++, EVP_sha1(), false);
  return {pem_of(host.get()), pem_of(device.get()), der_of(host.get()), der_of(device.get()), pem_of(root.get())};
}

plist::Data make_foreign_certificate(const SimKey& key) {
  Cert cert = make_cert(key.get(), key.get(), nullptr, "Device", 7);
  return der_of(cert.get());
}

plist::Data certificate_der(std::string_view pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free_all);
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  // Text without a certificate leaves an error in the queue, which a later fail would report as
  // its own cause.
  ERR_clear_error();
  return cert ? der_of(cert.get()) : plist::Data{};
}

std::string check_pair_record(const plist::Dictionary& record, const SimKey& phone_key) {
  for (const char* secret : {"HostPrivateKey", "RootPrivateKey"}) {
    if (record.contains(secret)) return std::string("the record carries ") + secret;
  }
  for (const char* text : {"HostID", "SystemBUID", "WiFiMACAddress"}) {
    if (!record.find_string(text)) return std::string(text) + " is missing or not text";
  }
  const plist::Value* reported = record.find("DevicePublicKey");
  const std::string own = public_key_pem(phone_key);
  // The PEM text is compared byte for byte, so the same key with other line breaks does not match.
  if (!reported || !reported->as_data() || *reported->as_data() != plist::Data(own.begin(), own.end())) {
    return "DevicePublicKey is not the phone's key";
  }
  std::string problem;
  Cert device = read_cert(record, "DeviceCertificate", problem);
  Cert host = read_cert(record, "HostCertificate", problem);
  Cert root = read_cert(record, "RootCertificate", problem);
  ERR_clear_error();
  // Past this line all three certificates are non-null, which the code below relies on.
  if (!problem.empty()) return problem;
  // 1 means equal, 0 different and a negative value not comparable, so only 1 passes.
  if (EVP_PKEY_eq(X509_get0_pubkey(device.get()), phone_key.get()) != 1) {
    return "DeviceCertificate is not for the phone's key";
  }
  EVP_PKEY* root_key = X509_get0_pubkey(root.get());
  // If the root is the host certificate itself, the host certificate is verified with its own key,
  // so records with and without a separate root go through the same loop.
  for (const auto& [cert, name] :
       {std::pair{device.get(), "DeviceCertificate"}, std::pair{host.get(), "HostCertificate"}}) {
    if (std::string p = check_certificate(cert, root_key, name); !p.empty()) {
      ERR_clear_error();
      return p;
    }
  }
  char cn[64] = {};
  if (X509_NAME_get_text_by_NID(X509_get_subject_name(device.get()), NID_commonName, cn, sizeof cn) < 0 ||
      std::string_view(cn) != "Device") {
    return "DeviceCertificate's common name is not Device";
  }
  return {};
}

}  // namespace phone_sim
