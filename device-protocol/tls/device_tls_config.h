#pragma once
// The TLS client configuration for a session with a phone, built from the
// host's pairing record: TLS 1.2 and 1.3, the HostCertificate with its
// HostPrivateKey as client certificate, and a verifier that accepts the
// phone exactly when its end-entity certificate is, byte for byte, the
// record's DeviceCertificate (the phone's certificate names no host, so the
// server name "Device" is sent but never compared). Handshake signatures are
// still checked by the TLS stack with the presented certificate's key.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "device-protocol/error.h"
#include "device-protocol/pairing_file.h"

struct ssl_ctx_st;

namespace tethrix {

// The server name of every device TLS session.
inline constexpr std::string_view device_tls_server_name = "Device";

// Read-only once built; shared by every session made from it. The native
// context refers to the expected device certificate held here, so sessions
// keep the configuration alive.
class DeviceTlsConfig {
public:
  DeviceTlsConfig(ssl_ctx_st* context, Bytes device_certificate);
  ~DeviceTlsConfig();
  DeviceTlsConfig(const DeviceTlsConfig&) = delete;
  DeviceTlsConfig& operator=(const DeviceTlsConfig&) = delete;

  ssl_ctx_st* native() const { return context_; }
  const Bytes& device_certificate() const { return device_certificate_; }
  // "NoServerNameVerification { inner: ... }"; never holds key material.
  std::string verifier_diagnostic() const;

private:
  ssl_ctx_st* context_;
  Bytes device_certificate_;
};

// Fails with Tls when the RootCertificate cannot serve as trust anchor, the
// HostCertificate cannot be read, or the key is unusable or belongs to
// another certificate; PemParseFailed when the HostPrivateKey text is no PEM
// or holds no key section ("no items found"); TlsBuilderFailed when the
// verifier cannot be built. The first PEM section of kind "RSA PRIVATE KEY",
// "PRIVATE KEY" or "EC PRIVATE KEY" is the key; other sections are skipped.
Result<std::shared_ptr<const DeviceTlsConfig>> device_tls_config(const PairingFile& file);

}  // namespace tethrix
