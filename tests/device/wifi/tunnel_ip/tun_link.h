#pragma once
// A TUN device in a network namespace of the test's own, seen by the stack
// as its tunnel stream: the packets lwIP sends reach Linux's TCP, and
// Linux's replies come back as the stream's bytes. Hooks mangle the packets
// on their way to Linux as a lossy link would. Needs root.

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>

#include "device-protocol/stream.h"
#include "device-protocol/tunnel_ip/packet_framing.h"

namespace tun_test {

inline constexpr const char* tun_name = "ptun0";
inline constexpr const char* linux_address = "fd00:5::1";
inline constexpr const char* stack_address = "fd00:5::2";

// Moves the process into a fresh network namespace and makes the TUN
// device there; the file descriptor, or a reason to skip.
struct TunDevice {
  int fd = -1;
  std::string skip_reason;
};

inline TunDevice make_tun_device() {
  if (geteuid() != 0) return {.skip_reason = "needs root for a network namespace and a TUN device"};
  if (unshare(CLONE_NEWNET) != 0) return {.skip_reason = std::string("unshare: ") + std::strerror(errno)};
  const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {.skip_reason = std::string("/dev/net/tun: ") + std::strerror(errno)};
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, tun_name, IFNAMSIZ - 1);
  if (ioctl(fd, TUNSETIFF, &request) != 0) {
    close(fd);
    return {.skip_reason = std::string("TUNSETIFF: ") + std::strerror(errno)};
  }
  const std::string setup = std::string("ip link set lo up && ip link set ") + tun_name + " mtu 1500 up && ip -6 addr add " +
                            linux_address + "/64 dev " + tun_name + " nodad";
  if (std::system(setup.c_str()) != 0) {
    close(fd);
    return {.skip_reason = "ip could not set the TUN device up"};
  }
  return {.fd = fd};
}

struct Hooks {
  unsigned drop_every = 0;       // drop packet n when n % drop_every == 0
  unsigned duplicate_every = 0;  // send packet n twice
  unsigned reorder_every = 0;    // hold packet n back until after the next
};

class TunLink final : public tethrix::ByteStream {
public:
  TunLink(boost::asio::io_context& io, int fd, Hooks hooks) : device_(io, dup(fd)), hooks_(hooks) {}

  boost::asio::awaitable<tethrix::Result<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    if (taken_ == packet_.size()) {
      packet_.resize(65536);
      auto [error, count] = co_await device_.async_read_some(boost::asio::buffer(packet_),
                                                             boost::asio::as_tuple(boost::asio::use_awaitable));
      if (error) co_return std::unexpected(tethrix::DeviceLibraryError::socket(error));
      packet_.resize(count);
      taken_ = 0;
    }
    const std::size_t count = std::min(buffer.size(), packet_.size() - taken_);
    std::memcpy(buffer.data(), packet_.data() + taken_, count);
    taken_ += count;
    co_return count;
  }

  boost::asio::awaitable<tethrix::Result<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override {
    splitter_.feed(bytes);
    for (;;) {
      auto packet = splitter_.next();
      if (!packet) co_return std::unexpected(packet.error());
      if (!*packet) break;
      pass(std::move(**packet));
    }
    co_return bytes.size();
  }

  boost::asio::awaitable<tethrix::Result<void>> flush() override { co_return tethrix::Result<void>{}; }
  void close() override {
    boost::system::error_code ignored;
    device_.close(ignored);
  }

  unsigned packets_sent() const { return count_; }

private:
  void send(const std::vector<std::uint8_t>& packet) {
    // A TUN write takes one whole packet; a full queue drops it like a link.
    [[maybe_unused]] auto written = ::write(device_.native_handle(), packet.data(), packet.size());
  }

  void pass(std::vector<std::uint8_t> packet) {
    const unsigned n = ++count_;
    if (hooks_.drop_every && n % hooks_.drop_every == 0) return;
    if (hooks_.reorder_every && n % hooks_.reorder_every == 0 && !held_) {
      held_ = std::move(packet);
      return;
    }
    send(packet);
    if (hooks_.duplicate_every && n % hooks_.duplicate_every == 0) send(packet);
    if (held_) {
      send(*held_);
      held_.reset();
    }
  }

  boost::asio::posix::stream_descriptor device_;
  Hooks hooks_;
  std::vector<std::uint8_t> packet_;
  std::size_t taken_ = 0;
  tethrix::PacketSplitter splitter_;
  std::optional<std::vector<std::uint8_t>> held_;
  unsigned count_ = 0;
};

}  // namespace tun_test
