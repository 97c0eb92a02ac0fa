#pragma once
// The Wi-Fi probe's way to a recorded phone through the real tunnel: every
// connection is discover_and_connect with the phases it timed, every session
// the Wi-Fi session with the service table and properties its connection
// read. Only reads are offered: nothing here can write to the phone.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "device/probe/wifi_probe.h"
#include "device/wifi/connect.h"
#include "device/wifi/context.h"
#include "device/wifi/discovery.h"
#include "device/wifi/wifi_session.h"

namespace device::probe {

// Opens one tunnel to the recorded phone.
using WifiConnectCall = std::function<boost::asio::awaitable<wifi::WifiConnectOutcome>(std::string udid)>;

// discover_and_connect on the context, the browse and the environment given.
// The shared address table of `context` carries what one connection learnt
// to the next.
WifiConnectCall tunnel_connect_call(wifi::WifiContext context, wifi::Bonjour bonjour,
                                    wifi::WifiConnectEnv env);

// The probe's view of an open Wi-Fi session; dropping it closes the tunnel.
std::unique_ptr<WifiProbeSession> probe_session_over(std::unique_ptr<wifi::WifiSession> session);

// The link over `connect`: a new tunnel without its phases is a connection
// whose phases are dropped, as open_wifi_session does.
std::shared_ptr<WifiProbeLink> tunnel_probe_link(WifiConnectCall connect);

// The phases in whole milliseconds, in the order recorded.
std::vector<WifiPhase> phases_in_ms(const wifi::PhaseList& phases);

}  // namespace device::probe
