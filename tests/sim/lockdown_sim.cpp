/*
 * Plays a phone's lockdown service for tests. The constructor hands serve_lockdown to usbmuxd;
 * that loop reads a message, applies any fault set for its name, lets handle build an Outcome,
 * writes the reply and then acts on Outcome::next, which keeps or closes the connection or turns
 * TLS on or off. One State, held by shared_ptr, is common to the LockdownSim, its port handlers
 * and the running connections. A host has to be in State::trusted, through Pair or
 * make_trusted_record, before the built-in StartSession accepts it, and StartService needs that
 * session. Each started service gets a port of its own, served once by serve_service.
 */
#include "tests/sim/lockdown_sim.h"

#include <deque>
#include <map>
#include <set>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "plist/codec.h"
#include "tests/sim/sim_socket_internal.h"

namespace phone_sim {

namespace asio = boost::asio;
using asio::as_tuple;
using asio::use_awaitable;

namespace {

constexpr std::uint16_t lockdown_port = 62078;
// Started services get ports from the dynamic range, as the phone's do.
constexpr std::uint16_t first_service_port = 49152;

// What pairing leaves behind for later handshakes: device_der is the certificate the phone
// presents, host_der the one it expects from the client.
struct Trusted {
  plist::Data host_der;
  plist::Data device_der;
};

}  // namespace

// Coroutines and port handlers hold this by shared_ptr and not through the LockdownSim, so it
// lives until the last of them ends.
struct LockdownSim::State {
  UsbmuxdSim* usbmuxd = nullptr;  // null once the LockdownSim is gone
  std::uint32_t device_id = 0;
  std::string udid;
  SimKey key;
  std::map<std::string, plist::Dictionary> domains;  // "" is the default domain
  std::set<std::string> prohibited;
  std::map<std::string, std::string> refused_values;  // key -> error text
  // Used from the front by pair(), one answer for each record that passes its check.
  std::deque<PairAnswer> script;
  TlsVersion max_version = TlsVersion::tls13;
  bool foreign_certificate = false;
  std::map<std::string, SimService> services;
  std::map<std::string, LockdownFault> faults;
  std::map<std::string, plist::Dictionary> replies;
  // Keyed by HostID; pairing again under the same id replaces the certificates.
  std::map<std::string, Trusted> trusted;
  std::vector<plist::Dictionary> requests;
  std::string pair_refusal;
  std::string tls_version;
  std::string tls_failure;
  std::size_t service_connections = 0;
  // Goes up by one with each successful StartService: the first service gets 49152, the second
  // 49153.
  std::uint16_t next_port = first_service_port;
  unsigned sessions = 0;
  std::function<void(const std::string&)> log;

  void note(const std::string& event) const {
    if (log) log(event);
  }
  // Success and failure are kept apart: a good handshake leaves an older tls_failure in place, and
  // a failed one leaves the older tls_version.
  void tls_done(const TlsAccept& accepted) {
    if (accepted.stream) {
      tls_version = accepted.version;
      note("tls " + accepted.version);
    } else {
      tls_failure = accepted.error;
      note("tls failed: " + accepted.error);
    }
  }
};

namespace {

using State = LockdownSim::State;

// What serve_lockdown does with the connection once the reply has been written.
enum class Next { keep, close, start_tls, stop_session };

// Since next defaults to keep, a handler that returns just {reply} leaves the connection as it is.
struct Outcome {
  plist::Dictionary reply;
  Next next = Next::keep;
};

// A message without a "Request" arrives here as an empty name, and the reply then leaves that key
// out too.
plist::Dictionary error_reply(const std::string& request, const std::string& error) {
  plist::Dictionary reply;
  if (!request.empty()) reply.set("Request", plist::Value(request));
  reply.set("Error", plist::Value(error));
  return reply;
}

plist::Dictionary answer(const std::string& request) {
  plist::Dictionary reply;
  reply.set("Request", plist::Value(request));
  return reply;
}

// The settings are read at the time of the call, so a changed version limit or certificate choice
// counts from the next call on. The foreign certificate is made for the same phone key, so the key
// below fits either certificate.
SimTlsServer tls_server(const State& state, const Trusted& host) {
  return SimTlsServer{
      .certificate_der = state.foreign_certificate ? make_foreign_certificate(state.key) : host.device_der,
      .key = state.key,
      .client_der = host.host_der,
      .max_version = state.max_version,
  };
}

// One connection to a started service: TLS first when asked, then every
// message is answered with {"Service": name, "Echo": message}, which shows
// the client reached the service it started.
asio::awaitable<void> serve_service(std::shared_ptr<State> state, std::uint16_t port, std::string name,
                                    std::optional<SimTlsServer> tls,
                                    std::function<asio::awaitable<void>(SimStream&)> handler, SimSocket socket) {
  // The port serves one connection: its handler is removed as soon as the first one arrives. Name,
  // TLS settings and handler are by-value parameters in this coroutine's own frame, so they do not
  // depend on the handler being removed. After the LockdownSim is gone usbmuxd is null and is left
  // alone.
  if (state->usbmuxd) state->usbmuxd->clear_port_handler(state->device_id, port);
  // Counted before TLS, so a connection whose handshake fails is included.
  ++state->service_connections;
  std::unique_ptr<SimStream> stream;
  if (tls) {
    TlsAccept accepted = co_await accept_tls(socket, std::move(*tls));
    state->tls_done(accepted);
    if (!accepted.stream) co_return;
    stream = std::move(accepted.stream);
  } else {
    stream = plain_stream(socket);
  }
  // A handler takes the place of the echo loop, and the connection is over when it returns. The
  // stream belongs to this frame, so it stays valid for as long as the handler runs.
  if (handler) {
    co_await handler(*stream);
    co_return;
  }
  while (auto message = co_await read_message(*stream)) {
    plist::Dictionary reply;
    reply.set("Service", plist::Value(name));
    reply.set("Echo", plist::Value(std::move(*message)));
    if (!co_await write_message(*stream, reply)) co_return;
  }
}

// What a phone tells a host before a session: enough to identify it and to
// pair with it.
bool is_public_value(const std::string& key) {
  static const std::set<std::string> public_values = {
      "BuildVersion", "CPUArchitecture", "DeviceClass", "DeviceName",     "DevicePublicKey",
      "HardwareModel", "ProductType",    "ProductVersion", "UniqueDeviceID", "WiFiAddress",
  };
  return public_values.contains(key);
}

// Seconds since 1970 with their fraction, as the phone reports its clock.
void refresh_clock(State& state) {
  plist::Dictionary& values = state.domains[""];
  // A clock taken away with remove_value stays away. While the key exists, whatever a test stored
  // under it is overwritten here.
  if (!values.find("TimeIntervalSince1970")) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  values.set("TimeIntervalSince1970", plist::Value(std::chrono::duration<double>(now).count()));
}

// The order of the checks decides the answer: a prohibited or refused key gets its own error in
// any domain, with or without a session, and only then does the session matter. Before a session
// "ProductType" is answered, while "SerialNumber" gives "MissingValue".
Outcome get_value(State& state, const plist::Dictionary& message, bool in_session) {
  refresh_clock(state);
  const std::string* key = message.find_string("Key");
  const std::string* domain = message.find_string("Domain");
  if (key && state.prohibited.contains(*key)) return {error_reply("GetValue", "GetProhibited")};
  if (key && state.refused_values.contains(*key)) return {error_reply("GetValue", state.refused_values[*key])};
  // Outside a session a hidden value looks the same as one that does not exist, and naming any
  // domain is enough to get this answer.
  if (!in_session && (domain || (key && !is_public_value(*key)))) return {error_reply("GetValue", "MissingValue")};
  // Asking for everything before a session gives the default domain cut down to the public names,
  // so "TimeZone" and "SerialNumber" are left out.
  if (!in_session && !key) {
    plist::Dictionary shown;
    for (const auto& [name, value] : state.domains[""])
      if (is_public_value(name)) shown.set(name, value);
    plist::Dictionary reply = answer("GetValue");
    reply.set("Value", plist::Value(std::move(shown)));
    return {reply};
  }
  plist::Dictionary reply = answer("GetValue");
  if (domain) reply.set("Domain", plist::Value(*domain));
  // Looked up with find, because operator[] would create an empty domain for every unknown name a
  // client asks for.
  auto values = state.domains.find(domain ? *domain : std::string());
  // An unknown domain gives an empty dictionary when no key is named, but "MissingValue" when one
  // is.
  if (!key) {
    reply.set("Value", plist::Value(values == state.domains.end() ? plist::Dictionary{} : values->second));
    return {reply};
  }
  const plist::Value* value = values == state.domains.end() ? nullptr : values->second.find(*key);
  if (!value) return {error_reply("GetValue", "MissingValue")};
  reply.set("Key", plist::Value(*key));
  reply.set("Value", *value);
  return {reply};
}

// The record is checked before the script is touched. With the script {dialog_pending, accept}, a
// first good record gets "PairingDialogResponsePending" and a second one is trusted; a bad record
// sent in between gets "InvalidPairRecord" and uses up neither answer.
Outcome pair(State& state, const plist::Dictionary& message) {
  const plist::Dictionary* record = message.find_dict("PairRecord");
  // Set by every Pair that gets this far, so a good record clears the reason left by an earlier
  // bad one.
  state.pair_refusal = record ? check_pair_record(*record, state.key) : "no PairRecord";
  if (!state.pair_refusal.empty()) return {error_reply("Pair", "InvalidPairRecord")};
  PairAnswer next = PairAnswer::accept;
  if (!state.script.empty()) {
    next = state.script.front();
    state.script.pop_front();
  }
  switch (next) {
    case PairAnswer::dialog_pending:
      return {error_reply("Pair", "PairingDialogResponsePending")};
    case PairAnswer::user_denied:
      return {error_reply("Pair", "UserDeniedPairing")};
    case PairAnswer::password_protected:
      return {error_reply("Pair", "PasswordProtected")};
    case PairAnswer::accept:
    case PairAnswer::accept_without_escrow:
      break;
  }
  // From here on the HostID and both certificates are read without a check, so check_pair_record
  // has to refuse any record that lacks them.
  const std::string host_id = *record->find_string("HostID");
  auto pem = [&](const char* name) {
    const plist::Data& data = *record->find(name)->as_data();
    return certificate_der(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  };
  state.trusted[host_id] = Trusted{.host_der = pem("HostCertificate"), .device_der = pem("DeviceCertificate")};
  plist::Dictionary reply = answer("Pair");
  // The bag's text is built as in make_trusted_record, so both ways of becoming trusted give the
  // same bag for the same host id.
  if (next == PairAnswer::accept) {
    const std::string bag = "escrow bag for " + host_id;
    reply.set("EscrowBag", plist::Value(plist::Data(bag.begin(), bag.end())));
  }
  return {reply};
}

// Belongs to one lockdown connection. An empty host_id means no session, which limits GetValue to
// public values and makes StartService fail.
struct Connection {
  std::optional<std::string> host_id;  // of the session, once started
};

// The session is checked first, so even an unknown or refused service answers "SessionInactive"
// without one. A port number is taken only after every check has passed.
Outcome start_service(const std::shared_ptr<State>& state, const Connection& connection,
                      const plist::Dictionary& message) {
  const std::string* name = message.find_string("Service");
  if (!connection.host_id) return {error_reply("StartService", "SessionInactive")};
  // A request without "Service" is treated like an unknown name.
  auto service = name ? state->services.find(*name) : state->services.end();
  if (service == state->services.end()) return {error_reply("StartService", "InvalidService")};
  if (service->second.refusal) return {error_reply("StartService", *service->second.refusal)};
  const std::uint16_t port = state->next_port++;
  std::optional<SimTlsServer> tls;
  if (service->second.ssl) tls = tls_server(*state, state->trusted.at(*connection.host_id));
  // TLS settings and handler are copied into the port's handler now. Changing the service or the
  // TLS version afterwards affects the next StartService, not a port already handed out.
  state->usbmuxd->set_port_handler(state->device_id, port,
                                   [state, port, name = *name, tls, handler = service->second.handler](SimSocket socket) {
                                     return serve_service(state, port, name, tls, handler, std::move(socket));
                                   });
  plist::Dictionary reply = answer("StartService");
  reply.set("Service", plist::Value(*name));
  reply.set("Port", plist::Value(unsigned{port}));
  // A plain service leaves the key out instead of sending false.
  if (service->second.ssl) reply.set("EnableServiceSSL", plist::Value(true));
  return {reply};
}

Outcome handle(const std::shared_ptr<State>& state, Connection& connection, const std::string& request,
               const plist::Dictionary& message) {
  State& s = *state;
  // A reply from set_reply comes before all built-in answers and skips their side effects: a
  // canned Goodbye does not close the connection, and a canned StopSession leaves the session
  // running.
  if (auto it = s.replies.find(request); it != s.replies.end()) {
    Outcome out{it->second};
    const std::string* host = message.find_string("HostID");
    const plist::Value* ssl = it->second.find("EnableSessionSSL");
    // A canned StartSession still opens a real session if it says EnableSessionSSL is true and the
    // host is trusted, since the client will then begin a handshake. In any other case it is only
    // a reply.
    if (request == "StartSession" && host && s.trusted.contains(*host) && ssl && ssl->as_bool() == true) {
      connection.host_id = *host;
      out.next = Next::start_tls;
    }
    return out;
  }
  if (request == "QueryType") {
    plist::Dictionary reply = answer("QueryType");
    reply.set("Type", plist::Value("com.apple.mobile.lockdown"));
    return {reply};
  }
  if (request == "GetValue") return get_value(s, message, connection.host_id.has_value());
  if (request == "Pair") return pair(s, message);
  if (request == "StartSession") {
    const std::string* host = message.find_string("HostID");
    if (!host || !s.trusted.contains(*host)) return {error_reply("StartSession", "InvalidHostID")};
    // Has to be set before start_tls is returned, because serve_lockdown looks up the certificates
    // by this id.
    connection.host_id = *host;
    plist::Dictionary reply = answer("StartSession");
    reply.set("EnableSessionSSL", plist::Value(true));
    // The counter is shared by all connections and raised before use, so the first session is
    // "SIM-SESSION-1".
    reply.set("SessionID", plist::Value("SIM-SESSION-" + std::to_string(++s.sessions)));
    return {reply, Next::start_tls};
  }
  if (request == "Unpair") {
    // The host named in the record is forgotten; its sessions end with the
    // connection.
    const plist::Dictionary* record = message.find_dict("PairRecord");
    const std::string* host = record ? record->find_string("HostID") : nullptr;
    // Unpairing the same host twice gives this error the second time, since the first call erased
    // it.
    if (!host || !s.trusted.contains(*host)) return {error_reply("Unpair", "InvalidHostID")};
    s.trusted.erase(*host);
    return {answer("Unpair")};
  }
  if (request == "StopSession") return {answer("StopSession"), Next::stop_session};
  if (request == "StartService") return start_service(state, connection, message);
  if (request == "Goodbye") {
    plist::Dictionary reply = answer("Goodbye");
    reply.set("Result", plist::Value("Success"));
    return {reply, Next::close};
  }
  // Unknown and unnamed requests get an error, but the connection stays open for the next message.
  return {error_reply(request, "InvalidRequest")};
}

using socket_internal::wait_out;

// The plain stream is kept while TLS runs, so that StopSession can go back to it; current points
// at whichever of the two carries messages.
asio::awaitable<void> serve_lockdown(std::shared_ptr<State> state, SimSocket socket) {
  Connection connection;
  std::unique_ptr<SimStream> plain = plain_stream(socket);
  std::unique_ptr<SimStream> tls;
  SimStream* current = plain.get();
  for (;;) {
    auto message = co_await read_message(*current);
    if (!message) co_return;
    // Recorded before any fault applies, so requests that get no reply are listed as well.
    state->requests.push_back(*message);
    const std::string* name = message->find_string("Request");
    const std::string request = name ? *name : std::string();
    state->note("request " + request);

    LockdownFault fault;
    if (auto it = state->faults.find(request); it != state->faults.end()) fault = it->second;
    Outcome outcome;
    switch (fault.kind) {
      case LockdownFault::Kind::close_before_reply:
        co_return;
      // handle is not called here, so a faulted request changes nothing: a Pair uses up no
      // scripted answer, and a StartSession starts no session.
      case LockdownFault::Kind::error_text:
        outcome = {error_reply(request, fault.text)};
        break;
      case LockdownFault::Kind::delay:
        // Inside TLS the socket's readability says nothing about the client
        // leaving, so the delay simply runs out there.
        if (!tls && !co_await wait_out(socket, fault.delay)) co_return;
        if (tls) {
          asio::steady_timer timer(socket.get_executor(), fault.delay);
          (void)co_await timer.async_wait(as_tuple(use_awaitable));
        }
        // The request is handled after the wait, so it sees the values and settings as they are by
        // then.
        outcome = handle(state, connection, request, *message);
        break;
      case LockdownFault::Kind::none:
        outcome = handle(state, connection, request, *message);
        break;
    }
    // Written before any switch of streams: the answer to StartSession goes out in the clear, and
    // the one to StopSession still inside TLS.
    if (!co_await write_message(*current, outcome.reply)) co_return;
    switch (outcome.next) {
      case Next::keep:
        break;
      case Next::close:
        co_return;
      case Next::start_tls: {
        // The handshake runs on the socket itself. If it fails the connection ends; there is no
        // going back to plain messages.
        TlsAccept accepted = co_await accept_tls(socket, tls_server(*state, state->trusted.at(*connection.host_id)));
        state->tls_done(accepted);
        if (!accepted.stream) co_return;
        tls = std::move(accepted.stream);
        current = tls.get();
        break;
      }
      case Next::stop_session:
        if (tls) {
          // TLS is shut down before its stream is destroyed, and current is moved back to the
          // plain stream before the next read, as it would otherwise point at a destroyed object.
          co_await tls->shutdown();
          tls.reset();
          current = plain.get();
        }
        // Cleared even when no TLS was running; from here the connection sees only public values
        // until a new StartSession.
        connection.host_id.reset();
        break;
    }
  }
}

plist::Data bytes(const std::string& text) { return plist::Data(text.begin(), text.end()); }

}  // namespace

// Fills in the values of a default phone and then opens the lockdown port. The UsbmuxdSim has to
// outlive this object, because the destructor calls it.
LockdownSim::LockdownSim(UsbmuxdSim& usbmuxd, std::uint32_t device_id, std::string udid)
    : state_(std::make_shared<State>()) {
  state_->usbmuxd = &usbmuxd;
  state_->device_id = device_id;
  state_->udid = udid;
  state_->key = shared_phone_key();
  plist::Dictionary& values = state_->domains[""];
  values.set("ActivationState", plist::Value("Activated"));
  values.set("BuildVersion", plist::Value("21E219"));
  values.set("CPUArchitecture", plist::Value("arm64e"));
  values.set("DeviceClass", plist::Value("iPhone"));
  values.set("DeviceName", plist::Value("Simulated iPhone"));
  values.set("DevicePublicKey", plist::Value(bytes(public_key_pem(state_->key))));
  values.set("HardwareModel", plist::Value("D63AP"));
  values.set("PasswordProtected", plist::Value(false));
  values.set("ProductType", plist::Value("iPhone14,2"));
  values.set("ProductVersion", plist::Value("17.4"));
  values.set("SerialNumber", plist::Value("SIMSERIAL0001"));
  // The phone's clock, read afresh by every GetValue, and its zone.
  values.set("TimeIntervalSince1970", plist::Value(0.0));
  values.set("TimeZone", plist::Value("Europe/Zurich"));
  // A fixed hour ahead of UTC, which is Zurich's winter offset; it does not follow summer time.
  values.set("TimeZoneOffsetFromUTC", plist::Value(3600.0));
  values.set("UniqueDeviceID", plist::Value(udid));
  values.set("WiFiAddress", plist::Value("aa:bb:cc:dd:ee:ff"));
  plist::Dictionary& disk = state_->domains["com.apple.disk_usage"];
  disk.set("TotalDiskCapacity", plist::Value(128'000'000'000LL));
  disk.set("AmountDataAvailable", plist::Value(64'000'000'000LL));
  // The handler captures the shared state and not this, so a connection can go on after the
  // LockdownSim is destroyed.
  usbmuxd.set_port_handler(device_id, lockdown_port,
                           [state = state_](SimSocket socket) { return serve_lockdown(state, std::move(socket)); });
}

// Closes the lockdown port to new connections. Those already running keep the state, and the null
// pointer tells serve_service not to call usbmuxd any more.
LockdownSim::~LockdownSim() {
  if (state_->usbmuxd) state_->usbmuxd->clear_port_handler(state_->device_id, lockdown_port);
  state_->usbmuxd = nullptr;
}

void LockdownSim::set_value(std::string key, plist::Value value, std::optional<std::string> domain) {
  state_->domains[domain ? *domain : std::string()].set(std::move(key), std::move(value));
}

// Reaches the default domain only; values set under a named domain stay.
void LockdownSim::remove_value(const std::string& key) { state_->domains[""].remove(key); }
void LockdownSim::prohibit(std::string key) { state_->prohibited.insert(std::move(key)); }
void LockdownSim::refuse_value(std::string key, std::string text) {
  state_->refused_values[std::move(key)] = std::move(text);
}
// Replaces what is left of an earlier script instead of adding to it.
void LockdownSim::set_pair_script(std::vector<PairAnswer> answers) {
  state_->script.assign(answers.begin(), answers.end());
}
void LockdownSim::set_tls_max_version(TlsVersion version) { state_->max_version = version; }
void LockdownSim::present_foreign_certificate(bool on) { state_->foreign_certificate = on; }
void LockdownSim::add_service(std::string name, SimService service) {
  state_->services[std::move(name)] = std::move(service);
}
// One fault is kept per request name; setting one of kind none brings back the normal answer.
void LockdownSim::set_fault(const std::string& request, LockdownFault fault) {
  state_->faults[request] = std::move(fault);
}
void LockdownSim::set_reply(const std::string& request, plist::Dictionary reply) {
  state_->replies[request] = std::move(reply);
}

// Trusts the host directly, without the record check or the script that Pair goes through, so
// StartSession with this host_id works at once.
plist::Data LockdownSim::make_trusted_record(const std::string& host_id, const std::string& system_buid, bool legacy) {
  const SimKey host_key = shared_host_key();
  // The usual record uses one key for both root and host; the legacy form gets a newly generated
  // root key.
  const SimKey root_key = legacy ? generate_rsa_key() : host_key;
  const SimCertificates certificates = legacy ? make_legacy_certificates(root_key, host_key, state_->key)
                                              : make_host_certificates(host_key, state_->key);
  state_->trusted[host_id] = Trusted{.host_der = certificates.host_der, .device_der = certificates.device_der};
  const std::string key = private_key_pem(host_key);
  plist::Dictionary record;
  record.set("DeviceCertificate", plist::Value(bytes(certificates.device_pem)));
  record.set("HostPrivateKey", plist::Value(bytes(key)));
  record.set("HostCertificate", plist::Value(bytes(certificates.host_pem)));
  record.set("RootPrivateKey", plist::Value(bytes(private_key_pem(root_key))));
  record.set("RootCertificate", plist::Value(bytes(certificates.root_pem)));
  record.set("SystemBUID", plist::Value(system_buid));
  record.set("HostID", plist::Value(host_id));
  record.set("EscrowBag", plist::Value(bytes("escrow bag for " + host_id)));
  // The fixed address stands in only when a test has removed the phone's own.
  const plist::Value* wifi = state_->domains[""].find("WiFiAddress");
  record.set("WiFiMACAddress", wifi ? *wifi : plist::Value("aa:bb:cc:dd:ee:ff"));
  record.set("UDID", plist::Value(state_->udid));
  return bytes(plist::write_xml(plist::Value(std::move(record))));
}

void LockdownSim::set_log(std::function<void(const std::string&)> log) { state_->log = std::move(log); }

bool LockdownSim::trusts(const std::string& host_id) const { return state_->trusted.contains(host_id); }

// Passes true for in_session, so all values are open, though prohibited and refused keys still
// fail. Faults, canned replies and the log play no part here, but the request is added to
// requests().
plist::Dictionary LockdownSim::remote_reply(const plist::Dictionary& request) {
  state_->requests.push_back(request);
  const std::string* name = request.find_string("Request");
  if (name && *name == "GetValue") return get_value(*state_, request, true).reply;
  return error_reply(name ? *name : std::string(), "UnsupportedRequest");
}

// Points into the phone's own values, so do not hold on to it across changes to them. The clock is
// not refreshed here: "TimeIntervalSince1970" reads 0.0 until the first GetValue, unless a test
// has set it.
const plist::Value* LockdownSim::value(const std::string& key) const {
  const auto values = state_->domains.find("");
  return values == state_->domains.end() ? nullptr : values->second.find(key);
}

// Gives a copy, so changing it does not alter the service the phone starts.
std::optional<SimService> LockdownSim::service(const std::string& name) const {
  const auto found = state_->services.find(name);
  if (found == state_->services.end()) return std::nullopt;
  return found->second;
}
std::string LockdownSim::device_public_key() const { return public_key_pem(state_->key); }
const std::vector<plist::Dictionary>& LockdownSim::requests() const { return state_->requests; }
const std::string& LockdownSim::last_pair_refusal() const { return state_->pair_refusal; }
const std::string& LockdownSim::last_tls_version() const { return state_->tls_version; }
const std::string& LockdownSim::last_tls_failure() const { return state_->tls_failure; }
std::size_t LockdownSim::service_connections() const { return state_->service_connections; }

}  // namespace phone_sim
