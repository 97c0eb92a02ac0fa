/*
 * Makes the key pair and both certificates of one pairing with OpenSSL. The phone's key is read
 * first, then one validity period is fixed for both certificates and the host's RSA key is made.
 * The host certificate has to come next, because the device certificate takes its issuer name and
 * authority key identifier from it. Both are signed with the host's private key, and everything is
 * written as PEM at the end. A step that fails ends the call with an error, so no partial set is
 * returned.
 */
#include "device-protocol/pairing/credentials.h"

#include <ctime>
#include <limits>
#include <string_view>

#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "device-protocol/tls/openssl_internal.h"

namespace tethrix {
namespace {

namespace ossl = tethrix::openssl;

constexpr unsigned rsa_bits = 2048;
// Serial numbers are unique per issuer; the root issues only these two.
constexpr long host_serial = 1;
constexpr long device_serial = 2;

// Joins the failed step with OpenSSL's own error text. Call it right after the failure, before
// another OpenSSL call can change that text.
std::unexpected<DeviceLibraryError> failure(const char* what) {
  return std::unexpected(DeviceLibraryError::internal_error(std::string(what) + ": " + ossl::error_text("no detail")));
}

bool is_public_key_section(std::string_view name) { return name == "RSA PUBLIC KEY" || name == "PUBLIC KEY"; }

Result<ossl::Pkey> read_device_public_key(std::span<const std::uint8_t> text) {
  const auto section = ossl::first_pem_section(text, is_public_key_section);
  if (!section) {
    const std::string detail = ossl::error_text("no items found");
    return std::unexpected(DeviceLibraryError::pem_parse_failed("device public key: " + detail));
  }
  // The d2i functions move the pointer they are given, so they get this local copy; it points into
  // the section, which must stay alive until the key is decoded.
  const unsigned char* p = section->body().data();
  const auto length = static_cast<long>(section->body().size());
  // The two section names stand for different DER layouts: a bare PKCS #1 key, or a
  // SubjectPublicKeyInfo that also names the algorithm. The name therefore picks the decoder.
  ossl::Pkey key(section->name() == "RSA PUBLIC KEY" ? d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, length)
                                                     : d2i_PUBKEY(nullptr, &p, length));
  if (!key) return std::unexpected(DeviceLibraryError::pem_parse_failed("device public key: not an RSA public key"));
  // A "PUBLIC KEY" section can hold other key types, such as an elliptic curve key, which decode
  // without error and are caught here.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    return std::unexpected(DeviceLibraryError::internal_error("the device public key is not an RSA key"));
  }
  return key;
}

// Both identifiers are worked out from the certificates in the context: "hash" from the subject's
// public key, "keyid" from the issuer's subject key identifier. The public key must therefore be
// set before this is called.
bool add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) return false;
  // X509_add_ext stores its own copy, so the extension made here is freed whether or not adding it
  // worked.
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

struct Validity {
  std::int64_t not_before = 0;
  std::int64_t not_after = 0;
};

// `issuer` null: the certificate issues itself.
Result<ossl::X509Ptr> make_certificate(EVP_PKEY* subject_key, EVP_PKEY* signing_key, X509* issuer,
                                       const char* common_name, long serial, Validity validity) {
  ossl::X509Ptr certificate(X509_new());
  if (!certificate) return failure("cannot make a certificate");
  X509* self = certificate.get();
  X509* signer = issuer ? issuer : self;
  // Extensions need version 3. The chain stops at the first call that fails. The end of validity
  // lies over 3,300 years ahead; dates after 2049 need the GeneralizedTime form, which
  // ASN1_TIME_set chooses by itself.
  const bool ok = X509_set_version(self, X509_VERSION_3) == 1 &&
                  ASN1_INTEGER_set(X509_get_serialNumber(self), serial) == 1 &&
                  ASN1_TIME_set(X509_getm_notBefore(self), static_cast<std::time_t>(validity.not_before)) &&
                  ASN1_TIME_set(X509_getm_notAfter(self), static_cast<std::time_t>(validity.not_after)) &&
                  X509_set_pubkey(self, subject_key) == 1;
  if (!ok) return failure("cannot fill in the certificate");
  // Without a common name the subject stays empty, as for the host certificate.
  if (common_name) {
    const auto* text = reinterpret_cast<const unsigned char*>(common_name);
    if (X509_NAME_add_entry_by_NID(X509_get_subject_name(self), NID_commonName, MBSTRING_UTF8, text, -1, -1, 0) != 1) {
      return failure("cannot name the certificate");
    }
  }
  // For a self-issued certificate this copies its own subject, so the subject has to be complete
  // by now.
  if (X509_set_issuer_name(self, X509_get_subject_name(signer)) != 1) return failure("cannot set the issuer");
  // The subject key identifier goes first: a self-issued certificate's
  // authority key identifier is taken from it.
  if (!add_extension(self, signer, NID_subject_key_identifier, "hash") ||
      !add_extension(self, signer, NID_authority_key_identifier, "keyid:always")) {
    return failure("cannot add the key identifiers");
  }
  // Signing comes last because the signature covers all the fields above; a later change would
  // make it invalid. X509_sign returns the signature's length, or 0 on failure.
  if (X509_sign(self, signing_key, EVP_sha256()) <= 0) return failure("cannot sign the certificate");
  return certificate;
}

}  // namespace

Result<PairingCredentials> generate_pairing_credentials(std::span<const std::uint8_t> device_public_key) {
  return generate_pairing_credentials(device_public_key, static_cast<std::int64_t>(std::time(nullptr)));
}

Result<PairingCredentials> generate_pairing_credentials(std::span<const std::uint8_t> device_public_key,
                                                        std::int64_t now_unix) {
  ossl::Pkey device_key = TRY(read_device_public_key(device_public_key));
  // The limit is lowered by the lifetime instead of adding to now_unix, because the addition
  // itself could overflow, which is undefined for signed integers.
  if (now_unix > std::numeric_limits<std::int64_t>::max() - pairing_certificate_lifetime) {
    return std::unexpected(
        DeviceLibraryError::internal_error("the certificates' end of validity does not fit in 64 bits"));
  }
  const Validity validity{.not_before = now_unix, .not_after = now_unix + pairing_certificate_lifetime};
  // Drops errors left by earlier OpenSSL calls on this thread, so the failure texts below describe
  // this run.
  ERR_clear_error();
  ossl::Pkey key(EVP_RSA_gen(rsa_bits));
  if (!key) return failure("cannot make the RSA key pair");
  ossl::X509Ptr host = TRY(make_certificate(key.get(), key.get(), nullptr, nullptr, host_serial, validity));
  // The subject key is the phone's public key while the signature is the host's; the phone's
  // private key is never needed.
  ossl::X509Ptr device =
      TRY(make_certificate(device_key.get(), key.get(), host.get(), "Device", device_serial, validity));
  PairingCredentials out{
      .host_certificate = ossl::x509_to_pem(host.get()),
      .device_certificate = ossl::x509_to_pem(device.get()),
      .private_key = ossl::private_key_to_pem(key.get()),
  };
  // An empty text means that writing the PEM failed.
  if (out.host_certificate.empty() || out.device_certificate.empty() || out.private_key.empty()) {
    return failure("cannot write the credentials as PEM");
  }
  return out;
}

}  // namespace tethrix
