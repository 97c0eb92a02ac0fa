#pragma once
// The simulated phone's own cryptography, written against OpenSSL directly
// and apart from the client library: its RSA key, the certificates of a host
// record it makes for tests, and the checks it runs on the certificates a
// host sends with Pair.

#include <memory>
#include <string>
#include <string_view>

#include "plist/value.h"

struct evp_pkey_st;

namespace phone_sim {

// A shared, immutable key pair.
using SimKey = std::shared_ptr<evp_pkey_st>;

// A fresh RSA-2048 key pair.
SimKey generate_rsa_key();
// One key made on first use and shared by every simulated phone of the
// process, which keeps test start-up quick.
SimKey shared_phone_key();
// A second shared key, for the hosts of the records the phone makes itself.
SimKey shared_host_key();

// "RSA PUBLIC KEY" PEM text (PKCS #1), as a phone reports DevicePublicKey.
std::string public_key_pem(const SimKey& key);
// "RSA PRIVATE KEY" PEM text (PKCS #1).
std::string private_key_pem(const SimKey& key);

struct SimCertificates {
  std::string host_pem;  // self-signed by the host key; also the root
  std::string device_pem;
  plist::Data host_der;
  plist::Data device_der;
  std::string root_pem;  // the host's own certificate unless a separate root issued both
};

// A host certificate for `host_key` and a device certificate for
// `device_key` (common name "Device"), both signed by the host key.
SimCertificates make_host_certificates(const SimKey& host_key, const SimKey& device_key);
// A self-signed certificate for `key`, common name "Device": a phone
// presenting another certificate than the recorded one.
// The form of the field's common pairing tools and of older Macs: a root
// of its own issuing the host and device certificates, all signed with
// SHA-1, without key identifiers.
SimCertificates make_legacy_certificates(const SimKey& root_key, const SimKey& host_key, const SimKey& device_key);
plist::Data make_foreign_certificate(const SimKey& key);

// The DER of the first CERTIFICATE section of `pem`; empty when none.
plist::Data certificate_der(std::string_view pem);

// The phone's checks of a PairRecord: no private key in it, the phone's own
// public key, the device certificate for that key issued by the root, the
// host certificate issued by the root, SHA-256 RSA signatures, key
// identifiers, current validity, and the device certificate's common name.
// Empty when the record passes, else what failed.
std::string check_pair_record(const plist::Dictionary& record, const SimKey& phone_key);

}  // namespace phone_sim
