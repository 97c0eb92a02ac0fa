/*
 * Takes a phone's udid to a running session over Wi-Fi. The outer coroutine picks the addresses,
 * from memory, from the saved file or from a browse, and hands them to the connecting one, which
 * races them, proves the phone's identity, asks for a tunnel and starts a TCP stack on it. The
 * last stage reads the service list through that stack and compares the udid before the session is
 * handed out. The pairing client and the keys from the identity check must come before the tunnel
 * request, which uses both.
 */
#include "device/wifi/connect.h"

#include <algorithm>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "device-protocol/xpc/remote_xpc.h"
#include "device/timed_step.h"
#include "device/value_debug.h"
#include "device/wifi/pair_verify.h"
#include "device/wifi/saved_addresses.h"
#include "device/wifi/tls_psk/tunnel.h"
#include "device/wifi/tunnel_request.h"
#include "device/wifi/xpc_error.h"

namespace device::wifi {

namespace asio = boost::asio;
using Endpoint = asio::ip::tcp::endpoint;

// Moving the mark leaves no gap between phases: with the mark at 10 s and now at 12 s, 2 s are
// recorded and the next phase counts from 12 s.
void record_phase(PhaseList& phases, std::string name, PhaseClock& phase_clock, const core::Clock& clock) {
  const core::Instant now = clock.now();
  phases.emplace_back(std::move(name), core::elapsed(phase_clock.mark, now));
  phase_clock.mark = now;
}

// An unknown udid or address changes nothing. An entry left without addresses is dropped, so an
// entry trimmed here is not kept empty.
void forget_connection(SharedAddressTable& table, std::string_view udid, const Endpoint& address) {
  table.with_lock([&](AddressTable& t) {
    auto entry = t.entries.find(udid);
    if (entry == t.entries.end()) return;
    std::erase(entry->second.addresses, address);
    if (entry->second.addresses.empty()) t.entries.erase(entry);
  });
}

// The 36 characters are 32 digits and 4 dashes. Each group has an even number of digits, so a pair
// read at i and i + 1 neither straddles a dash position nor runs past the end. A dash where a
// digit belongs fails in nibble; "1f" gives 1 * 16 + 15 = 31.
std::optional<std::array<std::uint8_t, 16>> parse_host_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> uuid{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int high = nibble(text[i]);
    const int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    uuid[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  return uuid;
}

namespace {

// The stack handle is taken by value, so the coroutine frame keeps the stack alive while the
// handshake is pending.
asio::awaitable<DeviceResult<tethrix::RsdHandshake>> read_service_list(WifiTunnelStackPtr stack, std::uint16_t port,
                                                                       std::array<std::uint8_t, 16> host_uuid) {
  auto handshake = co_await tethrix::rsd_handshake(*stack, port, host_uuid);
  if (!handshake) co_return std::unexpected(map_xpc_error(std::move(handshake).error()));
  co_return std::move(*handshake);
}

asio::awaitable<DeviceResult<Tunnel>> open_tunnel_step(Endpoint address, tethrix::SecretBytes secret) {
  co_return co_await open_tunnel(address, std::move(secret));
}

}  // namespace

asio::awaitable<DeviceResult<std::unique_ptr<WifiSession>>> connect_over_wifi(std::vector<Endpoint> addresses,
                                                                              WifiContext context, WifiPairing pairing,
                                                                              PhaseList& phases, WifiConnectEnv env,
                                                                              Endpoint* answered) {
  core::Clock& clock = *env.clock;
  const core::Duration limit = context.timeouts.connect;
  PhaseClock phase_clock{clock.now()};
  // Limits when a new attempt may start, not when the last one ends: with a limit of 10 s, a wrong
  // identity found at 19 s leads to another race, one found at 20 s is returned as the error.
  const core::Instant retry_deadline = clock.now() + 2 * limit;

  std::unique_ptr<tethrix::RemotePairingClient> client;
  std::optional<SessionKeys> keys;
  Endpoint answering;
  // Each further turn has at least one address fewer, so the loop ends even if the clock stands
  // still. After a failed identity check no phase is recorded, so the time it took counts towards
  // the next "tcp" entry, and the list then holds more than one of those.
  for (;;) {
    CO_TRY(RaceWinner winner, co_await race_addresses(clock, addresses, limit, env.dial));
    record_phase(phases, "tcp", phase_clock, clock);
    client = pairing_client(std::move(winner.stream), context.host_label);
    answering = winner.address;
    std::string step = "checking the phone's identity";
    auto verified = co_await timed_step(clock, std::move(step), limit, check_phone_identity(*client, pairing));
    if (verified) {
      keys.emplace(std::move(*verified));
      break;
    }
    // Only a wrong identity is worth another address; a timeout or any other kind of error ends
    // the attempt here.
    if (verified.error().kind() != DeviceError::Kind::wifi_identity) co_return std::unexpected(verified.error());
    // Another device took this address, or the phone moved: forget it and
    // race the rest while the retry deadline allows.
    std::erase(addresses, answering);
    if (context.address_table) forget_connection(*context.address_table, pairing.udid, answering);
    if (addresses.empty() || clock.now() >= retry_deadline) co_return std::unexpected(verified.error());
  }
  record_phase(phases, "pair-verify", phase_clock, clock);

  std::string asking = "asking for a tunnel";
  // Goes over the connection that passed the identity check, with the keys that check produced.
  // The reply is the port on which the phone listens for the tunnel.
  CO_TRY(std::uint16_t listener, co_await timed_step(clock, std::move(asking), limit, request_tunnel(*client, *keys)));
  // Same host as the one that answered, new port: the other raced addresses have not been checked
  // and must not be used here.
  Endpoint tunnel_address(answering.address(), listener);
  std::string opening = "opening the tunnel";
  CO_TRY(Tunnel tunnel, co_await timed_step(clock, std::move(opening), limit,
                                            open_tunnel_step(tunnel_address, keys->shared_secret)));
  record_phase(phases, "tunnel", phase_clock, clock);
  // Read now because the tunnel is moved into the stack on the next line.
  const std::uint16_t rsd_port = tunnel.rsd_port;
  auto started = start_tunnel_stack(co_await asio::this_coro::executor, std::move(tunnel));
  if (!started) co_return std::unexpected(started.error());
  auto session = co_await open_checked_session(std::move(*started), rsd_port, pairing, context.timeouts, clock,
                                               phases, phase_clock);
  // Written on success only, so after a failure the caller's endpoint keeps its old value.
  if (session && answered) *answered = answering;
  co_return session;
}

asio::awaitable<DeviceResult<std::unique_ptr<WifiSession>>> open_checked_session(
    WifiTunnelStackPtr stack, std::uint16_t rsd_port, const WifiPairing& pairing, Timeouts timeouts,
    core::Clock& clock, PhaseList& phases, PhaseClock& phase_clock) {
  // Whatever fails from here on, the stack goes with it, however many
  // handles to it are left.
  struct StopUnlessKept {
    // A handle of its own, because the session gets one too. The destructor runs on every early
    // co_return and also when the suspended coroutine is destroyed.
    WifiTunnelStackPtr stack;
    bool kept = false;
    ~StopUnlessKept() {
      if (!kept) stack->shutdown();
    }
  } stop{stack};

  // Parsed before the first exchange, so a damaged record fails without waiting for the phone.
  const auto host_uuid = parse_host_uuid(pairing.rsd_host_uuid);
  if (!host_uuid) co_return std::unexpected(DeviceError::io("the Wi-Fi record's host UUID is damaged"));
  std::string listing = "reading the service list";
  CO_TRY(tethrix::RsdHandshake directory, co_await timed_step(clock, std::move(listing), timeouts.connect,
                                                              read_service_list(stack, rsd_port, *host_uuid)));
  record_phase(phases, "rsd", phase_clock, clock);
  // A list without this property, or with one that is not text, passes here; the lockdown check
  // further down accepts no missing value.
  if (const std::string* reported = directory.properties.find_string("UniqueDeviceID");
      reported != nullptr && *reported != pairing.udid) {
    co_return std::unexpected(
        DeviceError::protocol(fmt::format("expected device {}, the tunnel reached {}", pairing.udid, *reported)));
  }

  WifiSessionParts parts{.udid = pairing.udid,
                         .transport = core::Transport::network,
                         .tcp_stack = stack,
                         .services = std::move(directory.services),
                         .properties = std::move(directory.properties),
                         .timeouts = timeouts};
  auto session = std::make_unique<WifiSession>(std::move(parts), clock);
  std::optional<std::string> key("UniqueDeviceID");
  // Goes through the new session itself, so a session that is returned has already completed one
  // lockdown read.
  CO_TRY(plist::Value value, co_await session->read_lockdown_value_over_tunnel(std::move(key), std::nullopt));
  const std::string* text = value.as_string();
  // A value of another type counts as a mismatch, and the error text shows its type, for example
  // Integer(7).
  if (text == nullptr || *text != pairing.udid) {
    co_return std::unexpected(
        DeviceError::protocol(fmt::format("expected device {}, lockdown reports {}", pairing.udid, value_debug(value))));
  }
  // Must stay after the last check: set earlier, a failed check would return without shutting the
  // stack down.
  stop.kept = true;
  co_return session;
}

asio::awaitable<WifiConnectOutcome> discover_and_connect(WifiContext context, Bonjour bonjour,
                                                         std::string udid, WifiConnectEnv env) {
  WifiConnectOutcome outcome{.result = std::unexpected(DeviceError::no_device()), .phases = {}};
  // Comes first because each route below needs the pairing; without a record no address is tried
  // and no browse starts.
  auto pairing = load_wifi_record(context, udid);
  if (!pairing) {
    outcome.result = std::unexpected(pairing.error());
    co_return outcome;
  }
  std::vector<Endpoint> cached;
  std::vector<Endpoint> tried;
  Endpoint answered;
  // Where the phone answered goes first in the file, the others after it.
  auto save = [&] {
    // With tried holding A, B, C and B answering, the file gets B, A, C. Call it only after a
    // successful connect, when both variables are set; a failed save does not fail the connection.
    std::vector<Endpoint> saved{answered};
    for (const Endpoint& address : tried)
      if (address != answered) saved.push_back(address);
    (void)save_addresses(context.folder, udid, saved);
  };
  bool from_file = false;
  if (context.address_table) {
    // The entry's age is taken from the browse's clock, while env.clock times the steps and
    // phases.
    const auto now = bonjour.calls->now();
    cached = context.address_table->with_lock([&](AddressTable& table) {
      auto entry = table.entries.find(udid);
      if (entry == table.entries.end()) return std::vector<Endpoint>{};
      // The cast cuts off fractions: an age of 299.9 s counts as 299 and is still reused, 300 s is
      // not.
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - entry->second.found_at);
      if (age > address_table_reuse) return std::vector<Endpoint>{};
      // Addresses that came from the file stay marked as such when they are served from the table,
      // so their failure leads to a browse too.
      from_file = entry->second.source == AddressSource::saved;
      return entry->second.addresses;
    });
  }
  // A new run has an empty table: the addresses of the last connection
  // stand in for it.
  if (cached.empty()) {
    cached = load_saved_addresses(context.folder, udid);
    from_file = !cached.empty();
  }
  if (!cached.empty()) {
    tried = cached;
    outcome.result = co_await connect_over_wifi(cached, context, *pairing, outcome.phases, env, &answered);
    if (outcome.result) {
      save();
      co_return outcome;
    }
    // Cached addresses go stale when the phone moves or another device
    // takes its address: unreachable and a failed identity then mean the
    // same as no answer, and a browse finds where the phone is now.
    const DeviceError& error = outcome.result.error();
    // Saved addresses may be days old: whatever answers there now, a
    // browse has the last word.
    const bool stale = from_file || error.kind() == DeviceError::Kind::no_device ||
                       error.kind() == DeviceError::Kind::wifi_identity || error == unreachable_address_error();
    // Reached with false only for addresses a browse found recently: the failure is then reported
    // as it is, without a new browse.
    if (!stale) co_return outcome;
    // The whole entry goes before the browse, so the next connection does not start with the same
    // addresses. Erasing is harmless if the identity check has already removed it.
    if (context.address_table)
      context.address_table->with_lock([&](AddressTable& table) { table.entries.erase(udid); });
    // The phases of the failed attempt are dropped, so the list describes the browse and the
    // connection after it.
    outcome.phases.clear();
  }
  PhaseClock discovery{env.clock->now()};
  auto found = co_await discover_phones(bonjour, connect_discovery_limit, context, udid);
  if (!found) {
    outcome.result = std::unexpected(found.error());
    co_return outcome;
  }
  record_phase(outcome.phases, "discovery", discovery, *env.clock);
  // The browse result is searched by udid, since it is a list and need not contain this phone.
  const auto phone = std::find_if(found->begin(), found->end(), [&](const auto& p) { return p.udid == udid; });
  if (phone == found->end()) {
    outcome.result = std::unexpected(DeviceError::no_device());
    co_return outcome;
  }
  // Replaces the cached addresses, so that a save writes what the browse found.
  tried = phone->addresses;
  // Final: whatever error comes back now is the caller's, with no second browse.
  outcome.result = co_await connect_over_wifi(phone->addresses, context, *pairing, outcome.phases, env, &answered);
  if (outcome.result) save();
  co_return outcome;
}

asio::awaitable<DeviceResult<std::unique_ptr<core::Session>>> open_wifi_session(WifiContext context,
                                                                                Bonjour bonjour,
                                                                                std::string udid,
                                                                                WifiConnectEnv env) {
  auto outcome = co_await discover_and_connect(std::move(context), std::move(bonjour), std::move(udid), env);
  if (!outcome.result) co_return std::unexpected(outcome.result.error());
  // Hands ownership over as the base type, which callers outside Wi-Fi use.
  co_return std::unique_ptr<core::Session>(std::move(*outcome.result));
}

}  // namespace device::wifi
