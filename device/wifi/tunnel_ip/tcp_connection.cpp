/*
 * Presents an lwIP TCP connection as a ByteStream for coroutines. A TcpLink is the state shared by
 * both sides: lwIP's callbacks store received bytes, end of stream and failures in it and signal
 * its events, while the coroutines inspect it under the core lock and wait on those events with
 * the lock released. A wake-up only means that something changed, so each loop checks the link
 * again. open_tcp_link registers the callbacks, connects and gives the link to a stream, whose
 * close unhooks them again. A null pcb means that there is no lwIP connection to touch.
 */
#include "device/wifi/tunnel_ip/tcp_connection.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <boost/asio/error.hpp>
#include <lwip/pbuf.h>
#include <lwip/tcp.h>

#include "device/wifi/tunnel_ip/lwip_core.h"

namespace device::wifi {

namespace asio = boost::asio;
using tethrix::DeviceLibraryError;
using tethrix::Result;

namespace {

// The same lwIP error reads differently before and after the connection is up: a reset while
// connecting means refused, and an unlisted error means unreachable.
boost::system::error_code code_of(err_t error, bool connected) {
  switch (error) {
    case ERR_RST:
      return connected ? asio::error::connection_reset : asio::error::connection_refused;
    case ERR_ABRT:
      return asio::error::connection_aborted;
    case ERR_TIMEOUT:
      return asio::error::timed_out;
    case ERR_MEM:
    case ERR_BUF:
      return asio::error::no_buffer_space;
    default:
      return connected ? asio::error::connection_reset : asio::error::host_unreachable;
  }
}

// Unhooks the link from the pcb. Done before closing or aborting, because the pcb can outlive the
// link after tcp_close, and tcp_abort would otherwise call on_error.
void detach(tcp_pcb* pcb) {
  tcp_arg(pcb, nullptr);
  tcp_recv(pcb, nullptr);
  tcp_sent(pcb, nullptr);
  tcp_err(pcb, nullptr);
}

// lwIP callbacks: they run on lwIP's thread with the core lock held.
err_t on_connected(void* arg, tcp_pcb*, err_t) {
  auto& link = *static_cast<TcpLink*>(arg);
  link.connected = true;
  // open_tcp_link waits on readable for the outcome of the connect, so this is what wakes it.
  link.readable.set();
  link.writable.set();
  return ERR_OK;
}

err_t on_received(void* arg, tcp_pcb*, pbuf* packet, err_t) {
  auto& link = *static_cast<TcpLink*>(arg);
  // lwIP passes a null packet when the peer has closed its sending side.
  if (packet == nullptr) {
    link.eof = true;
  } else {
    // The buffer is emptied only when the reader has taken everything, so unread bytes never have
    // to be moved.
    if (link.taken > 0 && link.taken == link.received.size()) {
      link.received.clear();
      link.taken = 0;
    }
    const std::size_t at = link.received.size();
    // tot_len covers the whole pbuf chain, and the copy below flattens it behind the bytes still
    // waiting.
    link.received.resize(at + packet->tot_len);
    pbuf_copy_partial(packet, link.received.data() + at, packet->tot_len, 0);
    // Returning ERR_OK means the packet was accepted, which makes freeing it this callback's duty.
    pbuf_free(packet);
  }
  link.readable.set();
  return ERR_OK;
}

err_t on_sent(void* arg, tcp_pcb*, u16_t) {
  static_cast<TcpLink*>(arg)->writable.set();
  return ERR_OK;
}

void on_error(void* arg, err_t error) {
  // lwIP has freed the pcb already.
  auto& link = *static_cast<TcpLink*>(arg);
  // Cleared so that later reads, writes and closes do not touch freed memory.
  link.pcb = nullptr;
  // The first failure is kept; one set earlier explains more than its consequences.
  if (!link.failure) link.failure = code_of(error, link.connected);
  link.readable.set();
  link.writable.set();
}

class LwipTcpStream final : public tethrix::ByteStream {
public:
  explicit LwipTcpStream(std::shared_ptr<TcpLink> link) : link_(std::move(link)) {}
  ~LwipTcpStream() override { close(); }

  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    if (buffer.empty()) co_return std::size_t{0};
    for (;;) {
      {
        LwipLock lock;
        TcpLink& link = *link_;
        const std::size_t waiting = link.received.size() - link.taken;
        if (waiting > 0) {
          // Capped at 65,535 because tcp_recved takes a 16-bit count: with 100,000 bytes waiting
          // and room for 80,000, this call gives 65,535.
          const std::size_t count = std::min({waiting, buffer.size(), std::size_t{0xFFFF}});
          std::memcpy(buffer.data(), link.received.data() + link.taken, count);
          link.taken += count;
          // Opens the window only for what the reader took, so a slow
          // reader holds at most one window of data here.
          if (link.pcb != nullptr) tcp_recved(link.pcb, static_cast<u16_t>(count));
          co_return count;
        }
        // Failure and end of stream are looked at only once the buffer is empty, so data that
        // arrived before them is still delivered.
        if (link.failure) co_return std::unexpected(DeviceLibraryError::socket(*link.failure));
        if (link.eof) co_return std::unexpected(DeviceLibraryError::socket(asio::error::eof));
      }
      // The lock's scope has ended here. Holding it across the wait would stop lwIP's thread,
      // which has to deliver the very data awaited.
      if (!co_await link_->readable.wait()) {
        co_return std::unexpected(DeviceLibraryError::socket(asio::error::operation_aborted));
      }
    }
  }

  asio::awaitable<Result<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override {
    if (bytes.empty()) co_return std::size_t{0};
    for (;;) {
      {
        LwipLock lock;
        TcpLink& link = *link_;
        if (link.failure) co_return std::unexpected(DeviceLibraryError::socket(*link.failure));
        if (link.pcb == nullptr) co_return std::unexpected(DeviceLibraryError::socket(asio::error::not_connected));
        const std::size_t room = tcp_sndbuf(link.pcb);
        // Both limits count: there may be byte room while the queue of segments is full.
        if (room > 0 && tcp_sndqueuelen(link.pcb) < TCP_SND_QUEUELEN) {
          const auto count = static_cast<u16_t>(std::min<std::size_t>({room, bytes.size(), 0xFFFF}));
          // The copy flag lets the caller reuse its buffer as soon as this returns; without it
          // lwIP would refer to the bytes until they are acknowledged.
          const err_t written = tcp_write(link.pcb, bytes.data(), count, TCP_WRITE_FLAG_COPY);
          if (written == ERR_OK) {
            // tcp_write only queues; this asks lwIP to send now.
            tcp_output(link.pcb);
            co_return std::size_t{count};
          }
          // ERR_MEM is a passing shortage, so the loop waits for on_sent to signal room; other
          // errors end the write.
          if (written != ERR_MEM) co_return std::unexpected(DeviceLibraryError::socket(code_of(written, true)));
        }
      }
      if (!co_await link_->writable.wait()) {
        co_return std::unexpected(DeviceLibraryError::socket(asio::error::operation_aborted));
      }
    }
  }

  // write_some has already handed its bytes to lwIP, so nothing is held back here.
  asio::awaitable<Result<void>> flush() override { co_return Result<void>{}; }

  void close() override {
    LwipLock lock;
    TcpLink& link = *link_;
    if (link.pcb != nullptr) {
      detach(link.pcb);
      // tcp_close can fail for lack of memory and leaves the pcb alive; aborting then frees it.
      if (tcp_close(link.pcb) != ERR_OK) tcp_abort(link.pcb);
      link.pcb = nullptr;
    }
    // Makes later calls fail, and a second close finds a null pcb and changes nothing.
    if (!link.failure) link.failure = asio::error::bad_descriptor;
  }

private:
  std::shared_ptr<TcpLink> link_;
};

}  // namespace

// The caller must hold the core lock. Both events are set so that a waiting reader, writer or
// opener wakes and finds the failure.
void abort_tcp_link(TcpLink& link, boost::system::error_code reason) {
  if (link.pcb != nullptr) {
    detach(link.pcb);
    tcp_abort(link.pcb);
    link.pcb = nullptr;
  }
  if (!link.failure) link.failure = reason;
  link.readable.set();
  link.writable.set();
}

asio::awaitable<Result<tethrix::ByteStreamPtr>> open_tcp_link(TcpEndpoints endpoints, std::uint16_t port,
                                                               std::shared_ptr<TcpLink> link) {
  {
    LwipLock lock;
    // The link may have been aborted before the opening began; no pcb is made then.
    if (link->failure) co_return std::unexpected(DeviceLibraryError::socket(*link->failure));
    tcp_pcb* pcb = tcp_new_ip_type(IP_GET_TYPE(&endpoints.local));
    if (pcb == nullptr) co_return std::unexpected(DeviceLibraryError::socket(asio::error::no_buffer_space));
    tcp_bind_netif(pcb, endpoints.interface);
    // Port 0 lets lwIP choose a free local port.
    if (tcp_bind(pcb, &endpoints.local, 0) != ERR_OK) {
      tcp_abort(pcb);
      co_return std::unexpected(DeviceLibraryError::socket(asio::error::address_in_use));
    }
    // lwIP keeps this raw pointer without sharing ownership, so the link has to live until the
    // callbacks are detached or the pcb is gone.
    tcp_arg(pcb, link.get());
    tcp_recv(pcb, on_received);
    tcp_sent(pcb, on_sent);
    tcp_err(pcb, on_error);
    link->pcb = pcb;
    // The lock is still held, so no callback can run before the link is fully set up. ERR_OK only
    // means that the attempt has begun.
    const err_t started = tcp_connect(pcb, &endpoints.peer, port, on_connected);
    if (started != ERR_OK) {
      abort_tcp_link(*link, code_of(started, false));
      co_return std::unexpected(DeviceLibraryError::socket(*link->failure));
    }
  }
  for (;;) {
    {
      LwipLock lock;
      if (link->failure) co_return std::unexpected(DeviceLibraryError::socket(*link->failure));
      if (link->connected) break;
    }
    // A wait that ends without a signal abandons the attempt; the lock is taken again because the
    // abort calls into lwIP.
    if (!co_await link->readable.wait()) {
      LwipLock lock;
      abort_tcp_link(*link, asio::error::operation_aborted);
      co_return std::unexpected(DeviceLibraryError::socket(asio::error::operation_aborted));
    }
  }
  co_return std::make_unique<LwipTcpStream>(std::move(link));
}

}  // namespace device::wifi
