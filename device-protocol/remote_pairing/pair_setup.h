#pragma once
// Pair set-up: the one-time exchange (M1 to M6) in which host and phone run
// SRP-6a under the phone's set-up code and then trade their long-term
// Ed25519 identities, sealed under a key from SRP. Trust rests on the
// person's consent on the phone and on the phone's signature in M6, which
// pair_setup checks and reports.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "device-protocol/error.h"
#include "device-protocol/remote_pairing/client.h"
#include "device-protocol/remote_pairing/crypto.h"
#include "device-protocol/remote_pairing/tlv8.h"
#include "plist/value.h"

namespace tethrix {

// The host's identity for remote pairing; pair_setup replaces its key pair
// and fills the phone's alt IRK.
struct PairingIdentity {
  std::string identifier;
  std::optional<std::array<std::uint8_t, 16>> phone_alt_irk;
  Ed25519KeyPair key_pair;
};

// What pair set-up sends that is not the caller's identity. The set-up code
// is the SRP password: a phone paired over the cable that shows no PIN runs
// SRP with "000000", the code the field's clients pair real phones with; it
// is no secret of ours, and never logged all the same. The rest describe the
// host in the info dictionary and are placeholders the phone accepts.
struct PairSetupSettings {
  std::string setup_code = "000000";
  std::string bt_addr = "11:22:33:44:55:66";
  std::array<std::uint8_t, 6> mac = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  std::string serial_number = "AAAAAAAAAAAA";
  std::string model = "computer-model";
  // Draws, in this order: the SRP private number (32 bytes), the new key
  // pair's seed (32) and the host's alt IRK (16).
  RandomSource random = system_random;
};

// The checks of the phone's signed identity in M6, in the order they run.
enum class PhoneIdentityCheck : std::uint8_t {
  verified,
  no_identifier,        // no non-empty Identifier item
  invalid_key,          // no 32-byte PublicKey that is a valid Ed25519 key
  no_signature,         // no 64-byte Signature item
  bad_signature,        // the signature does not verify
  identifier_not_text,  // the identifier is not UTF-8
};

struct PhoneIdentity {
  std::string identifier;
  std::array<std::uint8_t, 32> public_key{};
};

// The outcome of the check; `phone` is set only when it is verified, so an
// unproven reply never yields an identity.
struct PhoneIdentityOutcome {
  PhoneIdentityCheck check = PhoneIdentityCheck::no_identifier;
  std::optional<PhoneIdentity> phone;

  bool verified() const { return check == PhoneIdentityCheck::verified; }
};

// Checks the opened items of M6: the phone signs, with the key it sends, the
// 32-byte HKDF-SHA512 of `session_key` ("Pair-Setup-Accessory-Sign-Salt",
// "Pair-Setup-Accessory-Sign-Info"), then its identifier, then the key.
PhoneIdentityOutcome check_phone_identity(std::span<const std::uint8_t> session_key,
                                          std::span<const Tlv8Item> identity_items);

// Runs M1 to M6 on the client. On success the client holds the SRP session
// key, the phone's info and the stream keys, the identity a new key pair and
// the phone's alt IRK, and the result says whether the phone proved its
// identity. An Error item in M4 (the code refused) or in M6 (M5 refused) is
// PairingRejected with a text that says which. Pass the settings as a named
// local (g++ 12 destroys an aggregate temporary inside co_await twice). A
// failure after M4 leaves the new keys in place. Sets no time limit; the
// caller bounds the exchange.
boost::asio::awaitable<Result<PhoneIdentityOutcome>> pair_setup(RemotePairingClient& client,
                                                                PairingIdentity& identity,
                                                                PairSetupSettings settings);

// A copy of the text at `key`; UnexpectedResponse "missing string field
// `{key}` in peer device info" when absent or not text.
Result<std::string> required_string_field(const plist::Dictionary& dict, std::string_view key);

}  // namespace tethrix
