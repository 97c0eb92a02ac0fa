#pragma once
// Pair-verify: this Mac and a phone prove to each other that they hold the
// Ed25519 identities exchanged at Wi-Fi set-up, and agree on a fresh X25519
// shared secret from which the connection's keys come. M1 to M4 travel as
// pairing-data events; the trail of the connection records what the phone
// sent.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "device-protocol/remote_pairing/client.h"
#include "device-protocol/remote_pairing/crypto.h"
#include "device/error.h"
#include "device/usb/usb_session.h"
#include "device/wifi/context.h"
#include "device/wifi/pairing_events.h"
#include "device/wifi/record.h"
#include "device/wifi/session_keys.h"

namespace device::wifi {

// What M2 proves, once opened.
struct PhoneProof {
  std::vector<std::uint8_t> phone_identifier;  // non-empty
  std::array<std::uint8_t, tethrix::x25519_key_size> phone_session_key{};
  tethrix::SecretBytes shared_secret;
  tethrix::SecretBytes proof_key;  // sealed M2, seals M3
  std::array<std::uint8_t, tethrix::ed25519_signature_size> signature{};
};

// HKDF-SHA512 with 32 bytes of output; an empty salt is HKDF's default.
tethrix::Result<tethrix::SecretBytes> hkdf_sha512(std::string_view salt, std::span<const std::uint8_t> input,
                                                  std::string_view info);

// Strict Ed25519: the key must decompress to a point before a signature over
// the pieces, concatenated, is checked.
bool verify_signature_over(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> signature,
                           std::initializer_list<std::span<const std::uint8_t>> pieces);

// Reads M2's proof; adds "proof [items]" to the client's trail once the
// proof has opened.
PairingResult<PhoneProof> pair_verify(tethrix::RemotePairingClient& client, const tethrix::X25519KeyPair& ephemeral,
                                      std::span<const tethrix::Tlv8Item> m2);

// The proof against the recorded phone: identifier, then signature.
PairingResult<void> check_phone_signature(const PhoneProof& proof, const WifiPairing& pairing,
                                          std::span<const std::uint8_t> host_ephemeral_public);

// The whole exchange on a fresh connection: handshake, M1 to M4, and the
// session keys.
boost::asio::awaitable<PairingResult<SessionKeys>> run_pair_verify(tethrix::RemotePairingClient& client,
                                                                   const WifiPairing& pairing);

// The exchange over the phone's remote-pairing port, failures as device
// errors; the caller sets the time limit.
boost::asio::awaitable<DeviceResult<SessionKeys>> check_phone_identity(tethrix::RemotePairingClient& client,
                                                                       const WifiPairing& pairing);

// The phone's remote-pairing service through USB lockdown; a refusal says
// the phone is too old for it.
boost::asio::awaitable<DeviceResult<tethrix::ByteStreamPtr>> open_pairing_service(usb::UsbSession& session);

// A new remote-pairing connection over `stream`: sender "host", this Mac's
// label as its name.
std::unique_ptr<tethrix::RemotePairingClient> pairing_client(tethrix::ByteStreamPtr stream, std::string host_label);

// Either a device error (opening the service, the time limit) or the
// exchange's own failure, which set-up reads in detail.
using UsbPairingFailure = std::variant<DeviceError, PairingFailure>;

struct UsbPairingCheck {
  std::expected<SessionKeys, UsbPairingFailure> result;
  std::string trail;  // the joined trail of the exchange
};

// Opens the pairing service and runs the exchange as the step "checking the
// Wi-Fi pairing" under the context's connect limit.
boost::asio::awaitable<UsbPairingCheck> check_pairing_over_usb(const WifiContext& context, usb::UsbSession& session,
                                                               const WifiPairing& pairing);

}  // namespace device::wifi
