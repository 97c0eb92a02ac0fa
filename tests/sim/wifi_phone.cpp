/*
 * Puts together a phone reachable over Wi-Fi: a tunnel interface, the services behind it, a
 * pairing listener and, if wanted, an advert for that listener. A host connects to the pairing
 * port, and its session may ask for a tunnel, which opens a further listener keyed with the secret
 * from pairing. The coroutines share the State, so it can outlive the simulator; `stopped` tells
 * them to take on nothing new.
 */
#include "tests/sim/wifi_phone.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tests/sim/pair_setup_sim.h"
#include "tests/sim/wifi_phone_advert.h"
#include "tests/sim/wifi_phone_services.h"
#include "tests/sim/wifi_phone_tun.h"

namespace phone_sim {

namespace asio = boost::asio;
using asio::ip::tcp;

struct WifiPhoneSim::State {
  asio::any_io_executor executor;
  WifiPhoneSetup setup;
  std::shared_ptr<PhoneTun> tun;
  std::unique_ptr<PhoneServices> services;
  std::shared_ptr<tcp::acceptor> pairing;
  std::unique_ptr<WifiAdvert> advert;
  bool stopped = false;
  // Counted over all pairing connections, starting at 1, to match the numbers in refused_tunnels.
  unsigned tunnel_requests = 0;

  void note(const std::string& line) const {
    if (setup.log) setup.log(line);
  }
};

namespace {

using State = WifiPhoneSim::State;

void report(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "sim-phone wifi: %s\n", ex.what());
  }
}

asio::awaitable<void> serve_pairing(std::shared_ptr<State> state, tcp::socket tcp_socket) {
  SimSocket socket(std::move(tcp_socket));
  auto stream = plain_stream(socket);
  RemotePairingScript script;
  // The callback holds the state weakly, so a kept copy of it cannot keep the phone alive; once
  // the phone is gone or stopped it yields no port.
  std::weak_ptr<State> weak = state;
  script.create_listener = [weak](Bytes key) -> std::optional<std::uint16_t> {
    auto s = weak.lock();
    if (!s || s->stopped) return std::nullopt;
    // Refused requests are counted as well: with refused_tunnels {1}, the first request fails and
    // the host's second attempt gets a listener.
    const unsigned request = ++s->tunnel_requests;
    if (std::find(s->setup.refused_tunnels.begin(), s->setup.refused_tunnels.end(), request) !=
        s->setup.refused_tunnels.end()) {
      s->note("tunnel request " + std::to_string(request) + " refused");
      return std::nullopt;
    }
    TunnelEnd end{.psk = std::move(key),
                  .rsd_port = s->services->rsd_port(),
                  .tun = s->tun,
                  .hooks = s->setup.hooks,
                  .log = s->setup.log};
    return open_tunnel_listener(s->executor, std::move(end));
  };
  // The problem list belongs to the shared phone and keeps growing, so only entries added since
  // this connection began are logged.
  const std::size_t problems = state->setup.pairing->problems.size();
  co_await serve_remote_pairing(*stream, state->setup.pairing, std::move(script));
  for (std::size_t i = problems; i < state->setup.pairing->problems.size(); ++i)
    state->note("pairing problem: " + state->setup.pairing->problems[i]);
}

asio::awaitable<void> accept_pairing(std::shared_ptr<State> state) {
  for (;;) {
    auto [ec, socket] = co_await state->pairing->async_accept(asio::as_tuple(asio::use_awaitable));
    // An accept may already have completed when the destructor closes the listener, hence the flag
    // is checked as well as the error.
    if (ec || state->stopped) co_return;
    state->note("pairing connection");
    asio::co_spawn(state->executor, serve_pairing(state, std::move(socket)), report);
  }
}

}  // namespace

WifiPhoneSim::WifiPhoneSim(asio::any_io_executor executor, WifiPhoneSetup setup) : state_(std::make_shared<State>()) {
  if (setup.index < 1 || setup.index > 255) throw std::runtime_error("a Wi-Fi phone's index is 1 to 255");
  state_->executor = executor;
  state_->setup = std::move(setup);
  const unsigned index = state_->setup.index;
  // The decimal digits are used as a hexadecimal group: index 12 gives fd00:12::1. The range check
  // keeps it to three digits, so it always fits a group and each index has its own network.
  const auto phone_address = asio::ip::make_address_v6("fd00:" + std::to_string(index) + "::1");
  state_->tun = std::make_shared<PhoneTun>(executor, "plwifi" + std::to_string(index), phone_address);
  state_->services = std::make_unique<PhoneServices>(
      executor, PhoneServicesSetup{.udid = state_->setup.udid,
                                   .lockdown = state_->setup.lockdown,
                                   .address = phone_address,
                                   .log = state_->setup.log,
                                   .left_out = state_->setup.left_out,
                                   .late_service_list = state_->setup.late_service_list});
  // Every address, IPv4 as well: the host tries what the advert resolved to.
  state_->pairing = std::make_shared<tcp::acceptor>(executor);
  state_->pairing->open(tcp::v6());
  // Must come after open and before bind, as the system fixes this choice at bind. Switched off,
  // it lets the one IPv6 socket take IPv4 connections too.
  state_->pairing->set_option(asio::ip::v6_only(false));
  state_->pairing->set_option(tcp::acceptor::reuse_address(true));
  state_->pairing->bind(tcp::endpoint(tcp::v6(), 0));
  state_->pairing->listen();
  asio::co_spawn(executor, accept_pairing(state_), report);

  // Without an advert the phone still accepts pairing; a test gets the port from pairing_port().
  if (!state_->setup.advertise) return;
  const std::string& identifier = state_->setup.pairing->identifier;
  // The phone's own key is used when it has one, otherwise the simulator's common one; the authTag
  // is computed from it and the advertised identifier.
  const Bytes& alt_irk = state_->setup.pairing->alt_irk.empty() ? sim_phone_alt_irk() : state_->setup.pairing->alt_irk;
  // Needs the listener bound above, since pairing_port() reads the system's chosen port from it.
  state_->advert = std::make_unique<WifiAdvert>(
      executor, identifier, pairing_port(),
      std::vector<std::string>{"identifier=" + identifier, "authTag=" + sim_auth_tag(alt_irk, identifier)});
}

WifiPhoneSim::~WifiPhoneSim() {
  // Set first, so coroutines that resume later see it. The advert then goes before the port it
  // names is closed, and closing ends the accept loop.
  state_->stopped = true;
  state_->advert.reset();
  boost::system::error_code ignored;
  state_->pairing->close(ignored);
}

std::uint16_t WifiPhoneSim::pairing_port() const { return state_->pairing->local_endpoint().port(); }

}  // namespace phone_sim
