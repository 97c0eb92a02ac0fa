#include "device/wifi/tunnel_ip/tunnel_stack.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <lwip/ip4.h>
#include <lwip/ip6.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>

#include "device-protocol/tunnel_ip/packet_framing.h"
#include "device/wifi/tls_psk/cdtunnel.h"
#include "device/wifi/tunnel_ip/lwip_core.h"
#include "device/wifi/tunnel_ip/tcp_connection.h"
#include "device/wifi/tunnel_ip/wakeup.h"

namespace device::wifi {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using tethrix::ByteStreamPtr;

namespace {

// Packets lwIP sent that the tunnel has not taken yet. Past this, new ones
// are dropped and TCP retransmits them: the bound keeps a stalled tunnel
// from growing memory without end.
constexpr std::size_t max_queued_bytes = 4 * 1024 * 1024;
// One tunnel record's worth; the stream seals at most this much at once.
constexpr std::size_t write_batch = 16384;
constexpr std::size_t tcp_header_size = 20;

ip_addr_t lwip_address(const asio::ip::address& address) {
  ip_addr_t result;
  std::memset(&result, 0, sizeof result);
  if (address.is_v6()) {
    IP_SET_TYPE_VAL(result, IPADDR_TYPE_V6);
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(ip_2_ip6(&result)->addr, bytes.data(), bytes.size());
  } else {
    IP_SET_TYPE_VAL(result, IPADDR_TYPE_V4);
    const auto bytes = address.to_v4().to_bytes();
    std::memcpy(&ip_2_ip4(&result)->addr, bytes.data(), bytes.size());
  }
  return result;
}

// Everything the stack's task, its handle and lwIP's callbacks share. The
// fields marked "lock" are guarded by lwIP's core lock.
struct StackCore {
  netif interface{};  // lock
  bool added = false;  // lock
  bool stopped = false;  // lock
  std::deque<std::vector<std::uint8_t>> outgoing;  // lock
  std::size_t outgoing_bytes = 0;  // lock
  std::vector<std::weak_ptr<TcpLink>> links;  // lock
  std::atomic<bool> running{true};
  Wakeup packets_waiting;
  Wakeup stop_asked;
  ByteStreamPtr link;  // the task's alone
  ip_addr_t local{};
  ip_addr_t peer{};
  std::uint16_t interface_mtu = 0;

  ~StackCore() {
    // A task that never ran leaves the netif in lwIP's list.
    LwipLock lock;
    stop_locked();
  }

  void queue_packet(pbuf* packet) {
    if (stopped || outgoing_bytes + packet->tot_len > max_queued_bytes) return;
    std::vector<std::uint8_t> bytes(packet->tot_len);
    pbuf_copy_partial(packet, bytes.data(), packet->tot_len, 0);
    outgoing_bytes += bytes.size();
    outgoing.push_back(std::move(bytes));
    packets_waiting.set();
  }

  // Under the lock.
  void stop_locked() {
    stopped = true;
    running = false;
    for (auto& weak : links) {
      if (auto link = weak.lock()) abort_tcp_link(*link, asio::error::connection_aborted);
    }
    links.clear();
    if (added) {
      // netif_remove tells lwIP the netif's addresses went away, and lwIP
      // then aborts every connection with that local address, those of other
      // tunnels that got the same address too. Ours are aborted above, so
      // the addresses are cleared first to keep the others alive.
      for (int i = 0; i < LWIP_IPV6_NUM_ADDRESSES; ++i) interface.ip6_addr_state[i] = IP6_ADDR_INVALID;
      ip_addr_set_zero_ip4(&interface.ip_addr);
      netif_remove(&interface);
      added = false;
    }
  }
};

err_t send_ipv6(netif* interface, pbuf* packet, const ip6_addr_t*) {
  static_cast<StackCore*>(interface->state)->queue_packet(packet);
  return ERR_OK;
}

err_t send_ipv4(netif* interface, pbuf* packet, const ip4_addr_t*) {
  static_cast<StackCore*>(interface->state)->queue_packet(packet);
  return ERR_OK;
}

err_t set_up_interface(netif* interface) {
  auto* core = static_cast<StackCore*>(interface->state);
  interface->name[0] = 't';
  interface->name[1] = 'n';
  interface->mtu = core->interface_mtu;
  interface->output_ip6 = send_ipv6;
  interface->output = send_ipv4;
  interface->flags = 0;
  return ERR_OK;
}

// Hands one packet to lwIP; the input functions take the pbuf.
void deliver(StackCore& core, const std::vector<std::uint8_t>& packet) {
  LwipLock lock;
  if (core.stopped) return;
  pbuf* buffer = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(packet.size()), PBUF_RAM);
  if (buffer == nullptr) return;  // lost like a dropped packet
  std::memcpy(buffer->payload, packet.data(), packet.size());
  if ((packet[0] >> 4) == 6) {
    ip6_input(buffer, &core.interface);
  } else {
    ip4_input(buffer, &core.interface);
  }
}

asio::awaitable<void> receive_loop(std::shared_ptr<StackCore> core) {
  tethrix::PacketSplitter splitter;
  std::vector<std::uint8_t> buffer(write_batch);
  for (;;) {
    auto count = co_await core->link->read_some(buffer);
    if (!count) co_return;
    splitter.feed(std::span(buffer).first(*count));
    for (;;) {
      auto packet = splitter.next();
      if (!packet) co_return;  // a packet the stream cannot carry ends the tunnel
      if (!*packet) break;
      // Beyond 65,535 bytes a pbuf cannot hold it, and no MTU here allows it.
      if ((*packet)->size() > 0xFFFF) co_return;
      deliver(*core, **packet);
    }
  }
}

asio::awaitable<void> send_loop(std::shared_ptr<StackCore> core) {
  std::vector<std::uint8_t> batch;
  for (;;) {
    std::deque<std::vector<std::uint8_t>> packets;
    {
      LwipLock lock;
      packets.swap(core->outgoing);
      core->outgoing_bytes = 0;
    }
    if (packets.empty()) {
      if (!co_await core->packets_waiting.wait()) co_return;
      continue;
    }
    // Packets go back to back; the phone sizes each by its own header, so
    // several may share a record.
    while (!packets.empty()) {
      batch.clear();
      while (!packets.empty() && (batch.empty() || batch.size() + packets.front().size() <= write_batch)) {
        batch.insert(batch.end(), packets.front().begin(), packets.front().end());
        packets.pop_front();
      }
      auto written = co_await tethrix::write_all(*core->link, batch);
      if (!written) co_return;
    }
    auto flushed = co_await core->link->flush();
    if (!flushed) co_return;
  }
}

asio::awaitable<void> wait_for_stop(std::shared_ptr<StackCore> core) { co_await core->stop_asked.wait(); }

asio::awaitable<void> run_stack(std::shared_ptr<StackCore> core) {
  co_await (receive_loop(core) || send_loop(core) || wait_for_stop(core));
  {
    LwipLock lock;
    core->stop_locked();
  }
  core->link->close();
}

class StackHandle final : public WifiTunnelStack {
public:
  explicit StackHandle(std::shared_ptr<StackCore> core) : core_(std::move(core)) {}
  ~StackHandle() override { shutdown(); }

  asio::awaitable<std::expected<ByteStreamPtr, boost::system::error_code>> connect_tcp(std::uint16_t port) override {
    if (port == 0) co_return std::unexpected(make_error_code(asio::error::invalid_argument));
    auto link = std::make_shared<TcpLink>();
    TcpEndpoints endpoints;
    {
      LwipLock lock;
      if (core_->stopped) co_return std::unexpected(make_error_code(asio::error::connection_aborted));
      std::erase_if(core_->links, [](const std::weak_ptr<TcpLink>& weak) { return weak.expired(); });
      core_->links.push_back(link);
      endpoints.interface = &core_->interface;
      endpoints.local = core_->local;
      endpoints.peer = core_->peer;
    }
    auto stream = co_await open_tcp_link(endpoints, port, std::move(link));
    if (!stream) {
      const boost::system::error_code* code = stream.error().io_error();
      co_return std::unexpected(code != nullptr ? *code : make_error_code(asio::error::fault));
    }
    co_return std::move(*stream);
  }

  void shutdown() override {
    core_->running = false;
    core_->stop_asked.set();
  }

  bool running() const override { return core_->running; }

private:
  std::shared_ptr<StackCore> core_;
};

}  // namespace

std::uint16_t tunnel_segment_size(std::uint16_t mtu) {
  const int capped = std::min<int>(mtu, 8192);
  return static_cast<std::uint16_t>(std::max(capped - 60, 536));
}

std::expected<WifiTunnelStackPtr, DeviceError> start_ip_stack(asio::any_io_executor executor, ByteStreamPtr link,
                                                             IpStackParameters parameters) {
  if (parameters.local.is_v6() != parameters.peer.is_v6()) {
    return std::unexpected(DeviceError::protocol("the tunnel's addresses are of different IP versions"));
  }
  start_lwip();
  auto core = std::make_shared<StackCore>();
  core->link = std::move(link);
  core->local = lwip_address(parameters.local);
  core->peer = lwip_address(parameters.peer);
  // lwIP derives its segment size from the netif's MTU less the IP and
  // TCP headers; the MTU given to it is chosen so that this gives ours.
  const std::size_t ip_header = parameters.local.is_v6() ? tethrix::ipv6_header_size : tethrix::ipv4_header_size;
  core->interface_mtu =
      static_cast<std::uint16_t>(tunnel_segment_size(parameters.mtu) + ip_header + tcp_header_size);
  {
    LwipLock lock;
    if (netif_add_noaddr(&core->interface, core.get(), set_up_interface, nullptr) == nullptr) {
      return std::unexpected(DeviceError::io("the tunnel's network interface could not be added"));
    }
    core->added = true;
    if (parameters.local.is_v6()) {
      netif_ip6_addr_set(&core->interface, 0, ip_2_ip6(&core->local));
      netif_ip6_addr_set_state(&core->interface, 0, IP6_ADDR_PREFERRED);
    } else {
      ip4_addr_t mask;
      ip4_addr_set_u32(&mask, 0xFFFFFFFFu);
      netif_set_addr(&core->interface, ip_2_ip4(&core->local), &mask, ip_2_ip4(&core->peer));
    }
    netif_set_link_up(&core->interface);
    netif_set_up(&core->interface);
  }
  asio::co_spawn(asio::make_strand(executor), run_stack(core), asio::detached);
  return std::make_shared<StackHandle>(std::move(core));
}

std::expected<WifiTunnelStackPtr, DeviceError> start_tunnel_stack(asio::any_io_executor executor, Tunnel tunnel) {
  auto local = parse_tunnel_address(tunnel.client_address);
  if (!local) return std::unexpected(local.error());
  auto peer = parse_tunnel_address(tunnel.server_address);
  if (!peer) return std::unexpected(peer.error());
  IpStackParameters parameters{.local = *local, .peer = *peer, .mtu = tunnel.mtu};
  return start_ip_stack(std::move(executor), std::move(tunnel.stream), parameters);
}

}  // namespace device::wifi
