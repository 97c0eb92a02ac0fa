#pragma once
// The pairing record through which a phone trusts this Mac: certificates
// and keys exchanged when the person agreed to trust it, the host's
// identifiers and an escrow bag. usbmuxd keeps one per phone and hands it
// out as property-list bytes. The record holds the Mac's private keys: keep
// it out of logs and diagnostic texts.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device-protocol/error.h"

namespace tethrix {

using Bytes = std::vector<std::uint8_t>;

// The stored form, one member per key; the five certificate and key entries
// hold PEM text, bare base64 or raw DER as found.
struct RawPairingFile {
  Bytes device_certificate;
  Bytes host_private_key;
  Bytes host_certificate;
  Bytes root_private_key;
  Bytes root_certificate;
  std::string system_buid;
  std::string host_id;
  std::optional<Bytes> escrow_bag;
  std::string wifi_mac_address;
  std::optional<std::string> udid;
};

// The working form: certificates as DER, keys as stored (PEM text).
struct PairingFile {
  Bytes device_certificate;
  Bytes host_private_key;
  Bytes host_certificate;
  Bytes root_private_key;
  Bytes root_certificate;
  std::string system_buid;
  std::string host_id;
  std::optional<Bytes> escrow_bag;
  std::string wifi_mac_address;
  std::optional<std::string> udid;
  friend bool operator==(const PairingFile&, const PairingFile&) = default;
};

// Property-list bytes (XML or binary) to a PairingFile. Fails with
// UnexpectedResponse "failed to parse raw pairing file from bytes" when the
// bytes are no such dictionary (a required key missing or mistyped), and
// "failed to convert raw pairing file into pairing file" when a certificate
// cannot be read.
Result<PairingFile> parse_raw_pairing_file(std::span<const std::uint8_t> bytes);

// The certificates armoured and read as PEM (the first CERTIFICATE section of
// each), the rest moved over; PemParseFailed when a certificate is no PEM.
Result<PairingFile> pairing_file_from_raw(RawPairingFile raw);

// PEM text for `bytes`: unchanged when it is UTF-8 holding "-----BEGIN" and
// "-----END"; else a block labelled `label` whose body is the text itself
// when it is base64 (line feeds, carriage returns and spaces removed), or
// the base64 of the bytes; 64 characters per line, no final line feed.
std::string ensure_pem_armor(std::span<const std::uint8_t> bytes, std::string_view label);

// The stored form as an XML property list, keys in the order of
// RawPairingFile's members, certificates and keys as PEM data; an absent
// escrow bag or udid is left out.
Result<Bytes> serialize_pairing_file(const PairingFile& file);

}  // namespace tethrix
