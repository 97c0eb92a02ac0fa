#pragma once
// RemotePairingClient: one pairing conversation with one phone, and the
// events it exchanges. The client counts the sequence numbers of what it
// sends (from 0, raised only after a send that succeeded) and the messages
// of the encrypted stream (raised once a reply has been opened), keeps a
// trail of short lines on what the phone sent (types and lengths, never
// values) and holds what pair set-up learns: the SRP session key, the
// phone's info and the stream keys.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "device-protocol/error.h"
#include "device-protocol/remote_pairing/crypto.h"
#include "device-protocol/remote_pairing/socket.h"
#include "plist/value.h"

namespace tethrix {

// What the phone says about itself in the last step of pair set-up.
struct PeerDeviceInfo {
  std::string account_id;
  std::array<std::uint8_t, 16> alt_irk{};
  std::string model;
  std::string name;
  std::string remotepairing_udid;
};

class RemotePairingClient {
public:
  RemotePairingClient(std::unique_ptr<PairingSocket> socket, std::string host_name)
      : socket_(std::move(socket)), host_name_(std::move(host_name)) {}

  PairingSocket& socket() { return *socket_; }
  const std::string& host_name() const { return host_name_; }
  std::uint64_t sequence_number() const { return sequence_number_; }
  // Called after each successful send; the number never goes down.
  void count_sent() { ++sequence_number_; }

  std::uint64_t encrypted_counter() const { return encrypted_counter_; }
  // Called after an encrypted reply has been opened.
  void count_encrypted() { ++encrypted_counter_; }

  // At most max_trail_lines lines are kept; later ones are dropped.
  static constexpr std::size_t max_trail_lines = 64;
  const std::vector<std::string>& trail() const { return trail_; }
  void add_trail_line(std::string line) {
    if (trail_.size() < max_trail_lines) trail_.push_back(std::move(line));
  }

  const std::optional<SecretBytes>& srp_session_key() const { return srp_session_key_; }
  const std::optional<PeerDeviceInfo>& peer_device_info() const { return peer_device_info_; }
  const std::optional<PairingStreamKeys>& stream_keys() const { return stream_keys_; }

  void set_srp_session_key(SecretBytes key) { srp_session_key_ = std::move(key); }
  void set_peer_device_info(PeerDeviceInfo info) { peer_device_info_ = std::move(info); }
  void set_stream_keys(PairingStreamKeys keys) { stream_keys_ = std::move(keys); }

private:
  std::unique_ptr<PairingSocket> socket_;
  std::string host_name_;
  std::optional<SecretBytes> srp_session_key_;
  std::optional<PeerDeviceInfo> peer_device_info_;
  std::uint64_t sequence_number_ = 0;
  std::uint64_t encrypted_counter_ = 0;
  std::vector<std::string> trail_;
  std::optional<PairingStreamKeys> stream_keys_;
};

// {"event":{"_0":{"pairingData":{"_0":pairing_data}}}} with the client's
// number; the error of a failed send is returned unchanged and the number
// stays.
boost::asio::awaitable<Result<void>> send_pairing_data(RemotePairingClient& client, plist::Dictionary pairing_data);
// {"event":{"_0":{"pairVerifyFailed":{}}}}, counted the same way.
boost::asio::awaitable<Result<void>> send_pair_verify_failed(RemotePairingClient& client);

// Receives one message and returns a copy of event._0.pairingData._0.data
// (any type). UnexpectedResponse "missing event._0 in pairing data response"
// or "pairing data response contained neither data nor rejection";
// PairingRejected with the phone's NSLocalizedDescription (or empty).
boost::asio::awaitable<Result<plist::Value>> read_pairing_data(RemotePairingClient& client);

// Sends the handshake request (wire protocol 19, asking to attempt
// pair-verify) and returns response._1.handshake._0 of the answer.
boost::asio::awaitable<Result<plist::Value>> handshake(RemotePairingClient& client);

// The bytes of a text in canonical base64; nothing for any other value.
std::optional<std::vector<std::uint8_t>> decode_base64_value(const plist::Value& value);

// The phone's refusal text at wrappedError.userInfo.NSLocalizedDescription of
// a pairingRejectedWithError value, or empty.
DeviceLibraryError pairing_rejected(const plist::Value& rejection);
// event._0 of a body, when both steps are dictionaries.
const plist::Value* find_event(const plist::Value& body);

}  // namespace tethrix
