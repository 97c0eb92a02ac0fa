/*
 * Serves one tunnel per listener: it accepts a single connection, runs TLS with a pre-shared key,
 * answers the host's JSON request with an address and an MTU, and then relays IP packets. Packets
 * from the host go through PacketCutter and to_linux to the TUN device; those from Linux arrive
 * through the attached function, wait in `outbox` and are written by `drain`. Both directions
 * share the Tunnel object and its `ended` flag, and either may end the connection. The shared
 * state has no locks, so its handlers must not run at the same time.
 */
#include "tests/sim/wifi_phone_tunnel.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <exception>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

namespace phone_sim {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::as_tuple;
using asio::use_awaitable;

namespace {

// The largest MTU the phone offers; a host that asks for less gets what it
// asked, though never below IPv6's minimum link MTU.
constexpr unsigned tunnel_mtu = 16000;
constexpr unsigned ipv6_minimum_mtu = 1280;

// Asking for 500 grants 1280, 1500 grants 1500 and 65535 grants 16000; a missing, negative or
// non-integer value also grants 16000. Clamping happens in 64 bits, before the cast, so a huge
// number cannot wrap to a small one.
unsigned granted_mtu(const nlohmann::json& request) {
  const auto asked = request.find("mtu");
  if (asked == request.end() || !asked->is_number_unsigned()) return tunnel_mtu;
  return static_cast<unsigned>(std::clamp<std::uint64_t>(asked->get<std::uint64_t>(), ipv6_minimum_mtu, tunnel_mtu));
}
// Packets waiting for the TLS stream are joined into records of about this.
constexpr std::size_t write_batch = 16384;

// The index is registered once per process and shared by all contexts, each of which stores its
// own key pointer under it.
int psk_slot() {
  static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}

// Finds the key through the connection's context, whatever identity the client names. Returning 0
// tells OpenSSL there is no key, and the handshake fails.
unsigned int psk_for_client(SSL* ssl, const char* /*identity*/, unsigned char* psk, unsigned int max_length) {
  const auto* key = static_cast<const Bytes*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), psk_slot()));
  if (!key || key->size() > max_length) return 0;
  std::copy(key->begin(), key->end(), psk);
  return static_cast<unsigned int>(key->size());
}

void report(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "sim-phone tunnel: %s\n", ex.what());
  }
}

// One tunnel: the TLS stream, Linux's packets waiting to go to the host,
// and the writer that sends them.
struct Tunnel {
  // `setup` runs while `tls` is being built because an SSL object takes over its context's
  // settings when it is created; changing the context afterwards would come too late. It needs
  // `end` and `context` ready, so those two must stay declared before `tls`.
  Tunnel(tcp::socket socket, TunnelEnd end_in)
      : end(std::move(end_in)), context(asio::ssl::context::tls_server), tls(std::move(socket), setup(context, end)) {}

  static asio::ssl::context& setup(asio::ssl::context& context, TunnelEnd& end) {
    SSL_CTX* ctx = context.native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx, "PSK-AES256-CBC-SHA384:PSK-AES128-CBC-SHA:@SECLEVEL=0");
    // The context keeps a pointer to the key, not a copy, so the Tunnel must stay where it was
    // built; make_shared sees to that.
    SSL_CTX_set_ex_data(ctx, psk_slot(), &end.psk);
    SSL_CTX_set_psk_server_callback(ctx, psk_for_client);
    return context;
  }

  void note(const std::string& line) const {
    if (end.log) end.log(line);
  }

  // May be called from the reader, the writer or a hook; only the first call acts. Detaching comes
  // first so that Linux's packets stop being queued. Zero linger makes close send a TCP reset,
  // while the other path ends the connection with an ordinary FIN.
  void end_connection(bool reset) {
    if (ended) return;
    ended = true;
    end.tun->detach(host);
    boost::system::error_code ignored;
    auto& socket = tls.lowest_layer();
    if (reset) socket.set_option(asio::socket_base::linger(true, 0), ignored);
    else socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  TunnelEnd end;
  asio::ssl::context context;
  asio::ssl::stream<tcp::socket> tls;
  asio::ip::address_v6 host;
  unsigned mtu = 0;  // granted to the host
  std::deque<Bytes> outbox;
  bool writing = false;
  bool ended = false;
  std::optional<Bytes> held;
  unsigned packets = 0;
};

asio::awaitable<void> drain(std::shared_ptr<Tunnel> t) {
  while (!t->outbox.empty() && !t->ended) {
    Bytes batch = std::move(t->outbox.front());
    t->outbox.pop_front();
    // Joins whole packets only: of 1400-byte packets, eleven make 15400 bytes and a twelfth would
    // pass 16384, so it waits for the next write.
    while (!t->outbox.empty() && batch.size() + t->outbox.front().size() <= write_batch) {
      batch.insert(batch.end(), t->outbox.front().begin(), t->outbox.front().end());
      t->outbox.pop_front();
    }
    auto [ec, n] = co_await asio::async_write(t->tls, asio::buffer(batch), as_tuple(use_awaitable));
    if (ec) {
      t->end_connection(false);
      break;
    }
  }
  // Nothing is awaited between the loop's last look at `outbox` and this line, so no packet can
  // slip in and be left without a writer.
  t->writing = false;
}

void to_host(const std::shared_ptr<Tunnel>& t, Bytes packet) {
  t->outbox.push_back(std::move(packet));
  if (t->writing) return;
  // Set before the coroutine starts, so a packet arriving in between is just queued. Two drains
  // would overlap their writes, which an ssl::stream does not allow.
  t->writing = true;
  asio::co_spawn(t->tls.get_executor(), drain(t), report);
}

// The host's packet to Linux, through the hooks; false once the tunnel is
// to end.
bool to_linux(Tunnel& t, Bytes packet) {
  const RelayHooks& hooks = t.end.hooks;
  // Counts from 1, and a hook set to 0 is off. With reset_after 5, packets 1 to 5 pass and the
  // sixth resets the tunnel; with drop_every 3, packets 3, 6 and 9 vanish. With reorder_every 4,
  // packet 4 is held and goes out after packet 5. A dropped packet returns early, so it does not
  // release a held one.
  const unsigned n = ++t.packets;
  if (hooks.reset_after && n > hooks.reset_after) {
    t.note("tunnel reset");
    t.end_connection(true);
    return false;
  }
  if (hooks.close_after && n > hooks.close_after) {
    t.note("tunnel closed");
    t.end_connection(false);
    return false;
  }
  if (hooks.drop_every && n % hooks.drop_every == 0) return true;
  if (hooks.reorder_every && n % hooks.reorder_every == 0 && !t.held) {
    t.held = std::move(packet);
    return true;
  }
  t.end.tun->send(packet);
  if (hooks.duplicate_every && n % hooks.duplicate_every == 0) t.end.tun->send(packet);
  if (t.held) {
    t.end.tun->send(*t.held);
    t.held.reset();
  }
  return true;
}

std::string reply_json(const Tunnel& t) {
  const nlohmann::json reply = {
      {"clientParameters",
       {{"address", t.host.to_string()}, {"mtu", t.mtu}, {"netmask", "ffff:ffff:ffff:ffff::"}}},
      {"serverAddress", t.end.tun->phone_address().to_string()},
      {"serverRSDPort", t.end.rsd_port},
      {"type", "serverHandshakeResponse"}};
  return reply.dump();
}

asio::awaitable<void> serve(std::shared_ptr<Tunnel> t) {
  auto [handshake_ec] = co_await t->tls.async_handshake(asio::ssl::stream_base::server, as_tuple(use_awaitable));
  if (handshake_ec) {
    t->note("tunnel handshake failed: " + handshake_ec.message());
    co_return;
  }
  std::array<std::uint8_t, 10> head{};
  auto [head_ec, head_n] = co_await asio::async_read(t->tls, asio::buffer(head), as_tuple(use_awaitable));
  if (head_ec || std::string_view(reinterpret_cast<const char*>(head.data()), 8) != "CDTunnel") {
    t->note("tunnel request without CDTunnel header");
    co_return;
  }
  // The two bytes after the 8-byte marker hold the body's length, high byte first: 0x01 0x2C is
  // 300.
  Bytes body((std::size_t{head[8]} << 8) | head[9]);
  auto [body_ec, body_n] = co_await asio::async_read(t->tls, asio::buffer(body), as_tuple(use_awaitable));
  // Parsing without exceptions turns bad JSON into a value that is no object, so the test below
  // catches both a short read and a malformed body.
  const nlohmann::json request = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (body_ec || !request.is_object() || request.value("type", "") != "clientHandshakeRequest") {
    t->note("tunnel request is not a clientHandshakeRequest");
    co_return;
  }
  t->host = t->end.tun->next_host_address();
  t->mtu = granted_mtu(request);
  const std::string json = reply_json(*t);
  const std::string frame = std::string("CDTunnel") + static_cast<char>(json.size() >> 8) +
                            static_cast<char>(json.size() & 0xFF) + json;
  const Bytes reply(frame.begin(), frame.end());
  auto [reply_ec, reply_n] = co_await asio::async_write(t->tls, asio::buffer(reply), as_tuple(use_awaitable));
  if (reply_ec) co_return;
  // A strong pointer here would keep the tunnel alive for as long as it is attached. Attaching
  // waits until the reply is written, so no packet can get ahead of it or overlap its write.
  std::weak_ptr<Tunnel> weak = t;
  t->end.tun->attach(t->host, [weak](Bytes packet) {
    if (auto tunnel = weak.lock()) to_host(tunnel, std::move(packet));
  });
  t->note("tunnel open for " + t->host.to_string() + " mtu " + std::to_string(t->mtu));

  PacketCutter cutter;
  std::vector<std::uint8_t> buffer(65536);
  while (!t->ended) {
    auto [ec, n] = co_await t->tls.async_read_some(asio::buffer(buffer), as_tuple(use_awaitable));
    if (ec) break;
    // A read may end inside a packet or carry several; the cutter keeps the remainder for the next
    // round.
    cutter.feed(buffer.data(), n);
    Bytes packet;
    while (!t->ended && cutter.next(packet)) {
      if (!to_linux(*t, std::move(packet))) break;
    }
    if (cutter.broken()) {
      t->note("tunnel carried something that is no IP packet");
      break;
    }
  }
  // Does nothing if a hook or the writer has already ended the connection; the closing line is
  // logged either way.
  t->end_connection(false);
  t->note("tunnel ended for " + t->host.to_string() + " after " + std::to_string(t->packets) + " packets");
}

asio::awaitable<void> accept_one(std::shared_ptr<tcp::acceptor> acceptor, TunnelEnd end) {
  auto [ec, socket] = co_await acceptor->async_accept(as_tuple(use_awaitable));
  boost::system::error_code ignored;
  // Closed after the first accept, successful or not, so a listener serves one tunnel and a
  // further connection to its port is refused.
  acceptor->close(ignored);
  if (ec) co_return;
  socket.set_option(tcp::no_delay(true), ignored);
  auto tunnel = std::make_shared<Tunnel>(std::move(socket), std::move(end));
  co_await serve(tunnel);
}

}  // namespace

std::uint16_t open_tunnel_listener(asio::any_io_executor executor, TunnelEnd end) {
  auto acceptor = std::make_shared<tcp::acceptor>(executor);
  acceptor->open(tcp::v6());
  // Must come before bind. It lets the one socket take IPv4 hosts as well as IPv6 ones.
  acceptor->set_option(asio::ip::v6_only(false));
  acceptor->bind(tcp::endpoint(tcp::v6(), 0));
  acceptor->listen();
  // Readable only after bind has replaced port 0. As the socket already listens, the host may
  // connect as soon as it learns the port.
  const std::uint16_t port = acceptor->local_endpoint().port();
  asio::co_spawn(executor, accept_one(acceptor, std::move(end)), report);
  return port;
}

}  // namespace phone_sim
