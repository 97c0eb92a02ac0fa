#pragma once
// What Wi-Fi pairing sends and reads on a phone's remote-pairing channel:
// the handshake, pairing-data events carrying item lists, the event that
// abandons a pair-verify attempt, and PairingFailure, the one failure of
// these exchanges, with its device error. Reads look at the JSON the phone
// sent, so a null value is an answer like any other. Every operation runs on
// the caller's task over a connection the caller owns.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "device-protocol/error.h"
#include "device-protocol/remote_pairing/client.h"
#include "device-protocol/remote_pairing/tlv8.h"
#include "device/error.h"

namespace device::wifi {

// The proof check that failed, in this order.
enum class PairingCheck : std::uint8_t {
  session_key,
  proof_present,
  proof_decrypts,
  proof_format,
  identifier,
  signature,
  recorded_key,
};
// "session key", "proof present", ... as diagnostics show them.
std::string_view pairing_check_name(PairingCheck check);

namespace pairing_failure {
struct Library {
  tethrix::DeviceLibraryError error;
};
// The phone refused after proving its identity: the refusal can be trusted.
struct Rejected {};
// The phone refused before proving its identity.
struct RejectedUnverified {};
struct CheckFailed {
  std::string detail;   // what was seen; may be empty
  std::string message;  // fixed text for the person
  PairingCheck check = PairingCheck::session_key;
};
struct Protocol {
  std::string text;
};
}  // namespace pairing_failure

using PairingFailure = std::variant<pairing_failure::Library, pairing_failure::Rejected,
                                    pairing_failure::RejectedUnverified, pairing_failure::CheckFailed,
                                    pairing_failure::Protocol>;

template <class T>
using PairingResult = std::expected<T, PairingFailure>;

PairingFailure check_failed(PairingCheck check, std::string message, std::string detail = {});
PairingFailure pairing_protocol(std::string text);

// Rejected -> WifiNotTrusted, RejectedUnverified and CheckFailed ->
// WifiIdentity (the message only), Protocol -> Protocol, Library -> the
// library error's device error in the Wi-Fi pairing exchange.
DeviceError pairing_rejection_error(PairingFailure failure);

// Sends the handshake asking to attempt pair-verify and requires
// response._1.handshake in the answer, whatever its value.
boost::asio::awaitable<PairingResult<void>> pairing_handshake(tethrix::RemotePairingClient& client);

// The payload of a pairing-data event: the two items in order, each value
// cut into 255-byte pieces.
std::vector<std::uint8_t> pairing_message(tethrix::Tlv8Type first_type, std::span<const std::uint8_t> first,
                                          tethrix::Tlv8Type second_type, std::span<const std::uint8_t> second);

// A verifyManualPairing pairing-data event carrying `payload` in base64.
boost::asio::awaitable<PairingResult<void>> send_pairing_data_event(tethrix::RemotePairingClient& client,
                                                                    std::vector<std::uint8_t> payload,
                                                                    bool start_new_session);

// One pairing-data event's items; the trail gains "{label} [items]", or
// "{label} rejection event" for a rejection, which is Rejected when
// `verified` (the phone has proved itself in this exchange), else
// RejectedUnverified.
boost::asio::awaitable<PairingResult<std::vector<tethrix::Tlv8Item>>> read_pairing_data_event(
    tethrix::RemotePairingClient& client, std::string label, bool verified);

// The pairVerifyFailed event; a failed send is dropped, since the attempt is
// being given up anyway.
boost::asio::awaitable<void> abandon_pair_verify(tethrix::RemotePairingClient& client);

// The trail's lines joined with ", "; "no pairing message" for none.
std::string join_pairing_trail(std::span<const std::string> trail);

}  // namespace device::wifi
