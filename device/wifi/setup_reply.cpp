/*
 * Checks the phone's last pair set-up message and turns failures after pairing into device errors.
 * check_pair_setup_reply finds the message among the recorded ones, decrypts it with a key derived
 * from the session key, and accepts the identity inside only when its signature and public key
 * pass. Its note grows as more is opened, so a failure carries what was seen up to that point.
 * unverified_setup_error then joins such details to the caller's diagnostic.
 */
#include "device/wifi/setup.h"

#include <fmt/format.h>

#include "base/text.h"
#include "device-protocol/remote_pairing/pair_setup.h"
#include "device/library_error.h"
#include "device/wifi/ed25519_point.h"
#include "device/wifi/pair_verify.h"

namespace device::wifi {
namespace {

// Accepts null and returns null for a value that is not a dictionary or lacks the key, so lookups
// can be nested and tested once at the end.
const plist::Value* member(const plist::Value* value, std::string_view key) {
  if (!value) return nullptr;
  const plist::Dictionary* dict = value->as_dict();
  return dict ? dict->find(key) : nullptr;
}

// The items of a recorded message when it is the phone's state-6 list.
std::optional<std::vector<tethrix::Tlv8Item>> m6_items(const plist::Value& message) {
  const plist::Value* data = member(member(member(member(member(&message, "event"), "_0"), "pairingData"), "_0"),
                                    "data");
  const std::string* text = data ? data->as_string() : nullptr;
  if (!text) return std::nullopt;
  const auto bytes = base::base64_decode(*text);
  if (!bytes) return std::nullopt;
  auto items = tethrix::decode_tlv8_joined(*bytes);
  // Other pairing messages can decode just as well; the state value is what singles out M6.
  if (!items || tethrix::tlv8_state(*items) != 6) return std::nullopt;
  return std::move(*items);
}

}  // namespace

std::string join_notes(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty()) return fmt::format("{}; {}", a, b);
  // With both empty this returns an empty string, so no stray separator appears.
  return std::string(a.empty() ? b : a);
}

PairSetupReplyCheck check_pair_setup_reply(std::span<const plist::Value> recorded,
                                           std::span<const std::uint8_t> session_key) {
  std::optional<std::vector<tethrix::Tlv8Item>> m6;
  for (const plist::Value& message : recorded) {
    m6 = m6_items(message);
    // The first state-6 message wins; later ones are not looked at.
    if (m6) break;
  }
  // Starts as a failure, so the early return for a missing M6 needs nothing more, and success has
  // to be set explicitly at the end.
  PairSetupReplyCheck out{.result = std::unexpected(pairing_protocol(
                              "the phone finished pairing without sending its identity"))};
  if (!m6) return out;
  out.note = "M6 [" + tethrix::describe_tlv8(*m6) + "]";
  // Captures out by reference, so the note is read at the time of the call: a failure after
  // decryption also includes the identity items.
  const auto fail = [&](PairingCheck check, std::string message) {
    out.result = std::unexpected(check_failed(check, std::move(message), out.note));
    return out;
  };
  // Tested before the encrypted item, so a refusal is reported as Rejected and not as a missing
  // proof.
  if (tethrix::find_tlv8(*m6, tethrix::Tlv8Type::Error)) {
    out.result = std::unexpected(PairingFailure(pairing_failure::Rejected{}));
    return out;
  }
  const tethrix::Tlv8Item* sealed = tethrix::find_tlv8(*m6, tethrix::Tlv8Type::EncryptedData);
  if (!sealed) return fail(PairingCheck::proof_present, "its pairing reply holds no identity");
  const auto key = hkdf_sha512("Pair-Setup-Encrypt-Salt", session_key, "Pair-Setup-Encrypt-Info");
  // Starts as an error so that a failed key derivation and a failed decryption leave through the
  // same return below.
  tethrix::Result<std::vector<std::uint8_t>> opened = std::unexpected(tethrix::DeviceLibraryError::internal_error(""));
  if (key) opened = tethrix::open_chacha(key->bytes(), "PS-Msg06", sealed->value);
  if (!opened) return fail(PairingCheck::proof_decrypts, "its pairing reply does not decrypt");
  const tethrix::SecretBytes plain(std::move(*opened));
  const auto items = tethrix::decode_tlv8_joined(plain.bytes());
  if (!items) return fail(PairingCheck::proof_format, "its pairing reply is malformed");
  out.note += ", identity [" + tethrix::describe_tlv8(*items) + "]";

  // The signature check is the codec's own, on the joined items; the key
  // must also be a point that strict verification accepts.
  tethrix::PhoneIdentityOutcome outcome = tethrix::check_phone_identity(session_key, *items);
  const tethrix::Tlv8Item* public_key = tethrix::find_tlv8(*items, tethrix::Tlv8Type::PublicKey);
  // A key that is not an accepted point overrides the other outcomes, even verified: a reply with
  // both a bad signature and a bad point is reported as invalid_key. The two excluded outcomes
  // stay as they are, so a missing identifier is still reported as such.
  if (outcome.check != tethrix::PhoneIdentityCheck::no_identifier &&
      outcome.check != tethrix::PhoneIdentityCheck::invalid_key &&
      !(public_key && is_ed25519_point(public_key->value))) {
    outcome = {.check = tethrix::PhoneIdentityCheck::invalid_key};
  }
  switch (outcome.check) {
    // The only case that leaves the switch; the others return. The code below may therefore read
    // outcome.phone.
    case tethrix::PhoneIdentityCheck::verified: break;
    case tethrix::PhoneIdentityCheck::no_identifier:
      return fail(PairingCheck::proof_format, "its pairing reply names no identifier");
    case tethrix::PhoneIdentityCheck::invalid_key:
      return fail(PairingCheck::proof_format, "its pairing reply holds no valid key");
    case tethrix::PhoneIdentityCheck::no_signature:
      return fail(PairingCheck::proof_format, "its pairing reply carries no signature");
    case tethrix::PhoneIdentityCheck::bad_signature:
      return fail(PairingCheck::signature, "its pairing reply's signature does not verify");
    case tethrix::PhoneIdentityCheck::identifier_not_text:
      out.result = std::unexpected(pairing_protocol("the phone's pairing identifier is not text"));
      return out;
  }
  PhoneIdentityFromReply phone{.phone_identifier = outcome.phone->identifier};
  phone.phone_public_key = outcome.phone->public_key;
  out.result = std::move(phone);
  return out;
}

DeviceError unverified_setup_error(PairingFailure failure, std::string_view diagnostic) {
  // One overload for each kind of failure. They take non-const references, so the visited variant
  // must be a modifiable lvalue, and the library's error can be moved out of it.
  struct Describe {
    std::string_view diagnostic;
    DeviceError operator()(pairing_failure::Library& f) const {
      return device_error_from_library(std::move(f.error), ErrorContext::WifiPairing);
    }
    DeviceError operator()(pairing_failure::Rejected&) const {
      return unverified("the phone accepts this computer's proof (M3)", "");
    }
    DeviceError operator()(pairing_failure::RejectedUnverified&) const {
      return unverified("the phone answers pair-verify (M2)", "");
    }
    DeviceError operator()(pairing_failure::CheckFailed& f) const {
      return unverified(std::string(pairing_check_name(f.check)), f.detail);
    }
    DeviceError operator()(pairing_failure::Protocol& f) const {
      return unverified(fmt::format("protocol ({})", f.text), "");
    }
    DeviceError unverified(std::string check, std::string_view detail) const {
      // For example, diagnostic "before pairing: A" with detail "B" gives "before pairing: A; B";
      // an empty detail leaves the diagnostic alone.
      return DeviceError::wifi_setup_unverified(
          WifiSetupCheck{.paired = true, .check = std::move(check), .diagnostic = join_notes(diagnostic, detail)});
    }
  };
  return std::visit(Describe{diagnostic}, failure);
}

}  // namespace device::wifi
