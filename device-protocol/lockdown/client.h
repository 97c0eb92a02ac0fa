#pragma once
// LockdownClient: one connection to the phone's lockdown service, the entry
// to everything else on a USB connection. It answers the phone's values,
// opens the encrypted session for a host that holds a pairing record, and
// starts the phone's other services.
//
// Calling order: connect_lockdown; any number of get_value and query_type in
// the clear; then start_session, after which the connection is TLS and every
// later request travels inside it. A failed TLS switch consumes the stream:
// every later request fails with NoEstablishedConnection, and the caller
// connects again. Dropping the client closes its stream; nothing is sent on
// close.
//
// Owned by one caller: one request at a time, each operation borrowing the
// client until it completes. Write and read failures and the phone's error
// replies come back as read_plist returns them.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "device-protocol/connection.h"
#include "device-protocol/error.h"
#include "device-protocol/lockdown/requests.h"
#include "device-protocol/pairing_file.h"
#include "device-protocol/provider.h"
#include "plist/value.h"

namespace tethrix {

class LockdownClient {
public:
  // A client without a connection (so that results holding one can be
  // default-made, as Asio's co_spawn needs).
  LockdownClient() = default;
  explicit LockdownClient(DeviceConnection connection) : connection_(std::move(connection)) {}

  DeviceConnection& connection() { return connection_; }
  // The "SessionID" of the last successful StartSession.
  const std::optional<std::string>& session_id() const { return session_id_; }

  // One value with a key, the whole values dictionary (of the domain, when
  // given) without one. A reply without "Value" is UnexpectedResponse.
  boost::asio::awaitable<Result<plist::Value>> get_value(std::optional<std::string> key,
                                                         std::optional<std::string> domain);

  // Probes ProductVersion (a failed probe only makes the flag false), sends
  // StartSession with the record's HostID and SystemBUID, keeps the
  // "SessionID" and switches the connection to TLS with the same record.
  // Returns true for a phone whose major system version is below 5.
  boost::asio::awaitable<Result<bool>> start_session(PairingFile file);

  // Starts a service; the caller connects to the port through its
  // DeviceProvider and, when `ssl` is set, runs start_tls_session on that
  // new connection with the same record.
  boost::asio::awaitable<Result<StartedService>> lockdown_start_service(std::string service);

  // The lockdown service's type text; needs no session.
  boost::asio::awaitable<Result<std::string>> query_type();

private:
  boost::asio::awaitable<Result<plist::Dictionary>> exchange(plist::Dictionary request);

  DeviceConnection connection_;
  std::optional<std::string> session_id_;
};

// Connects to port 62078 through `provider`; its failure comes back
// unchanged. The operation does not borrow the provider.
boost::asio::awaitable<Result<LockdownClient>> connect_lockdown(const DeviceProvider& provider);

// The check-in that a service reached through the Wi-Fi tunnel expects
// before its own requests: sends RSDCheckin, then reads the two replies
// (RSDCheckin, then StartService). The caller keeps `connection` alive.
boost::asio::awaitable<Result<void>> rsd_checkin(DeviceConnection& connection);

}  // namespace tethrix
