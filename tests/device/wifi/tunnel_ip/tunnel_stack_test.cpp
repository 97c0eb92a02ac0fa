// The tunnel stack against Linux's own TCP through a TUN device.
#include "device/wifi/tunnel_ip/tunnel_stack.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>

#include "tests/device/wifi/tunnel_ip/tun_link.h"

namespace device::wifi {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// A Linux TCP server on the TUN side. Each accepted connection is handled
// on its own thread by `serve`; the server stops when dropped.
class LinuxServer {
public:
  template <class Serve>
  explicit LinuxServer(Serve serve) {
    // The TUN device must exist by now, because linux_address is assigned to it and bind fails
    // without it. sin6_port stays 0, so the kernel picks a free port and two servers can run side
    // by side. If bind or listen fails, the failure is recorded, no thread starts and port() stays
    // 0.
    listener_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    inet_pton(AF_INET6, tun_test::linux_address, &address.sin6_addr);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 8) != 0) {
      ADD_FAILURE() << "the Linux server could not listen: " << std::strerror(errno);
      return;
    }
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin6_port);
    // `serve` is copied into each worker and may run on several threads at once. `workers_` needs
    // no lock: this thread alone touches it until the destructor has joined it. `connections_` is
    // shared with the workers and is guarded by the mutex.
    acceptor_ = std::thread([this, serve] {
      for (;;) {
        const int connection = accept(listener_, nullptr, nullptr);
        // This is how the loop ends: the destructor shuts the listener down and the blocked accept
        // returns an error.
        if (connection < 0) return;
        {
          std::lock_guard lock(mutex_);
          // Recorded before the worker starts. Otherwise a quick worker could erase its entry
          // before it was added, leaving a closed descriptor in the list.
          connections_.push_back(connection);
        }
        workers_.emplace_back([this, serve, connection] {
          serve(connection);
          // The lock covers both the erase and the close, so the destructor cannot shut down a
          // descriptor number that was already closed and perhaps given out again.
          std::lock_guard lock(mutex_);
          std::erase(connections_, connection);
          close(connection);
        });
      }
    });
  }
  ~LinuxServer() {
    // The order matters. On Linux, shutdown wakes a thread blocked in accept, which close alone
    // does not. Joining the acceptor then guarantees that no further connection or worker is added
    // while the lists below are walked.
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    // Not joinable when the constructor returned early.
    if (acceptor_.joinable()) acceptor_.join();
    // The stack's closing packets may never be sent once the test stops
    // running its context; this ends the workers' reads either way.
    {
      std::lock_guard lock(mutex_);
      for (int connection : connections_) ::shutdown(connection, SHUT_RDWR);
    }
    // Joined after the block above has released the mutex, because each worker needs it to remove
    // its connection before it can finish.
    for (auto& worker : workers_) worker.join();
  }
  std::uint16_t port() const { return port_; }

private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::vector<int> connections_;
};

// Returns at the peer's end of stream (0) and on an error (-1); the worker that called it closes
// the connection. A write may take less than it was given: if 5000 of 8192 bytes go out, the next
// one starts at buffer + 5000 with the remaining 3192.
void echo(int connection) {
  char buffer[8192];
  for (;;) {
    const auto count = read(connection, buffer, sizeof buffer);
    if (count <= 0) return;
    for (ssize_t sent = 0; sent < count;) {
      const auto n = write(connection, buffer + sent, static_cast<std::size_t>(count - sent));
      if (n <= 0) return;
      sent += n;
    }
  }
}

class TunnelStackTest : public ::testing::Test {
protected:
  // Made once for the suite, since make_tun_device moves the process into a new network namespace.
  // Threads started later inherit that namespace, so the servers' sockets see the device. The
  // descriptor stays open between tests, as each TunLink works on a dup of it.
  static void SetUpTestSuite() { device_ = new tun_test::TunDevice(tun_test::make_tun_device()); }

  void SetUp() override {
    if (device_->fd < 0) GTEST_SKIP() << device_->skip_reason;
  }

  // Puts a fresh TunLink, with its packet count at zero, under a new stack that owns it. Returns
  // null after a recorded failure, so callers check the result before using it.
  WifiTunnelStackPtr start(tun_test::Hooks hooks, std::uint16_t mtu = 1500) {
    auto link = std::make_unique<tun_test::TunLink>(io_, device_->fd, hooks);
    IpStackParameters parameters{.local = asio::ip::make_address(tun_test::stack_address),
                                 .peer = asio::ip::make_address(tun_test::linux_address),
                                 .mtu = mtu};
    auto stack = start_ip_stack(io_.get_executor(), std::move(link), parameters);
    EXPECT_TRUE(stack.has_value());
    return stack ? *stack : nullptr;
  }

  // Runs `op` on the test's io_context; the stack's callbacks arrive from
  // lwIP's thread, so the context waits for them rather than running dry.
  template <class T>
  T run(asio::awaitable<T> op) {
    std::optional<T> result;
    asio::co_spawn(io_, std::move(op), [&](std::exception_ptr failure, T value) {
      if (failure) std::rethrow_exception(failure);
      result = std::move(value);
    });
    // Without the guard, run_one would return at once whenever the context had nothing queued,
    // though a callback from lwIP's thread was still to come. restart clears the stopped state an
    // earlier run may have left. The loop ends as soon as the result is there, so other handlers
    // stay queued until the next run.
    auto guard = asio::make_work_guard(io_);
    io_.restart();
    while (!result) io_.run_one();
    return std::move(*result);
  }

  static inline tun_test::TunDevice* device_ = nullptr;
  asio::io_context io_;
};

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  // i * 7 alone repeats every 256 bytes; i / 251 shifts it so that a lost or displaced block
  // shows. With seed 1, byte 0 is 1 and byte 256 is 1 + 1792 + 1, which is 2 modulo 256.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

asio::awaitable<bool> send_all(tethrix::ByteStream& stream, std::vector<std::uint8_t> bytes) {
  auto sent = co_await tethrix::write_all(stream, bytes);
  co_return sent.has_value();
}

asio::awaitable<std::vector<std::uint8_t>> receive(tethrix::ByteStream& stream, std::size_t size) {
  auto bytes = co_await tethrix::read_growing(stream, size);
  // A failed read becomes an empty vector, which cannot equal the non-empty pattern echo_through
  // compares it with.
  co_return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

// Echoes `size` bytes through one connection, writing and reading at once.
asio::awaitable<bool> echo_through(WifiTunnelStackPtr stack, std::uint16_t port, std::size_t size,
                                   std::uint8_t seed) {
  auto stream = co_await stack->connect_tcp(port);
  if (!stream) co_return false;
  const auto sent = pattern(size, seed);
  // Both directions must run together: the server stops reading while it cannot write its echo, so
  // a large send with nobody reading could stall once the buffers fill. send_all gets its own
  // copy, which keeps `sent` usable for the comparison.
  auto [written, echoed] = co_await (send_all(**stream, sent) && receive(**stream, size));
  co_return written && echoed == sent;
}

TEST_F(TunnelStackTest, SeveralConnectionsCarryTheirOwnBytesOverALossyLink) {
  LinuxServer server(echo);
  struct Case {
    const char* name;
    tun_test::Hooks hooks;
  };
  const Case cases[] = {
      {"clean", {}},
      {"drop", {.drop_every = 7}},
      {"duplicate", {.duplicate_every = 3}},
      {"reorder", {.reorder_every = 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stack = start(c.hooks);
    ASSERT_TRUE(stack);
    const std::uint16_t port = server.port();
    auto all = [](WifiTunnelStackPtr stack, std::uint16_t port) -> asio::awaitable<bool> {
      // The three connections share one stack at the same time. Their seeds differ, so bytes
      // delivered to the wrong connection would not match, and the one-byte transfer covers the
      // smallest payload.
      auto [a, b, c] = co_await (echo_through(stack, port, 60000, 1) && echo_through(stack, port, 40000, 2) &&
                                 echo_through(stack, port, 1, 3));
      co_return a && b && c;
    };
    EXPECT_TRUE(run(all(stack, port)));
    // All links read from the same TUN queue, so a stack still reading could take packets meant
    // for the next case's stack.
    stack->shutdown();
  }
}

TEST_F(TunnelStackTest, APortNobodyListensOnIsRefused) {
  auto stack = start({});
  ASSERT_TRUE(stack);
  auto refused = run([](WifiTunnelStackPtr stack) -> asio::awaitable<boost::system::error_code> {
    // Port 9 (discard) has no listener in the fresh namespace.
    auto stream = co_await stack->connect_tcp(9);
    // An unexpected success gives an empty error code, which equals neither of the errors expected
    // below.
    co_return stream ? boost::system::error_code{} : stream.error();
  }(stack));
  EXPECT_EQ(refused, asio::error::connection_refused);
  auto zero = run([](WifiTunnelStackPtr stack) -> asio::awaitable<boost::system::error_code> {
    auto stream = co_await stack->connect_tcp(0);
    co_return stream ? boost::system::error_code{} : stream.error();
  }(stack));
  EXPECT_EQ(zero, asio::error::invalid_argument);
}

TEST_F(TunnelStackTest, APeerResetFailsOnlyThatConnection) {
  // Closing with a zero linger time makes Linux answer with RST.
  LinuxServer resetting([](int connection) {
    char byte;
    if (read(connection, &byte, 1) != 1) return;
    // This only arms the reset. The RST goes out when the LinuxServer worker closes the connection
    // after this function returns. Waiting for one byte first makes sure the client has connected
    // and written.
    linger now{.l_onoff = 1, .l_linger = 0};
    setsockopt(connection, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  });
  LinuxServer echoing(echo);
  auto stack = start({});
  ASSERT_TRUE(stack);
  auto outcome = run([](WifiTunnelStackPtr stack, std::uint16_t reset_port,
                        std::uint16_t echo_port) -> asio::awaitable<std::pair<bool, bool>> {
    auto doomed = co_await stack->connect_tcp(reset_port);
    if (!doomed) co_return std::pair{false, false};
    const std::vector<std::uint8_t> one = {1};
    co_await tethrix::write_all(**doomed, one);
    std::vector<std::uint8_t> buffer(16);
    auto read = co_await (*doomed)->read_some(buffer);
    // io_error() is tested before it is dereferenced, since a read can also fail without a socket
    // error.
    const bool reset = !read && read.error().io_error() && *read.error().io_error() == asio::error::connection_reset;
    // Runs on the same stack after the reset, which shows that the tunnel itself survived.
    co_return std::pair{reset, co_await echo_through(stack, echo_port, 5000, 9)};
  }(stack, resetting.port(), echoing.port()));
  EXPECT_TRUE(outcome.first) << "the reset connection's read did not fail with connection_reset";
  EXPECT_TRUE(outcome.second) << "another connection on the same tunnel broke";
}

TEST_F(TunnelStackTest, ShutdownFailsOpenConnectionsAndRefusesNewOnes) {
  LinuxServer server(echo);
  auto stack = start({});
  ASSERT_TRUE(stack);
  auto outcome = run([](WifiTunnelStackPtr stack, std::uint16_t port) -> asio::awaitable<std::pair<bool, bool>> {
    auto open = co_await stack->connect_tcp(port);
    if (!open) co_return std::pair{false, false};
    stack->shutdown();
    stack->shutdown();  // a second request is ignored
    std::vector<std::uint8_t> buffer(16);
    // The read begins after the shutdown, so it has to fail by itself rather than wait for data.
    auto read = co_await (*open)->read_some(buffer);
    auto again = co_await stack->connect_tcp(port);
    co_return std::pair{!read.has_value(), !again && again.error() == asio::error::connection_aborted};
  }(stack, server.port()));
  EXPECT_TRUE(outcome.first);
  EXPECT_TRUE(outcome.second);
  EXPECT_FALSE(stack->running());
}

TEST(TunnelSegmentSize, CapsTheMtuAndKeepsTheMinimum) {
  // The segment is the MTU less 60 bytes, 40 for the IPv6 header and 20 for TCP: 1500 gives 1440.
  // MTUs above 8192 count as 8192, hence 8132 for 16000. Below 596 the result stays at 536, which
  // also covers 40 and 0, where the subtraction would go below zero. Needs no TUN device, so it
  // runs without root.
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {
      {16000, 8132}, {8192, 8132}, {1500, 1440}, {1280, 1220}, {596, 536}, {500, 536}, {40, 536}, {0, 536}};
  for (auto [mtu, segment] : cases) {
    SCOPED_TRACE(mtu);
    EXPECT_EQ(tunnel_segment_size(mtu), segment);
  }
}

}  // namespace
}  // namespace device::wifi
