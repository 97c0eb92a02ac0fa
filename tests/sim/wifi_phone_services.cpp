/*
 * Listens on one kernel-chosen port per service plus one for the directory that tells a host those
 * ports. A connection to a service goes from accept_loop to serve_checked_in, which runs the
 * check-in and then hands the stream to the service's Serve function; these answer from the shared
 * LockdownSim. The directory instead copies the port map into a script for RsdSim on each
 * connection. The coroutines share State through a shared_ptr, so it outlives the PhoneServices
 * object while any of them still runs. The map is filled before the directory starts accepting.
 */
#include "tests/sim/wifi_phone_services.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "plist/codec.h"
#include "tests/sim/rsd_sim.h"

namespace phone_sim {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::as_tuple;
using asio::use_awaitable;

namespace {

constexpr const char* lockdown_name = "com.apple.mobile.lockdown.remote.trusted";
constexpr const char* springboard_shim = "com.apple.springboardservices.shim.remote";
constexpr const char* proxy_shim = "com.apple.mobile.installation_proxy.shim.remote";

// Completion handler for the spawned coroutines. A null pointer means a normal end; an exception
// ends only its own coroutine and is printed here, so one failed connection does not stop the
// others.
void report(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "sim-phone services: %s\n", ex.what());
  }
}

// Passes a service's stream through, naming each request frame it reads:
// the services read a 4-byte length, then exactly that body.
class RequestLog final : public SimStream {
public:
  RequestLog(SimStream& inner, std::function<void(const std::string&)> log) : inner_(inner), log_(std::move(log)) {}

  // Tells length from body by the order of reads: a 4-byte read sets `body_next_`, and the read
  // after it is parsed as the request. For a 300-byte request the handler reads 4, then 300, and
  // the second read is logged. The flag is tested before the size, so a body that happens to be 4
  // bytes long is still taken as a body. A body that is no dictionary or has no command is logged
  // as "(no command)" and passed on unchanged.
  asio::awaitable<boost::system::error_code> read_exact(std::span<std::uint8_t> buffer) override {
    const auto ec = co_await inner_.read_exact(buffer);
    if (ec) co_return ec;
    if (body_next_) {
      body_next_ = false;
      const auto parsed = plist::parse_plist(buffer);
      const plist::Dictionary* request = parsed ? parsed->as_dict() : nullptr;
      const std::string* command = request ? request->find_string("command") : nullptr;
      if (log_) log_("springboard " + (command ? *command : std::string("(no command)")));
    } else if (buffer.size() == 4) {
      body_next_ = true;
    }
    co_return ec;
  }
  asio::awaitable<boost::system::error_code> write_all(std::span<const std::uint8_t> bytes) override {
    co_return co_await inner_.write_all(bytes);
  }
  asio::awaitable<void> shutdown() override { co_await inner_.shutdown(); }

private:
  SimStream& inner_;
  std::function<void(const std::string&)> log_;
  bool body_next_ = false;
};

}  // namespace

struct PhoneServices::State {
  asio::any_io_executor executor;
  PhoneServicesSetup setup;
  std::map<std::string, std::uint16_t> ports;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  bool stopped = false;

  void note(const std::string& line) const {
    if (setup.log) setup.log(line);
  }
};

namespace {

using State = PhoneServices::State;
using Serve = asio::awaitable<void> (*)(std::shared_ptr<State>, SimStream&);

// RSDCheckin: the host's request, then the two answers a phone gives.
asio::awaitable<bool> check_in(SimStream& stream) {
  // Anything but an RSDCheckin request gives false, and the caller then closes without an answer.
  // The second answer is written only if the first one went out.
  auto request = co_await read_message(stream);
  const std::string* name = request ? request->find_string("Request") : nullptr;
  if (!name || *name != "RSDCheckin") co_return false;
  plist::Dictionary first;
  first.set("Request", plist::Value("RSDCheckin"));
  plist::Dictionary second;
  second.set("Request", plist::Value("StartService"));
  co_return co_await write_message(stream, first) && co_await write_message(stream, second);
}

// One reply per request, in order, until a read yields no message or a write fails. The request is
// noted before it is answered, so the log also shows one whose reply could not be sent.
asio::awaitable<void> serve_lockdown(std::shared_ptr<State> state, SimStream& stream) {
  while (auto request = co_await read_message(stream)) {
    const std::string* name = request->find_string("Request");
    state->note("lockdown " + (name ? *name : std::string("(no request)")));
    if (!co_await write_message(stream, state->setup.lockdown->remote_reply(*request))) co_return;
  }
}

// The USB service's own handler, on the tunnel's plain connection.
asio::awaitable<void> serve_usb_twin(std::shared_ptr<State> state, SimStream& stream, const char* usb_name,
                                     bool log_requests) {
  // The local `service` stays in this coroutine's frame, which keeps the handler object alive
  // while the coroutine it returned is running. The same holds for `logged` below, which only
  // refers to `stream`. A service that lockdown does not know ends the connection without a word.
  std::optional<SimService> service = state->setup.lockdown->service(usb_name);
  if (!service || !service->handler) co_return;
  if (!log_requests) {
    co_await service->handler(stream);
    co_return;
  }
  RequestLog logged(stream, [state](const std::string& line) { state->note(line); });
  co_await service->handler(logged);
}

asio::awaitable<void> serve_springboard(std::shared_ptr<State> state, SimStream& stream) {
  co_await serve_usb_twin(state, stream, "com.apple.springboardservices", true);
}

asio::awaitable<void> serve_proxy(std::shared_ptr<State> state, SimStream& stream) {
  co_await serve_usb_twin(state, stream, "com.apple.mobile.installation_proxy", false);
}

// Owns the connection to its end: `stream` works on `socket`, so both stay in this frame until the
// service returns. The socket is closed whether the check-in failed or the service finished, and
// errors from closing are ignored because the host may have gone first.
asio::awaitable<void> serve_checked_in(std::shared_ptr<State> state, tcp::socket tcp_socket, Serve serve) {
  SimSocket socket(std::move(tcp_socket));
  auto stream = plain_stream(socket);
  if (co_await check_in(*stream)) co_await serve(state, *stream);
  boost::system::error_code ignored;
  socket.shutdown(SimSocket::shutdown_both, ignored);
  socket.close(ignored);
}

asio::awaitable<void> accept_loop(std::shared_ptr<State> state, std::shared_ptr<tcp::acceptor> acceptor, Serve serve) {
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(as_tuple(use_awaitable));
    // Closing the acceptor ends the wait with an error. `stopped` covers an accept that had
    // already succeeded when the destructor ran.
    if (ec || state->stopped) co_return;
    socket.set_option(tcp::no_delay(true), ec);
    // Each connection gets a coroutine of its own, so a host may hold several open at once and a
    // slow one does not delay the next accept.
    asio::co_spawn(state->executor, serve_checked_in(state, std::move(socket), serve), report);
  }
}

asio::awaitable<void> accept_directory(std::shared_ptr<State> state, std::shared_ptr<tcp::acceptor> acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(as_tuple(use_awaitable));
    if (ec || state->stopped) co_return;
    socket.set_option(tcp::no_delay(true), ec);
    state->note("service directory");
    RsdScript script;
    script.services = state->ports;
    script.udid = state->setup.udid;
    // One product type per phone: the directory names the one lockdown
    // reports.
    if (const plist::Value* type = state->setup.lockdown->value("ProductType"); type && type->as_string()) {
      script.product_type = *type->as_string();
    }
    if (state->setup.late_service_list) script.service_list_at = ServiceListAt::after_handshake;
    // The host's UUID is whatever its record holds; the responder's checks
    // of it do not matter here.
    RsdSim directory(state->executor, std::move(script), {});
    directory.serve_connection(std::move(socket));
  }
}

// Port 0 lets the kernel choose. This constructor opens, binds and listens at once, so the caller
// can read the real port straight away and a host can connect before the first accept is waiting.
std::shared_ptr<tcp::acceptor> bind_on(const State& state) {
  return std::make_shared<tcp::acceptor>(state.executor, tcp::endpoint(state.setup.address, 0));
}

}  // namespace

PhoneServices::PhoneServices(asio::any_io_executor executor, PhoneServicesSetup setup)
    : state_(std::make_shared<State>()) {
  state_->executor = executor;
  state_->setup = std::move(setup);
  const std::pair<const char*, Serve> services[] = {
      {lockdown_name, serve_lockdown},
      {springboard_shim, serve_springboard},
      {proxy_shim, serve_proxy},
  };
  const std::vector<std::string>& left_out = state_->setup.left_out;
  for (const auto& [name, serve] : services) {
    // Skipped before anything is bound, so the name never reaches `ports` and the directory cannot
    // list it.
    if (std::find(left_out.begin(), left_out.end(), name) != left_out.end()) continue;
    auto acceptor = bind_on(*state_);
    state_->ports[name] = acceptor->local_endpoint().port();
    state_->acceptors.push_back(acceptor);
    asio::co_spawn(executor, accept_loop(state_, acceptor, serve), report);
  }
  auto directory = bind_on(*state_);
  rsd_port_ = directory->local_endpoint().port();
  state_->acceptors.push_back(directory);
  asio::co_spawn(executor, accept_directory(state_, directory), report);
}

// Stops new connections only. Those already accepted run on with their own hold on State until the
// host or the service ends them, and they still use the LockdownSim.
PhoneServices::~PhoneServices() {
  state_->stopped = true;
  for (auto& acceptor : state_->acceptors) {
    boost::system::error_code ignored;
    acceptor->close(ignored);
  }
}

}  // namespace phone_sim
