#pragma once
// The phone's services behind the tunnel on loopback TCP, one listener per
// service, each checking in with RSDCheckin first; and a tunnel stack that
// reaches them and records whether it was shut down.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "device-protocol/socket_stream.h"
#include "device/wifi/tunnel_ip/tunnel_stack.h"
#include "plist/value.h"
#include "tests/sim/sim_stream.h"

namespace wifi_session_test {

namespace asio = boost::asio;

// A port inside the tunnel is the loopback port itself, or with `ports` the
// loopback port it maps to (any other is refused, as a phone refuses a port
// no service listens on).
class LoopbackTunnelStack final : public device::wifi::WifiTunnelStack {
public:
  explicit LoopbackTunnelStack(asio::any_io_executor executor,
                               std::optional<std::map<std::uint16_t, std::uint16_t>> ports = std::nullopt)
      : executor_(std::move(executor)), ports_(std::move(ports)) {}
  asio::awaitable<std::expected<tethrix::ByteStreamPtr, boost::system::error_code>> connect_tcp(
      std::uint16_t port) override {
    if (stopped_) co_return std::unexpected(make_error_code(asio::error::connection_aborted));
    if (ports_) {
      const auto it = ports_->find(port);
      if (it == ports_->end()) co_return std::unexpected(make_error_code(asio::error::connection_refused));
      port = it->second;
    }
    asio::ip::tcp::socket socket(executor_);
    const asio::ip::tcp::endpoint peer(asio::ip::make_address("127.0.0.1"), port);
    auto [ec] = co_await socket.async_connect(peer, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(ec);
    co_return tethrix::make_socket_stream(std::move(socket));
  }
  void shutdown() override { stopped_ = true; }
  bool running() const override { return !stopped_; }

private:
  asio::any_io_executor executor_;
  std::optional<std::map<std::uint16_t, std::uint16_t>> ports_;
  bool stopped_ = false;
};

// What a service answers to one request after the check-in: a reply, or
// nothing (the connection is reset instead).
using Answer = std::function<std::optional<plist::Dictionary>(const plist::Dictionary& request)>;

struct ServiceLog {
  std::vector<plist::Dictionary> checkins;
  std::vector<plist::Dictionary> requests;
  int connections = 0;
};

class TunnelServices {
public:
  explicit TunnelServices(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // Serves `name`; `first_reply` is the check-in's first answer's Request.
  std::uint16_t add(const std::string& name, Answer answer, std::string first_reply = "RSDCheckin") {
    auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(
        executor_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::uint16_t port = acceptor->local_endpoint().port();
    table_[name] = port;
    auto log = std::make_shared<ServiceLog>();
    logs_[name] = log;
    asio::co_spawn(executor_, accept_loop(acceptor, std::move(answer), std::move(first_reply), log), asio::detached);
    acceptors_.push_back(acceptor);
    return port;
  }

  std::map<std::string, std::uint16_t, std::less<>> table() const { return table_; }
  const ServiceLog& log(const std::string& name) const { return *logs_.at(name); }

  ~TunnelServices() {
    for (auto& acceptor : acceptors_) acceptor->close();
  }

private:
  static asio::awaitable<void> accept_loop(std::shared_ptr<asio::ip::tcp::acceptor> acceptor, Answer answer,
                                           std::string first_reply, std::shared_ptr<ServiceLog> log) {
    for (;;) {
      auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      ++log->connections;
      auto served = serve(phone_sim::SimSocket(std::move(socket)), answer, first_reply, log);
      asio::co_spawn(acceptor->get_executor(), std::move(served), asio::detached);
    }
  }

  static asio::awaitable<void> serve(phone_sim::SimSocket socket, Answer answer, std::string first_reply,
                                     std::shared_ptr<ServiceLog> log) {
    auto stream = phone_sim::plain_stream(socket);
    auto checkin = co_await phone_sim::read_message(*stream);
    if (!checkin) co_return;
    log->checkins.push_back(*checkin);
    plist::Dictionary first;
    first.set("Request", plist::Value(first_reply));
    plist::Dictionary second;
    second.set("Request", plist::Value("StartService"));
    if (!co_await phone_sim::write_message(*stream, first) || !co_await phone_sim::write_message(*stream, second)) {
      co_return;
    }
    for (;;) {
      auto request = co_await phone_sim::read_message(*stream);
      if (!request) co_return;
      log->requests.push_back(*request);
      auto reply = answer(*request);
      if (!reply) {
        // A lost tunnel: the connection resets under the reader.
        boost::system::error_code ignored;
        socket.set_option(asio::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
        co_return;
      }
      if (!co_await phone_sim::write_message(*stream, *reply)) co_return;
    }
  }

  asio::any_io_executor executor_;
  std::map<std::string, std::uint16_t, std::less<>> table_;
  std::map<std::string, std::shared_ptr<ServiceLog>> logs_;
  std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> acceptors_;
};

}  // namespace wifi_session_test
