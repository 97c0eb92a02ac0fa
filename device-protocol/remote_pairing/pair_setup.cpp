/*
 * Pairs this host with a phone in six alternating messages, M1 to M6, each a list of TLV8 items
 * sent as base64 text in a dictionary. An SRP exchange over the set-up code gives both sides a
 * session key, and from it come separate keys for sealing, signing and the later streams. Only
 * after the phone has proved that it holds the session key does the host send its signed identity,
 * sealed, and read the phone's. The steps depend on one another's results and must stay in this
 * order. The client and the identity are updated along the way, not in one step at the end.
 */
#include "device-protocol/remote_pairing/pair_setup.h"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "base/text.h"
#include "device-protocol/remote_pairing/opack.h"
#include "device-protocol/remote_pairing/srp.h"

namespace tethrix {
namespace {

// Goes into the SRP computation as the user name, so both sides must use exactly this text or
// their proofs will differ.
constexpr std::string_view srp_user = "Pair-Setup";
constexpr std::string_view setup_kind = "setupManualPairing";
// A and the sealed blocks go out in items of at most 254 bytes, as the phone
// splits and expects them.
constexpr std::size_t split_size = 254;
// A TLV8 item stores its length in one byte, so 255 is the most a single item can hold.
constexpr std::size_t max_item = 255;
constexpr std::size_t derived_key_size = 32;
constexpr std::size_t alt_irk_size = 16;

// Shares its name with std::unexpected, which is why callers write both: this one builds the
// error, the standard one wraps it as a failed result.
DeviceLibraryError unexpected(std::string text) { return DeviceLibraryError::unexpected_response(std::move(text)); }

// Passes a null through, so calls can be nested to follow a path, and a missing step or a value
// that is not a dictionary ends as null. The pointer refers into the value given and lives no
// longer than it does.
const plist::Value* member(const plist::Value* value, std::string_view key) {
  if (!value) return nullptr;
  const plist::Dictionary* dict = value->as_dict();
  return dict ? dict->find(key) : nullptr;
}

// Builds the dictionary common to M1, M3 and M5. Only M1 passes true for the new session; the
// later messages continue the one it started.
plist::Dictionary pairing_data(const RemotePairingClient& client, std::span<const Tlv8Item> items,
                               bool start_new_session) {
  plist::Dictionary dict;
  dict.set("data", plist::Value(base::base64_encode(encode_tlv8(items))));
  dict.set("kind", plist::Value(std::string(setup_kind)));
  dict.set("sendingHost", plist::Value(client.host_name()));
  dict.set("startNewSession", plist::Value(start_new_session));
  return dict;
}

// The braces make a list of one element holding b. Parentheses would make a vector of b zero
// bytes.
std::vector<std::uint8_t> byte(std::uint8_t b) { return {b}; }

// The TLV8 items carried by a pairing-data value, or the text's error.
Result<std::vector<Tlv8Item>> decode_items(const plist::Value& data, std::string_view not_base64) {
  const auto bytes = decode_base64_value(data);
  // The caller's text is used only when the base64 step fails. An error in the TLV8 structure is
  // passed on as it is.
  if (!bytes) return std::unexpected(unexpected(std::string(not_base64)));
  return decode_tlv8(*bytes);
}

Result<SecretBytes> draw(const RandomSource& random, std::size_t n) {
  SecretBytes out(n);
  TRY_VOID(random(out.mutable_bytes()));
  return out;
}

// The accountID is the same identifier that build_m5 signs and sends as its own item, so both must
// come from the one identity.
plist::Value host_info(const PairSetupSettings& settings, const PairingIdentity& identity,
                       const RemotePairingClient& client, std::span<const std::uint8_t> alt_irk) {
  plist::Dictionary info;
  info.set("altIRK", plist::Value(plist::Data(alt_irk.begin(), alt_irk.end())));
  info.set("btAddr", plist::Value(settings.bt_addr));
  info.set("mac", plist::Value(plist::Data(settings.mac.begin(), settings.mac.end())));
  info.set("remotepairing_serial_number", plist::Value(settings.serial_number));
  info.set("accountID", plist::Value(identity.identifier));
  info.set("model", plist::Value(settings.model));
  info.set("name", plist::Value(client.host_name()));
  return plist::Value(std::move(info));
}

// M2, from the consent reply or the pairing data after it.
boost::asio::awaitable<Result<plist::Value>> read_consent(RemotePairingClient& client) {
  CO_TRY(const plist::Value reply, co_await client.socket().receive());
  // The reply has three outcomes: a rejection, a notice that the person is still being asked, or
  // the pairing data itself. The rejection is tested first, so it wins over anything else in the
  // event.
  const plist::Value* event = find_event(reply);
  if (!event) co_return std::unexpected(unexpected("missing event._0 in pair consent response"));
  if (const plist::Value* rejection = member(event, "pairingRejectedWithError")) {
    co_return std::unexpected(pairing_rejected(*rejection));
  }
  // The notice carries no M2, so the phone's next pairing data is awaited and returned in its
  // place.
  if (member(event, "awaitingUserConsent")) co_return co_await read_pairing_data(client);
  if (const plist::Value* data = member(member(member(event, "pairingData"), "_0"), "data")) co_return *data;
  co_return std::unexpected(unexpected("missing pairing data in pair consent response"));
}

// What the host needs from M2 to run SRP: the salt and the phone's public value B.
struct PhoneChallenge {
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> public_b;
};

Result<PhoneChallenge> read_challenge(const plist::Value& m2) {
  const auto items = TRY(decode_items(m2, "failed to deserialize pairing data bytes in pair consent"));
  PhoneChallenge challenge;
  for (const Tlv8Item& item : items) {
    if (item.is(Tlv8Type::Salt)) {
      challenge.salt = item.value;
    } else if (item.is(Tlv8Type::PublicKey)) {
      // B may be spread over several items and is joined in the order received: pieces of 254 and
      // 46 bytes give a value of 300. The salt is taken from a single item, the last if there are
      // more.
      challenge.public_b.insert(challenge.public_b.end(), item.value.begin(), item.value.end());
    } else if (item.is(Tlv8Type::Error)) {
      return std::unexpected(unexpected("pairing data contained error response during pair consent"));
    }
  }
  // An item that is present but empty counts as missing, so SRP does not start with an empty salt
  // or B.
  if (challenge.salt.empty() || challenge.public_b.empty()) {
    return std::unexpected(unexpected("pairing data missing salt or public key"));
  }
  return challenge;
}

// For a phone that answered with a refusal, as opposed to a reply that could not be understood;
// callers can tell the two apart by the error's kind.
DeviceLibraryError refused(std::string why) {
  return RemotePairingError{.kind = RemotePairingError::Kind::PairingRejected, .text = std::move(why)};
}

Result<void> check_phone_proof(const plist::Value& m4, const SrpClientSession& srp) {
  const auto items = TRY(decode_items(m4, "failed to deserialize SRP proof response bytes"));
  // A phone that finds the host's proof wrong (another code than the one it
  // runs SRP with) answers with an Error item and ends the exchange.
  if (find_tlv8(items, Tlv8Type::Error)) return std::unexpected(refused("the set-up code was not accepted"));
  const Tlv8Item* proof = find_tlv8(items, Tlv8Type::Proof);
  if (!proof) return std::unexpected(unexpected("missing server proof in SRP response"));
  // Compares with the value SRP computed on this side. A mismatch means the phone does not hold
  // the same session key, and pairing stops before any identity is sent.
  if (!equal_secret(proof->value, srp.expected_phone_proof.bytes())) {
    return std::unexpected(DeviceLibraryError(RemotePairingError{.kind = RemotePairingError::Kind::SrpAuthFailed}));
  }
  return {};
}

// The signed identity sub-list of M5, sealed and split into items.
Result<std::vector<Tlv8Item>> build_m5(const RemotePairingClient& client, const PairingIdentity& identity,
                                       const PairSetupSettings& settings, const SecretBytes& session_key,
                                       const SecretBytes& sealing_key, std::span<const std::uint8_t> alt_irk) {
  // The identifier goes out as one unsplit item, unlike the info below, so its length is checked
  // before anything is signed.
  if (identity.identifier.size() > max_item) {
    return std::unexpected(DeviceLibraryError::internal_error("the host identifier is longer than 255 bytes"));
  }
  const SecretBytes signing_input = TRY(hkdf_sha512(session_key.bytes(), "Pair-Setup-Controller-Sign-Salt",
                                                    "Pair-Setup-Controller-Sign-Info", derived_key_size));
  const auto& public_key = identity.key_pair.public_key();
  // The signature covers the derived 32 bytes, the identifier and the public key, in that order;
  // an identifier of 36 bytes gives 32 + 36 + 32 = 100. check_phone_identity builds the phone's
  // message in the same way with its own labels.
  std::vector<std::uint8_t> message(signing_input.bytes().begin(), signing_input.bytes().end());
  message.insert(message.end(), identity.identifier.begin(), identity.identifier.end());
  message.insert(message.end(), public_key.begin(), public_key.end());
  auto signature = identity.key_pair.sign(message);
  // Cleared before the signature is checked, so the derived bytes are wiped whether or not signing
  // worked.
  OPENSSL_cleanse(message.data(), message.size());
  if (!signature) return std::unexpected(std::move(signature).error());

  auto info = opack_encode(host_info(settings, identity, client, alt_irk));
  // An internal error and not an unexpected response, because the info is the host's own data.
  if (!info) return std::unexpected(DeviceLibraryError::internal_error("host info: " + info.error()));

  std::vector<Tlv8Item> sub;
  const auto identifier = base::as_bytes(identity.identifier);
  sub.emplace_back(Tlv8Type::Identifier, std::vector<std::uint8_t>(identifier.begin(), identifier.end()));
  sub.emplace_back(Tlv8Type::PublicKey, std::vector<std::uint8_t>(public_key.begin(), public_key.end()));
  sub.emplace_back(Tlv8Type::Signature, std::vector<std::uint8_t>(signature->begin(), signature->end()));
  // The phone joins Info items, so a long host name still fits.
  append_tlv8_split(sub, Tlv8Type::Info, *info, max_item);
  // The label sets M5 apart from M6, which is opened with the same sealing key under "PS-Msg06".
  const auto sealed = seal_chacha(sealing_key.bytes(), "PS-Msg05", encode_tlv8(sub));
  if (!sealed) return std::unexpected(sealed.error());

  std::vector<Tlv8Item> items;
  // Sealed first and split afterwards, so the pieces mean nothing alone: 600 sealed bytes go out
  // as 254, 254 and 92.
  append_tlv8_split(items, Tlv8Type::EncryptedData, *sealed, split_size);
  items.emplace_back(Tlv8Type::State, byte(5));
  return items;
}

// M6: the phone's sealed identity and info.
Result<std::vector<Tlv8Item>> open_m6(const plist::Value& m6, const SecretBytes& sealing_key) {
  const auto items = TRY(decode_items(m6, "failed to deserialize pair record response bytes"));
  std::vector<std::uint8_t> sealed;
  for (const Tlv8Item& item : items) {
    // The pieces must be joined in order before opening, since the phone sealed the list as a
    // whole.
    if (item.is(Tlv8Type::EncryptedData)) sealed.insert(sealed.end(), item.value.begin(), item.value.end());
    // The phone could not use M5 and keeps nothing of this host.
    if (item.is(Tlv8Type::Error)) return std::unexpected(refused("this computer's identity was not accepted"));
  }
  const auto opened = TRY(open_chacha(sealing_key.bytes(), "PS-Msg06", sealed));
  auto sub = TRY(decode_tlv8(opened));
  // An Error inside the sealed list is reported as an unexpected response, whereas one outside it,
  // handled above, is a refusal.
  if (find_tlv8(sub, Tlv8Type::Error)) return std::unexpected(unexpected("TLV error response in pair record save"));
  return sub;
}

Result<PeerDeviceInfo> read_peer_info(std::span<const Tlv8Item> sub) {
  // Tested before joining, so that a missing payload gets its own message and not an OPACK parse
  // error.
  if (!find_tlv8(sub, Tlv8Type::Info)) return std::unexpected(unexpected("missing info payload in pair record response"));
  const auto decoded = opack_decode(join_tlv8(sub, Tlv8Type::Info));
  if (!decoded) {
    return std::unexpected(unexpected("failed to parse OPACK info payload from pair record response: " + decoded.error()));
  }
  const plist::Dictionary* info = decoded->as_dict();
  if (!info) return std::unexpected(unexpected("info OPACK payload is not a dictionary"));
  const plist::Value* irk = info->find("altIRK");
  if (!irk || !irk->is_data()) return std::unexpected(unexpected("missing data field `altIRK` in peer device info"));
  // The copy below writes as many bytes as the source holds, so the length has to be exact before
  // it runs.
  if (irk->as_data()->size() != alt_irk_size) {
    return std::unexpected(unexpected(fmt::format(
        "invalid altIRK length in peer device info: expected 16 bytes, got {}", irk->as_data()->size())));
  }
  PeerDeviceInfo peer;
  std::copy(irk->as_data()->begin(), irk->as_data()->end(), peer.alt_irk.begin());
  peer.account_id = TRY(required_string_field(*info, "accountID"));
  peer.model = TRY(required_string_field(*info, "model"));
  peer.name = TRY(required_string_field(*info, "name"));
  peer.remotepairing_udid = TRY(required_string_field(*info, "remotepairing_udid"));
  return peer;
}

}  // namespace

// Returns a copy, so the result does not depend on the dictionary's lifetime. The error names the
// key that was sought.
Result<std::string> required_string_field(const plist::Dictionary& dict, std::string_view key) {
  if (const std::string* text = dict.find_string(key)) return *text;
  return std::unexpected(unexpected(fmt::format("missing string field `{}` in peer device info", key)));
}

// Reports a failed check as an outcome and not as an error, so the caller learns which test failed
// and decides what follows. The tests run in order and the first failure is the one returned; the
// phone's identity is filled in only for verified.
PhoneIdentityOutcome check_phone_identity(std::span<const std::uint8_t> session_key,
                                          std::span<const Tlv8Item> identity_items) {
  PhoneIdentityOutcome outcome;
  const Tlv8Item* identifier = find_tlv8(identity_items, Tlv8Type::Identifier);
  if (!identifier || identifier->value.empty()) return {.check = PhoneIdentityCheck::no_identifier};
  const Tlv8Item* key = find_tlv8(identity_items, Tlv8Type::PublicKey);
  // The size is tested first because the copy into the fixed-size public key at the end relies on
  // it.
  if (!key || key->value.size() != ed25519_key_size || !Ed25519KeyPair::is_valid_public_key(key->value)) {
    return {.check = PhoneIdentityCheck::invalid_key};
  }
  const Tlv8Item* signature = find_tlv8(identity_items, Tlv8Type::Signature);
  if (!signature || signature->value.size() != ed25519_signature_size) return {.check = PhoneIdentityCheck::no_signature};
  auto signing_input = hkdf_sha512(session_key, "Pair-Setup-Accessory-Sign-Salt", "Pair-Setup-Accessory-Sign-Info",
                                   derived_key_size);
  // Without the derived bytes nothing can be verified, so this counts as a bad signature.
  if (!signing_input) return {.check = PhoneIdentityCheck::bad_signature};
  std::vector<std::uint8_t> message(signing_input->bytes().begin(), signing_input->bytes().end());
  message.insert(message.end(), identifier->value.begin(), identifier->value.end());
  message.insert(message.end(), key->value.begin(), key->value.end());
  const bool good = verify_ed25519(key->value, message, signature->value);
  OPENSSL_cleanse(message.data(), message.size());
  if (!good) return {.check = PhoneIdentityCheck::bad_signature};
  // The signature covers the raw identifier bytes, so it is verified first; whether they are text
  // matters only for storing them as a string.
  const std::string_view text = base::as_text(identifier->value);
  if (!base::is_valid_utf8(text)) return {.check = PhoneIdentityCheck::identifier_not_text};
  PhoneIdentity phone{.identifier = std::string(text)};
  std::copy(key->value.begin(), key->value.end(), phone.public_key.begin());
  return {.check = PhoneIdentityCheck::verified, .phone = std::move(phone)};
}

// The client and the identity are held by reference and must outlive the coroutine, while the
// settings are a copy kept in its frame. Any failed step returns its error at once and the later
// messages are not sent.
boost::asio::awaitable<Result<PhoneIdentityOutcome>> pair_setup(RemotePairingClient& client,
                                                                PairingIdentity& identity,
                                                                PairSetupSettings settings) {
  // M1: ask to pair.
  std::vector<Tlv8Item> m1;
  m1.emplace_back(Tlv8Type::Method, byte(0));
  m1.emplace_back(Tlv8Type::State, byte(1));
  plist::Dictionary m1_data = pairing_data(client, m1, true);
  CO_TRY_VOID(co_await send_pairing_data(client, std::move(m1_data)));

  // M2: the phone's salt and B, after the person's consent.
  CO_TRY(const plist::Value m2, co_await read_consent(client));
  CO_TRY(const PhoneChallenge challenge, read_challenge(m2));

  // SRP: the password is the set-up code however the reply came.
  CO_TRY(const SecretBytes private_a, draw(settings.random, srp_private_bytes));
  // This one call yields everything the exchange needs from SRP: A and the host's proof for M3,
  // the proof expected in M4, and the session key.
  CO_TRY(const SrpClientSession srp, srp_client_session(private_a.bytes(), challenge.salt, challenge.public_b,
                                                        srp_user, settings.setup_code));

  // M3: A and the host's proof.
  std::vector<Tlv8Item> m3;
  m3.emplace_back(Tlv8Type::State, byte(3));
  append_tlv8_split(m3, Tlv8Type::PublicKey, srp.public_a, split_size);
  m3.emplace_back(Tlv8Type::Proof, srp.proof);
  plist::Dictionary m3_data = pairing_data(client, m3, false);
  CO_TRY_VOID(co_await send_pairing_data(client, std::move(m3_data)));

  // M4: the phone's proof.
  CO_TRY(const plist::Value m4, co_await read_pairing_data(client));
  CO_TRY_VOID(check_phone_proof(m4, srp));

  // keys: sealing key, session key, a new host key pair, stream keys.
  CO_TRY(const SecretBytes sealing_key, hkdf_sha512(srp.session_key.bytes(), "Pair-Setup-Encrypt-Salt",
                                                    "Pair-Setup-Encrypt-Info", derived_key_size));
  // Stored only now, after the phone's proof has matched.
  client.set_srp_session_key(srp.session_key);
  CO_TRY(const SecretBytes seed, draw(settings.random, ed25519_key_size));
  // Replaces the host's key pair, so M5 signs with the new one and carries its public half. It
  // must happen before build_m5.
  CO_TRY(identity.key_pair, Ed25519KeyPair::from_seed(seed.bytes()));
  // The old value came from an earlier pairing. Clearing it keeps it from standing beside the new
  // key pair if a later step fails.
  identity.phone_alt_irk.reset();
  CO_TRY(PairingStreamKeys stream_keys, derive_pairing_stream_keys(srp.session_key.bytes()));
  client.set_stream_keys(std::move(stream_keys));

  // M5: the host's signed identity and info, sealed. The alt IRK is fresh
  // per set-up so that no two installations share one.
  CO_TRY(const SecretBytes alt_irk, draw(settings.random, alt_irk_size));
  CO_TRY(const std::vector<Tlv8Item> m5,
         build_m5(client, identity, settings, srp.session_key, sealing_key, alt_irk.bytes()));
  plist::Dictionary m5_data = pairing_data(client, m5, false);
  CO_TRY_VOID(co_await send_pairing_data(client, std::move(m5_data)));

  // M6: the phone's sealed identity and info.
  CO_TRY(const plist::Value m6, co_await read_pairing_data(client));
  CO_TRY(const std::vector<Tlv8Item> sub, open_m6(m6, sealing_key));
  CO_TRY(PeerDeviceInfo peer, read_peer_info(sub));
  // Copied before the next line moves the peer info into the client.
  identity.phone_alt_irk = peer.alt_irk;
  client.set_peer_device_info(std::move(peer));
  // Runs last, so the client and the identity already hold the new data whatever the outcome says;
  // the caller must look at the check before relying on the phone's identity.
  co_return check_phone_identity(srp.session_key.bytes(), sub);
}

}  // namespace tethrix
