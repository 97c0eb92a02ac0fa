#pragma once
// A simulated lockdown service on port 62078 of one phone behind the
// simulated usbmuxd: the phone's values, its own RSA key and
// "DevicePublicKey", the hosts it trusts, QueryType, GetValue (only the
// public few values before a session), Pair with
// scripted answers, Unpair, StartSession with the switch to a TLS server that
// requires the recorded host certificate, StopSession, Goodbye, and
// StartService opening a one-shot port that usbmuxd's Connect reaches.
//
// Written from the wire descriptions; its TLS and certificate checks use
// OpenSSL directly. Single-threaded like the usbmuxd simulator, whose
// io_context it runs on; its state is shared with the connections, so it may
// be destroyed before them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plist/value.h"
#include "tests/sim/sim_stream.h"
#include "tests/sim/usbmuxd_sim.h"

namespace phone_sim {

// The answers to successive Pair requests that pass the certificate checks;
// once the script is used up every such request is accepted.
enum class PairAnswer {
  dialog_pending,         // "PairingDialogResponsePending": the trust dialog is open
  user_denied,            // "UserDeniedPairing"
  password_protected,     // "PasswordProtected": the phone is locked
  accept,                 // trusts the host, replies with an EscrowBag
  accept_without_escrow,  // trusts the host, replies without one
};

// A misbehaviour for every request of one name.
struct LockdownFault {
  enum class Kind {
    none,
    delay,               // answers after `delay`, or closes once the client leaves
    close_before_reply,  // reads the request, closes the connection
    error_text,          // answers {"Error": text}
  };
  Kind kind = Kind::none;
  std::chrono::steady_clock::duration delay{};
  std::string text;
};

// A service that StartService may start.
struct SimService {
  // The connection to its port must be switched to TLS first.
  bool ssl = false;
  // When set, StartService refuses with this "Error" text.
  std::optional<std::string> refusal;
  // Serves the connection (after TLS when asked); without one every message
  // is echoed back as {"Service": name, "Echo": message}.
  std::function<boost::asio::awaitable<void>(SimStream&)> handler;
};

class LockdownSim {
public:
  LockdownSim(UsbmuxdSim& usbmuxd, std::uint32_t device_id, std::string udid);
  ~LockdownSim();
  LockdownSim(const LockdownSim&) = delete;
  LockdownSim& operator=(const LockdownSim&) = delete;

  // Values of the phone, in the default domain unless `domain` is given.
  void set_value(std::string key, plist::Value value, std::optional<std::string> domain = std::nullopt);
  void remove_value(const std::string& key);
  // GetValue of this key answers "GetProhibited".
  void prohibit(std::string key);
  // GetValue of this key answers {"Error": text} (e.g. "DeviceLocked").
  void refuse_value(std::string key, std::string text);
  void set_pair_script(std::vector<PairAnswer> answers);
  void set_tls_max_version(TlsVersion version);
  // The phone presents a certificate of its own instead of the recorded
  // DeviceCertificate.
  void present_foreign_certificate(bool on);
  void add_service(std::string name, SimService service);
  void set_fault(const std::string& request, LockdownFault fault);
  // Answers every request of this name with `reply` instead.
  void set_reply(const std::string& request, plist::Dictionary reply);

  // Called with "request NAME" for each request, "tls VERSION" for each TLS
  // session and "tls failed: WHY" for each failed handshake.
  void set_log(std::function<void(const std::string&)> log);

  // A host record the phone trusts, made by the phone side: a fresh host
  // certificate for a shared host key and a device certificate for the
  // phone's key, as XML property-list bytes with the private keys, ready to
  // hand out through usbmuxd's ReadPairRecord.
  // With `legacy`, the record is the SHA-1, separate-root form of the field's
  // common pairing tools.
  plist::Data make_trusted_record(const std::string& host_id, const std::string& system_buid, bool legacy = false);
  bool trusts(const std::string& host_id) const;

  // The phone's remote lockdown behind its Wi-Fi tunnel, where the host is
  // already trusted: GetValue as inside a session; other requests refused.
  plist::Dictionary remote_reply(const plist::Dictionary& request);
  // A value of the default domain; null when the phone has none.
  const plist::Value* value(const std::string& key) const;
  // A service added with add_service; none when there is no such service.
  std::optional<SimService> service(const std::string& name) const;
  // "RSA PUBLIC KEY" PEM of the phone's key.
  std::string device_public_key() const;

  // Every request received, in the clear and inside TLS.
  const std::vector<plist::Dictionary>& requests() const;
  // Why the last Pair request's record was refused; empty when none was.
  const std::string& last_pair_refusal() const;
  // The version of the last TLS session ("TLSv1.2", "TLSv1.3") and why the
  // last handshake failed.
  const std::string& last_tls_version() const;
  const std::string& last_tls_failure() const;
  // Connections made to started services' ports.
  std::size_t service_connections() const;

  struct State;

private:
  std::shared_ptr<State> state_;
};

}  // namespace phone_sim
