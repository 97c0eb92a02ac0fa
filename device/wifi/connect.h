#pragma once
// Connecting to a phone set up for Wi-Fi: its addresses from the address
// table, the addresses saved by its last connection, or a browse, the staggered TCP race, pair-verify, the tunnel
// request, the tunnel and its TCP stack, the service list, and two checks
// that the phone behind the tunnel is the recorded one. Every exchange is a
// named step bounded by the context's connect limit; the phases' durations
// are kept for diagnostics.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/clock.h"
#include "core/session.h"
#include "device/error.h"
#include "device/wifi/context.h"
#include "device/wifi/discovery.h"
#include "device/wifi/record.h"
#include "device/wifi/tcp_race.h"
#include "device/wifi/wifi_session.h"

namespace device::wifi {

// A table entry is reused while its age in whole seconds is at most this.
inline constexpr std::chrono::seconds address_table_reuse{299};
// The browse when the table has nothing usable; fixed, not a step limit.
inline constexpr std::chrono::seconds connect_discovery_limit{5};

using PhaseList = std::vector<std::pair<std::string, core::Duration>>;

struct PhaseClock {
  core::Instant mark;
};

// Appends (name, time since the mark) and sets the mark to now.
void record_phase(PhaseList& phases, std::string name, PhaseClock& phase_clock, const core::Clock& clock);

// Under the table's lock: removes `address` from the udid's entry, and the
// entry once it holds none.
void forget_connection(SharedAddressTable& table, std::string_view udid, const boost::asio::ip::tcp::endpoint& address);

// The record's host UUID ("8-4-4-4-12" hex digits); none when damaged.
std::optional<std::array<std::uint8_t, 16>> parse_host_uuid(std::string_view text);

// What a connection uses from outside, so tests can run it on a virtual
// clock against simulated peers.
struct WifiConnectEnv {
  core::Clock* clock = &core::system_clock();
  TcpDial dial = system_tcp_dial();
};

// The caller keeps `phases` (and `answered`, where the address that carried
// the connection is put on success) alive until completion.
boost::asio::awaitable<DeviceResult<std::unique_ptr<WifiSession>>> connect_over_wifi(
    std::vector<boost::asio::ip::tcp::endpoint> addresses, WifiContext context, WifiPairing pairing,
    PhaseList& phases, WifiConnectEnv env, boost::asio::ip::tcp::endpoint* answered = nullptr);

// The part of a connection once the tunnel's stack runs: the service list
// from the RSD port, a check that its UniqueDeviceID (when it has one as
// text) is the record's, and the session with a lockdown connection whose
// UniqueDeviceID must be the record's. On failure the stack is stopped.
boost::asio::awaitable<DeviceResult<std::unique_ptr<WifiSession>>> open_checked_session(
    WifiTunnelStackPtr stack, std::uint16_t rsd_port, const WifiPairing& pairing, Timeouts timeouts,
    core::Clock& clock, PhaseList& phases, PhaseClock& phase_clock);

struct WifiConnectOutcome {
  DeviceResult<std::unique_ptr<WifiSession>> result;
  PhaseList phases;
};

// Tries the address table's young entry for the phone, else the addresses
// saved by its last connection (saved_addresses.h), else a browse; a stale
// address (no answer, another device) leads to one browse. A connection
// saves its addresses, the one that answered first.
boost::asio::awaitable<WifiConnectOutcome> discover_and_connect(WifiContext context, Bonjour bonjour,
                                                                std::string udid, WifiConnectEnv env);

// discover_and_connect without the phases.
boost::asio::awaitable<DeviceResult<std::unique_ptr<core::Session>>> open_wifi_session(WifiContext context,
                                                                                       Bonjour bonjour,
                                                                                       std::string udid,
                                                                                       WifiConnectEnv env = {});

}  // namespace device::wifi
