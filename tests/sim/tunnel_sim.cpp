/*
 * Plays the phone's end of a CDTunnel connection over TLS with a pre-shared key, on a loopback TCP
 * port. Listening starts an accept loop, which gives every accepted connection its own coroutine:
 * handshake, check of the request frame, scripted reply, then an echo of whatever arrives. The
 * coroutines share ownership of one state object holding the script and the observations, so a
 * connection can outlive the simulator object. Failures of the handshake or the request are
 * recorded there as problems rather than thrown.
 */
#include "tests/sim/tunnel_sim.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace phone_sim {

namespace asio = boost::asio;
using asio::ip::tcp;

// The counters add up over all connections, while the cipher and the request are those of the
// latest connection to get that far.
struct TunnelSim::State {
  asio::any_io_executor executor;
  TunnelSimScript script;
  TunnelSimObservation seen;
  std::unique_ptr<tcp::acceptor> acceptor;
};

namespace {

constexpr std::string_view expected_request = "{\"mtu\":16000,\"type\":\"clientHandshakeRequest\"}";

// Asio keeps its own callbacks in the context's app data; the key goes in a
// slot of its own.
int psk_slot() {
  // A static, so the index is allotted once per process; storing and reading the key must use the
  // same one.
  static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}

unsigned int psk_for_client(SSL* ssl, const char* /*identity*/, unsigned char* psk, unsigned int max_length) {
  const auto* key = static_cast<const std::vector<std::uint8_t>*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), psk_slot()));
  // Returning 0 tells OpenSSL there is no key, which fails the handshake. The client's identity
  // plays no part in the choice.
  if (!key || key->size() > max_length) return 0;
  std::copy(key->begin(), key->end(), psk);
  return static_cast<unsigned int>(key->size());
}

asio::awaitable<void> serve(std::shared_ptr<TunnelSim::State> state, tcp::socket socket) {
  ++state->seen.connections;
  asio::ssl::context context(asio::ssl::context::tls_server);
  SSL_CTX* ctx = context.native_handle();
  // Pinned to TLS 1.2 because the cipher list below has no effect on TLS 1.3 suites.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  const std::string ciphers = state->script.ciphers + ":@SECLEVEL=0";
  SSL_CTX_set_cipher_list(ctx, ciphers.c_str());
  // Only the pointer is stored; the state held by this coroutine keeps the key alive as long as
  // the context.
  SSL_CTX_set_ex_data(ctx, psk_slot(), &state->script.psk);
  SSL_CTX_set_psk_server_callback(ctx, psk_for_client);
  asio::ssl::stream<tcp::socket> tls(std::move(socket), context);
  auto [handshake_ec] = co_await tls.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
  if (handshake_ec) {
    state->seen.problems.push_back("handshake: " + handshake_ec.message());
    co_return;
  }
  state->seen.cipher = SSL_get_cipher_name(tls.native_handle());

  // Eight bytes of magic, two of big-endian length, then the body: 10 + 45 = 55 bytes here.
  std::vector<std::uint8_t> request(10 + expected_request.size());
  auto [read_ec, n] = co_await asio::async_read(tls, asio::buffer(request), asio::as_tuple(asio::use_awaitable));
  request.resize(n);
  // Kept before the check, so a short or wrong request can still be inspected.
  state->seen.request = request;
  const std::string_view got(reinterpret_cast<const char*>(request.data()), request.size());
  // The read error is tested first: a short read would make substr and the two length bytes run
  // past the data.
  if (read_ec || !got.starts_with("CDTunnel") || got.substr(10) != expected_request || request[8] != 0 ||
      request[9] != expected_request.size()) {
    state->seen.problems.push_back("the CDTunnel request is not the expected frame");
    co_return;
  }
  auto [write_ec, m] = co_await asio::async_write(tls, asio::buffer(state->script.reply),
                                                  asio::as_tuple(asio::use_awaitable));
  if (write_ec || state->script.close_after_reply) co_return;

  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    auto [ec, got_n] = co_await tls.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    // The client closing the connection also ends up here, so it counts as no problem.
    if (ec) co_return;
    auto [echo_ec, e] =
        co_await asio::async_write(tls, asio::buffer(buffer.data(), got_n), asio::as_tuple(asio::use_awaitable));
    if (echo_ec) co_return;
    state->seen.echoed += got_n;
  }
}

void report(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "tunnel sim: %s\n", ex.what());
  }
}

asio::awaitable<void> accept_loop(std::shared_ptr<TunnelSim::State> state) {
  for (;;) {
    auto [ec, socket] = co_await state->acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    // Closing the acceptor in the destructor ends the loop this way.
    if (ec) co_return;
    asio::co_spawn(state->executor, serve(state, std::move(socket)), report);
  }
}

}  // namespace

std::vector<std::uint8_t> tunnel_reply_frame(const std::string& json) {
  std::vector<std::uint8_t> frame = {'C', 'D', 'T', 'u', 'n', 'n', 'e', 'l'};
  // Big-endian length: a body of 300 bytes gives 1 and 44. Two bytes can describe at most 65535.
  frame.push_back(static_cast<std::uint8_t>(json.size() >> 8));
  frame.push_back(static_cast<std::uint8_t>(json.size()));
  frame.insert(frame.end(), json.begin(), json.end());
  return frame;
}

std::string tunnel_sim_reply_json() {
  return R"({"clientParameters":{"address":"fd00::2","mtu":1280,"netmask":"ffff:ffff:ffff:ffff::"},)"
         R"("serverAddress":"fd00::1","serverRSDPort":58783,"type":"serverHandshakeResponse"})";
}

TunnelSim::TunnelSim(asio::any_io_executor executor, TunnelSimScript script)
    : state_(std::make_shared<State>(State{.executor = std::move(executor), .script = std::move(script)})) {}

TunnelSim::~TunnelSim() {
  if (state_->acceptor) {
    boost::system::error_code ignored;
    state_->acceptor->close(ignored);
  }
}

std::uint16_t TunnelSim::listen() {
  // Port 0 lets the system pick a free port, which is read back below. The socket already listens
  // here, but connections are served only while the executor runs.
  state_->acceptor = std::make_unique<tcp::acceptor>(state_->executor,
                                                     tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  asio::co_spawn(state_->executor, accept_loop(state_), report);
  return state_->acceptor->local_endpoint().port();
}

const TunnelSimObservation& TunnelSim::observation() const { return state_->seen; }

}  // namespace phone_sim
