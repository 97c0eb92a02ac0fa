/*
 * Sets up Wi-Fi pairing with a phone over one USB session. wifi_setup first tries the stored key,
 * then checks the phone's pairing service with a key it throws away, pairs a new identity while
 * recording the phone's messages, checks the recorded reply, and runs the USB check once more with
 * the new identity. save_setup comes last, so a run that fails earlier does not reach the code
 * that replaces the stored key and record. Notes from the stages are carried forward as text and
 * end up in the diagnostic of a later failure.
 */
#include "device/wifi/setup.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/time.h"
#include "device-protocol/remote_pairing/connect.h"
#include "device-protocol/remote_pairing/socket.h"
#include "device/library_error.h"
#include "device/timed_step.h"
#include "device/wifi/pair_verify.h"
#include "device/wifi/record.h"
#include "device/wifi/record_files.h"

namespace device::wifi {
namespace {

namespace asio = boost::asio;
using tethrix::SecretBytes;

constexpr std::string_view before_step = "checking the phone's pairing reply";
constexpr std::string_view pairing_step = "pairing for Wi-Fi";

DeviceResult<std::string> upper_uuid() {
  auto uuid = random_uuid_text();
  if (!uuid) return std::unexpected(DeviceError::io(std::move(uuid).error()));
  // The lambda takes unsigned char because std::toupper is undefined for negative values other
  // than EOF, which a plain char could hold.
  std::ranges::transform(*uuid, uuid->begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return std::move(*uuid);
}

// A new host identity: a random upper-case UUID and an Ed25519 key pair
// from 32 random bytes.
DeviceResult<tethrix::PairingIdentity> new_identity() {
  tethrix::PairingIdentity identity;
  identity.identifier = TRY(upper_uuid());
  SecretBytes seed(tethrix::ed25519_key_size);
  auto drawn = tethrix::system_random(seed.mutable_bytes());
  // A failed draw is turned into the same Result type as a failed key creation, so the one test
  // below covers both and no key is made from a seed that was not filled.
  auto pair = drawn ? tethrix::Ed25519KeyPair::from_seed(seed.bytes())
                    : tethrix::Result<tethrix::Ed25519KeyPair>(std::unexpected(std::move(drawn).error()));
  if (!pair) return std::unexpected(DeviceError::io("cannot make a Wi-Fi key: " + pair.error().text()));
  identity.key_pair = std::move(*pair);
  return identity;
}

// What the check before pairing saw: the joined trail, and the failure if
// there was one.
struct BeforePairing {
  std::string trail;
  // Empty means the phone's answer passed the check. It is kept beside the trail, not returned as
  // an error, so the caller still has the trail when it decides which failures end the set-up.
  std::optional<PairingFailure> failure;
};

// Sends M1 with a fresh X25519 key and judges the phone's M2 without finishing the exchange. An M2
// that cannot be read, one with an Error item and one whose proof fails each become the result
// instead of returning at once, because the exchange must still be abandoned below.
asio::awaitable<PairingResult<void>> throwaway_verify(tethrix::RemotePairingClient& client) {
  CO_TRY_VOID(co_await pairing_handshake(client));
  auto ephemeral = tethrix::make_x25519_key_pair();
  if (!ephemeral) co_return std::unexpected(pairing_failure::Library{.error = std::move(ephemeral).error()});
  const std::array<std::uint8_t, 1> state{1};
  std::vector<std::uint8_t> m1 =
      pairing_message(tethrix::Tlv8Type::State, state, tethrix::Tlv8Type::PublicKey, ephemeral->public_key);
  CO_TRY_VOID(co_await send_pairing_data_event(client, std::move(m1), true));
  auto m2 = co_await read_pairing_data_event(client, "M2", false);
  PairingResult<void> result;
  if (!m2) {
    result = std::unexpected(std::move(m2).error());
  } else if (tethrix::find_tlv8(*m2, tethrix::Tlv8Type::Error)) {
    result = std::unexpected(PairingFailure(pairing_failure::RejectedUnverified{}));
  } else if (auto proof = pair_verify(client, *ephemeral, *m2); !proof) {
    result = std::unexpected(std::move(proof).error());
  }
  // This Mac never answers with M3 here: the key is thrown away.
  co_await abandon_pair_verify(client);
  co_return result;
}

asio::awaitable<DeviceResult<BeforePairing>> check_before_pairing(tethrix::RemotePairingClient& client) {
  auto result = co_await throwaway_verify(client);
  BeforePairing seen{.trail = join_pairing_trail(client.trail())};
  if (!result) seen.failure = std::move(result).error();
  co_return seen;
}

// Both parts are needed after pairing: the recorded messages contain the phone's encrypted reply,
// and the session key opens it.
struct Paired {
  std::vector<plist::Value> recorded;
  SecretBytes session_key;
};

// The identity is passed by reference because pairing also fills it in: wifi_setup reads
// phone_alt_irk from it afterwards. It must therefore outlive this coroutine, as must the client.
asio::awaitable<DeviceResult<Paired>> pair_with_phone(tethrix::RemotePairingClient& client,
                                                      tethrix::PairingIdentity& identity,
                                                      std::shared_ptr<tethrix::ReceivedMessages> received) {
  tethrix::PairSetupSettings settings;
  auto paired = co_await tethrix::connect_remote_pairing(client, identity, std::move(settings));
  if (!paired) co_return std::unexpected(device_error_from_library(std::move(paired).error(), ErrorContext::WifiPairing));
  // Without this key the recorded reply could not be decrypted, so the set-up stops here, and the
  // dereference below relies on this test.
  if (!client.srp_session_key()) co_return std::unexpected(DeviceError::protocol("pairing gave no session key"));
  co_return Paired{.recorded = received->take(), .session_key = *client.srp_session_key()};
}

// Saves the key before the record, so a record is written only when its key is already in the key
// store. Each step returns on failure and leaves the later ones undone. The file name is worked
// out first, so a udid that gives no name fails before the folder or the key store is touched.
DeviceResult<void> save_setup(const WifiContext& context, const WifiKey& key, const WifiRecordFields& fields) {
  const auto io = [](std::string text) { return std::unexpected(DeviceError::io(std::move(text))); };
  auto path = record_file_name(context.folder, fields.udid);
  if (!path) return io(std::move(path).error());
  if (auto prepared = prepare_wifi_folder(context.folder); !prepared) return io(std::move(prepared).error());
  const SecretBytes key_bytes = encode_wifi_key(key);
  // An empty encoding is how a failure shows here; it must not reach the key store in place of a
  // key.
  if (key_bytes.empty()) return io("cannot encode the Wi-Fi key");
  if (auto saved = context.key_store->save_key(fields.udid, key_bytes.bytes()); !saved) {
    return io(std::move(saved).error());
  }
  auto record = encode_wifi_record(usable_record_dictionary(fields));
  if (!record) return io(std::move(record).error());
  if (auto written = write_file_atomically(*path, *record); !written) return io(std::move(written).error());
  return {};
}

// Takes the failure by value so that either alternative can be moved out. A DeviceError passes
// through unchanged; a PairingFailure is translated.
DeviceError device_error_of(UsbPairingFailure failure) {
  if (auto* device = std::get_if<DeviceError>(&failure)) return std::move(*device);
  return pairing_rejection_error(std::get<PairingFailure>(std::move(failure)));
}

}  // namespace

asio::awaitable<DeviceResult<WifiSetupOutcome>> wifi_setup(std::chrono::nanoseconds pairing_limit,
                                                           const WifiContext& context,
                                                           const usb::UsbConnector& connector,
                                                           core::ListedDevice device) {
  // Tested before connecting, so a device listed over another transport is refused without opening
  // a session.
  if (device.transport != core::Transport::usb) {
    co_return std::unexpected(DeviceError::service_refused("Wi-Fi setup needs the USB cable once"));
  }
  CO_TRY(const std::unique_ptr<usb::UsbSession> session, co_await connector.connect_device(device));
  CO_TRY(const plist::Value name_value, co_await session->read_lockdown_value(std::string("DeviceName"), std::nullopt));
  WifiSetupOutcome outcome{.udid = device.udid};
  if (const std::string* name = name_value.as_string()) outcome.name = *name;

  // A stored key that still works: nothing to do.
  auto stored = read_wifi_record(context, device.udid);
  if (!stored) co_return std::unexpected(DeviceError::io(std::move(stored).error()));
  // Three cases: no record goes straight on to pairing, an unusable record only passes on its
  // old_key mark, and a usable one is tried against the phone.
  if (*stored) {
    if (const auto* unusable = std::get_if<UnusableWifiRecord>(&**stored)) {
      outcome.old_key = unusable->old_key;
    } else {
      UsbPairingCheck check = co_await check_pairing_over_usb(context, *session, std::get<WifiPairing>(**stored));
      if (check.result) {
        outcome.already = true;
        outcome.old_key = false;
        co_return outcome;
      }
      DeviceError refused = device_error_of(std::move(check.result).error());
      // Only these two kinds mean that a new pairing should follow. Any other error is returned,
      // so a failure of another sort does not make the phone pair again.
      if (refused.kind() != DeviceError::Kind::wifi_not_trusted && refused.kind() != DeviceError::Kind::wifi_identity) {
        co_return std::unexpected(std::move(refused));
      }
    }
  }

  // Before pairing: the service answers pair-verify properly.
  CO_TRY(tethrix::ByteStreamPtr first, co_await open_pairing_service(*session));
  const auto first_client = pairing_client(std::move(first), context.host_label);
  // This stage runs under the connect timeout. Pairing below has its own pairing_limit, since a
  // person may have to answer on the phone.
  CO_TRY(BeforePairing before, co_await timed_step(session->clock(), std::string(before_step), context.timeouts.connect,
                                                   check_before_pairing(*first_client)));
  std::string before_note = before.trail;
  if (before.failure) {
    PairingFailure& failure = *before.failure;
    // Refusing an unknown key still counts as an answer, so pairing goes ahead and the refusal is
    // only noted. A failed check stops here with paired set to false, and the remaining failures
    // go through pairing_rejection_error.
    if (std::holds_alternative<pairing_failure::RejectedUnverified>(failure)) {
      before_note += " (it refused the throwaway key)";
    } else if (auto* check = std::get_if<pairing_failure::CheckFailed>(&failure)) {
      co_return std::unexpected(DeviceError::wifi_setup_unverified(
          WifiSetupCheck{.paired = false,
                         .check = std::string(pairing_check_name(check->check)),
                         .diagnostic = join_notes("before pairing: " + before.trail, check->detail)}));
    } else {
      co_return std::unexpected(pairing_rejection_error(std::move(failure)));
    }
  }

  CO_TRY(tethrix::PairingIdentity identity, new_identity());

  // Pairing, with every message the phone sends recorded.
  CO_TRY(tethrix::ByteStreamPtr second, co_await open_pairing_service(*session));
  // Shared between the recording socket and pair_with_phone: the socket goes into the client,
  // while the messages are taken through this pointer once pairing is done.
  auto received = std::make_shared<tethrix::ReceivedMessages>();
  auto recording = std::make_unique<tethrix::RecordingPairingSocket>(
      std::make_unique<tethrix::RemotePairingSocket>(std::move(second), "host"), received);
  tethrix::RemotePairingClient pairing_connection(std::move(recording), context.host_label);
  CO_TRY(const Paired paired, co_await timed_step(session->clock(), std::string(pairing_step), pairing_limit,
                                                  pair_with_phone(pairing_connection, identity, received)));

  PairSetupReplyCheck reply = check_pair_setup_reply(paired.recorded, paired.session_key.bytes());
  // From here on the phone has already paired, so pairing failures go through
  // unverified_setup_error, which reports paired as true, unlike the check before pairing.
  if (!reply.result) {
    co_return std::unexpected(unverified_setup_error(std::move(reply.result).error(), "before pairing: " + before_note));
  }
  // Must come before fresh is built, which dereferences this optional.
  if (!identity.phone_alt_irk) {
    co_return std::unexpected(DeviceError::protocol("the phone paired but did not send its Wi-Fi identity key"));
  }

  // The key the phone learnt in pairing is the one the identity holds now.
  WifiPairing fresh{.udid = device.udid,
                    .created = base::now_date(),
                    .host_identifier = identity.identifier,
                    .phone_identifier = reply.result->phone_identifier,
                    .phone_public_key = reply.result->phone_public_key,
                    .device_name = std::nullopt,
                    .private_key = identity.key_pair,
                    .alt_irk = SecretBytes(std::span<const std::uint8_t>(*identity.phone_alt_irk))};
  CO_TRY(fresh.rsd_host_uuid, upper_uuid());
  // Uses the same check as for a stored key, but with the pairing still only in memory, so an
  // identity the phone does not accept is not saved.
  UsbPairingCheck after = co_await check_pairing_over_usb(context, *session, fresh);
  if (!after.result) {
    UsbPairingFailure failure = std::move(after.result).error();
    // A DeviceError is returned as it is. A pairing failure gets the notes of all three stages, in
    // the form "before pairing: A; pairing: B; check after pairing: C".
    if (auto* error = std::get_if<DeviceError>(&failure)) co_return std::unexpected(std::move(*error));
    co_return std::unexpected(unverified_setup_error(
        std::get<PairingFailure>(std::move(failure)),
        fmt::format("before pairing: {}; pairing: {}; check after pairing: {}", before_note, reply.note, after.trail)));
  }

  auto seed = identity.key_pair.private_seed();
  if (!seed) co_return std::unexpected(DeviceError::io("cannot encode the Wi-Fi key"));
  // The private seed and alt_irk go into the key, not into the record fields below. Both take the
  // phone's identifier and public key from fresh, so they describe the pairing that was just
  // checked.
  const WifiKey key{.udid = device.udid,
                    .private_key = std::move(*seed),
                    .alt_irk = fresh.alt_irk,
                    .phone_identifier = fresh.phone_identifier,
                    .phone_public_key = fresh.phone_public_key};
  WifiRecordFields fields{.udid = device.udid,
                          .device_name = outcome.name.empty() ? std::nullopt : std::optional(outcome.name),
                          .created = fresh.created,
                          .rsd_host_uuid = fresh.rsd_host_uuid,
                          .host_identifier = fresh.host_identifier,
                          .host_public_key = identity.key_pair.public_key(),
                          .phone_identifier = fresh.phone_identifier,
                          .phone_public_key = fresh.phone_public_key};
  CO_TRY_VOID(save_setup(context, key, fields));
  co_return outcome;
}

}  // namespace device::wifi
