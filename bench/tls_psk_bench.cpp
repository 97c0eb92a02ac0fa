// Bytes per second through TlsPskStream over loopback, per suite, phone to
// Mac (icon states and icons) and Mac to phone. The peer is OpenSSL's own
// PSK server on a thread; OpenSSL's own TLS client with the same suite and
// key, in the same run, gives the reference figure. Encrypt-then-MAC is off
// for the reference so both speak the same record format. Goal: ours at
// least 0.9x OpenSSL's in each suite and direction (bench/peer_summary.py
// prints the ratios).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "device/wifi/tls_psk/handshake.h"
#include "tests/support/drive.h"

namespace {

namespace asio = boost::asio;
// This is 4,194,304 bytes. No length is sent on the wire, so both ends must use this same size or
// one would wait for bytes that never come.
constexpr std::size_t chunk = 4 << 20;  // bytes per iteration

std::vector<std::uint8_t> bench_psk() {
  std::vector<std::uint8_t> psk(32);
  // The cast keeps the low eight bits: i = 23 gives 254, and i = 24 gives 265, which wraps to 9.
  for (std::size_t i = 0; i < psk.size(); ++i) psk[i] = static_cast<std::uint8_t>(i * 11 + 1);
  return psk;
}

// Server, OpenSSL client and labels all take the name from here, so the suite that is allowed is
// also the one reported. Any number but 0 means the second suite.
const char* cipher_of(int suite) { return suite == 0 ? "PSK-AES256-CBC-SHA384" : "PSK-AES128-CBC-SHA"; }

unsigned int server_psk(SSL*, const char*, unsigned char* psk, unsigned int max_length) {
  const auto key = bench_psk();
  // OpenSSL owns the buffer and tells its size, so the length is checked before copying. Returning
  // 0 means no key, which makes the handshake fail.
  if (key.size() > max_length) return 0;
  std::copy(key.begin(), key.end(), psk);
  return static_cast<unsigned int>(key.size());
}

unsigned int client_psk(SSL*, const char*, char* identity, unsigned int max_identity, unsigned char* psk,
                        unsigned int max_length) {
  // The identity is an empty C string; the server's callback ignores it and hands the same key to
  // any client.
  if (max_identity > 0) identity[0] = '\0';
  // Going through the server's callback gives both ends the same key and the same length check.
  return server_psk(nullptr, nullptr, psk, max_length);
}

// SSL_read may return less than was asked, at most one record's worth, so a chunk takes many
// rounds. The 1 MiB cap keeps the length within an int. A result of zero or less, for a closed
// connection or an error, ends the read as a failure.
bool read_all(SSL* ssl, std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const int got = SSL_read(ssl, data, static_cast<int>(std::min<std::size_t>(n, 1 << 20)));
    if (got <= 0) return false;
    data += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// The counterpart of read_all, with the same cap: a chunk goes out in four or more calls.
bool write_all(SSL* ssl, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const int put = SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(n, 1 << 20)));
    if (put <= 0) return false;
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// OpenSSL's PSK server allowing one suite. Per command byte: 'd' sends a
// chunk, 'u' takes a chunk and answers one byte.
class Server {
public:
  explicit Server(int suite) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    // Minimum and maximum are both TLS 1.2, because these CBC suites do not exist in TLS 1.3.
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
    // With one suite in the list, a handshake either uses it or fails, so a figure can't come from
    // another suite. Security level 0 keeps OpenSSL's level policy from ruling the suite out.
    SSL_CTX_set_cipher_list(ctx_, (std::string(cipher_of(suite)) + ":@SECLEVEL=0").c_str());
    SSL_CTX_set_psk_server_callback(ctx_, server_psk);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at zero, so the system picks a free one, and getsockname below reads back
    // which.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 8) != 0) {
      throw std::runtime_error("cannot listen");
    }
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The thread starts last, when the context, listener and port are set and no longer change, so
    // port() needs no lock. A client that connects before the first accept waits in the listen
    // queue.
    thread_ = std::thread([this] { run(); });
  }
  // Closing the listener makes the accept in run fail, which ends the thread. The context is freed
  // after the join because run creates its sessions from it. The join would wait on a connection
  // still open, so clients must be closed by then.
  ~Server() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  std::uint16_t port() const { return port_; }

private:
  // Connections are served one after another on this thread: a second client gets no handshake
  // until the first has closed. Each benchmark run therefore has to drop its connection before the
  // next one starts.
  void run() {
    std::vector<std::uint8_t> data(chunk, 0x5A);
    for (;;) {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      const int one = 1;
      // Without this, the one-byte answers could be held back by Nagle's algorithm and the wait
      // would count as transfer time.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      // A failed handshake costs just this connection; the loop cleans up and accepts the next.
      if (SSL_accept(ssl) == 1) {
        std::uint8_t command = 0;
        while (read_all(ssl, &command, 1)) {
          if (command == 'd' && !write_all(ssl, data.data(), data.size())) break;
          // The answer is sent after the full chunk has been read, so the client's upload time
          // covers delivery and decryption, not merely filling socket buffers.
          if (command == 'u' && (!read_all(ssl, data.data(), data.size()) || !write_all(ssl, &command, 1))) break;
        }
      }
      // A descriptor given through SSL_set_fd is not closed by SSL_free, so it is closed
      // separately.
      SSL_free(ssl);
      close(fd);
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

Server& server_for(int suite) {
  // Both servers start on the first call, whichever suite is asked for, and live until the process
  // exits. Our client and OpenSSL's thus talk to the same server.
  static Server aes256(0);
  static Server aes128(1);
  return suite == 0 ? aes256 : aes128;
}

// ours

asio::awaitable<tethrix::Result<std::unique_ptr<device::wifi::TlsPskStream>>> open_ours(std::uint16_t port) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  // as_tuple returns the error code as a value instead of throwing, so a failed connection can
  // become a Result below.
  auto [ec] = co_await socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(tethrix::DeviceLibraryError::socket(ec));
  socket.set_option(asio::ip::tcp::no_delay(true));
  tethrix::SecretBytes key(bench_psk());
  // Socket and key are moved into the handshake. No suite is passed: the server's one-suite list
  // decides which is used.
  co_return co_await device::wifi::tls_psk_handshake(std::move(socket), std::move(key));
}

// One command and its transfer. The buffer's size sets how much is moved, so it must equal chunk;
// it is held by reference and has to outlive the coroutine.
asio::awaitable<tethrix::Result<void>> ours_round(device::wifi::TlsPskStream& stream, std::uint8_t command,
                                                  std::vector<std::uint8_t>& buffer) {
  const std::array<std::uint8_t, 1> head = {command};
  CO_TRY_VOID(co_await tethrix::write_all(stream, head));
  if (command == 'd') {
    CO_TRY_VOID(co_await tethrix::read_exact(stream, buffer));
  } else {
    CO_TRY_VOID(co_await tethrix::write_all(stream, buffer));
    // The server answers once it has the whole chunk, so anything still held in the stream would
    // leave both sides waiting for each other.
    CO_TRY_VOID(co_await stream.flush());
    std::array<std::uint8_t, 1> ack{};
    CO_TRY_VOID(co_await tethrix::read_exact(stream, ack));
  }
  co_return tethrix::Result<void>{};
}

void run_ours(benchmark::State& state, std::uint8_t command) {
  const int suite = static_cast<int>(state.range(0));
  // Declared before the stream, so it is destroyed after it: the stream's socket depends on this
  // context.
  asio::io_context io;
  // Connecting and the handshake happen once, before the loop, so the figures show transfer alone.
  auto stream = test_support::run_until_done(io, open_ours(server_for(suite).port()));
  if (!stream) {
    state.SkipWithError("handshake failed");
    return;
  }
  std::vector<std::uint8_t> buffer(chunk, 0xA5);
  for (auto _ : state) {
    auto round = test_support::run_until_done(io, ours_round(**stream, command, buffer));
    if (!round) {
      state.SkipWithError("transfer failed");
      // SkipWithError does not leave the loop by itself.
      return;
    }
  }
  // Just the chunk counts; the command byte and the answer are left out, here and in run_openssl.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk));
  state.SetLabel(cipher_of(suite));
}

// OpenSSL's client

void run_openssl(benchmark::State& state, std::uint8_t command) {
  const int suite = static_cast<int>(state.range(0));
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(ctx, (std::string(cipher_of(suite)) + ":@SECLEVEL=0").c_str());
  // Setting this on the client is enough: a server uses the extension when the client has offered
  // it.
  SSL_CTX_set_options(ctx, SSL_OP_NO_ENCRYPT_THEN_MAC);
  SSL_CTX_set_psk_client_callback(ctx, client_psk);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(server_for(suite).port());
  SSL* ssl = SSL_new(ctx);
  // The tests run in order and stop at the first failure: TCP connection, then the descriptor,
  // then the handshake over it.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !SSL_set_fd(ssl, fd) ||
      SSL_connect(ssl) != 1) {
    state.SkipWithError("OpenSSL's handshake failed");
  } else {
    std::vector<std::uint8_t> buffer(chunk, 0xA5);
    for (auto _ : state) {
      bool ok = write_all(ssl, &command, 1);
      if (command == 'd') {
        // After a failed command byte, ok stops the transfer from being tried on a broken session.
        ok = ok && read_all(ssl, buffer.data(), buffer.size());
      } else {
        std::uint8_t ack = 0;
        ok = ok && write_all(ssl, buffer.data(), buffer.size()) && read_all(ssl, &ack, 1);
      }
      if (!ok) {
        state.SkipWithError("OpenSSL's transfer failed");
        // Leaving by break rather than return lets the cleanup below run.
        break;
      }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk));
    state.SetLabel(cipher_of(suite));
  }
  SSL_free(ssl);
  // Closing the socket also frees the server's single thread for the next client.
  close(fd);
  SSL_CTX_free(ctx);
}

// The server plays the phone, so 'd' makes it send and 'u' makes it receive.
void BM_TlsPskStream_PhoneToMac(benchmark::State& state) { run_ours(state, 'd'); }
void BM_OpensslClient_PhoneToMac(benchmark::State& state) { run_openssl(state, 'd'); }
void BM_TlsPskStream_MacToPhone(benchmark::State& state) { run_ours(state, 'u'); }
void BM_OpensslClient_MacToPhone(benchmark::State& state) { run_openssl(state, 'u'); }

// Argument 0: 0x00AF, 1: 0x008C. Loopback throughput swings with the
// machine's load: medians of three, interleaved with OpenSSL's when run with
// --benchmark_enable_random_interleaving (as `make bench` does).
BENCHMARK(BM_TlsPskStream_PhoneToMac)->Arg(0)->Arg(1)->UseRealTime()->Repetitions(3)->DisplayAggregatesOnly();
// Real time is used because the server's thread does part of the work, which this thread's CPU
// time would miss along with the waiting.
BENCHMARK(BM_OpensslClient_PhoneToMac)->Arg(0)->Arg(1)->UseRealTime()->Repetitions(3)->DisplayAggregatesOnly();
BENCHMARK(BM_TlsPskStream_MacToPhone)->Arg(0)->Arg(1)->UseRealTime()->Repetitions(3)->DisplayAggregatesOnly();
BENCHMARK(BM_OpensslClient_MacToPhone)->Arg(0)->Arg(1)->UseRealTime()->Repetitions(3)->DisplayAggregatesOnly();

}  // namespace
