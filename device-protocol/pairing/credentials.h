#pragma once
// The certificates and key that a host makes for one phone when pairing: a
// fresh RSA-2048 key pair (public exponent 65537), a host certificate for it
// that is self-signed, names no common name and serves as the record's root
// certificate too, and a device certificate with the common name "Device"
// for the phone's own public key, issued by that root. Both are signed with
// RSA PKCS #1 v1.5 over SHA-256, carry subject and authority key
// identifiers, and are valid from now for 105,582,528,000 seconds.

#include <cstdint>
#include <span>
#include <string>

#include "device-protocol/error.h"

namespace tethrix {

// Every member is PEM text. The private key is a secret: never log it or put
// it into an error text.
struct PairingCredentials {
  std::string host_certificate;
  std::string device_certificate;
  std::string private_key;
};

// How long the certificates are valid, in seconds.
inline constexpr std::int64_t pairing_certificate_lifetime = 105'582'528'000;

// `device_public_key` is the phone's "DevicePublicKey": PEM text of an RSA
// public key ("RSA PUBLIC KEY"; an X.509 "PUBLIC KEY" section is read too).
// A key that cannot be read is PemParseFailed; a key of another type, a
// failure to make the key pair or to sign, or an end of validity that does
// not fit in 64 bits is InternalError.
Result<PairingCredentials> generate_pairing_credentials(std::span<const std::uint8_t> device_public_key);
// The same with the current time given, in seconds since 1970.
Result<PairingCredentials> generate_pairing_credentials(std::span<const std::uint8_t> device_public_key,
                                                        std::int64_t now_unix);

}  // namespace tethrix
