/*
 * Moves whole IP packets between tunnels and the kernel, and cuts byte streams into such packets.
 * A single pending read on the TUN device looks up each IPv6 packet's destination in the `tunnels`
 * map and calls the function attached for it; `send` writes the other way. A tunnel first takes an
 * address from next_host_address and then attaches with it. PacketCutter stands apart from the
 * device: bytes go in through `feed` and packets come out through repeated calls of `next`.
 */
#include "tests/sim/wifi_phone_tun.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include <boost/asio/posix/stream_descriptor.hpp>

#if defined(__linux__)
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#endif

namespace phone_sim {

namespace asio = boost::asio;
using asio::ip::address_v6;

struct PhoneTun::State {
  std::unique_ptr<asio::posix::stream_descriptor> device;
  address_v6 phone;
  std::uint32_t next_host = 2;
  std::map<address_v6, Deliver> tunnels;
  Bytes buffer = Bytes(65536);
  bool stopped = false;
};

namespace {

// Each completion starts the next read, so one buffer is enough; the packet is copied out before
// that read can overwrite it. The destination fills bytes 24 to 39 of the IPv6 header, hence the
// minimum of 40. Packets for an address without a tunnel are dropped.
void read_packets(std::shared_ptr<PhoneTun::State> state) {
  state->device->async_read_some(asio::buffer(state->buffer), [state](const boost::system::error_code& ec,
                                                                      std::size_t size) {
    if (ec || state->stopped) return;
    // A TUN read is one whole packet; only IPv6 is routed to tunnels.
    if (size >= 40 && (state->buffer[0] >> 4) == 6) {
      address_v6::bytes_type destination{};
      std::memcpy(destination.data(), state->buffer.data() + 24, destination.size());
      const auto tunnel = state->tunnels.find(address_v6(destination));
      if (tunnel != state->tunnels.end())
        tunnel->second(Bytes(state->buffer.begin(), state->buffer.begin() + static_cast<std::ptrdiff_t>(size)));
    }
    read_packets(state);
  });
}

}  // namespace

PhoneTun::PhoneTun(asio::any_io_executor executor, const std::string& name, address_v6 phone_address)
    : state_(std::make_shared<State>()) {
  state_->phone = phone_address;
#if defined(__linux__)
  // IFNAMSIZ counts the terminating zero, so 15 characters is the longest name that fits.
  if (name.size() >= IFNAMSIZ) throw std::runtime_error("the TUN name " + name + " is too long");
  const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("/dev/net/tun: ") + std::strerror(errno));
  ifreq request{};
  // Without IFF_NO_PI the kernel puts 4 bytes before each packet, and the version check on the
  // first byte would read those.
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  if (::ioctl(fd, TUNSETIFF, &request) != 0) {
    // Taken before close, which may overwrite errno.
    const std::string why = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("TUNSETIFF " + name + ": " + why);
  }
  state_->device = std::make_unique<asio::posix::stream_descriptor>(executor, fd);
  // The name and address are the simulator's own, never outside input.
  const std::string setup = "ip link set lo up && ip link set " + name + " mtu 16000 up && ip -6 addr add " +
                            phone_address.to_string() + "/64 dev " + name + " nodad";
  // The commands are joined by &&, so this status covers all three. "nodad" makes the address
  // usable at once; otherwise it would stay tentative for a while and binding to it would fail.
  if (std::system(setup.c_str()) != 0) throw std::runtime_error("ip could not set " + name + " up");
  read_packets(state_);
#else
  (void)executor;
  (void)name;
  throw std::runtime_error("the Wi-Fi side needs Linux's TUN devices");
#endif
}

PhoneTun::~PhoneTun() {
  state_->stopped = true;
  state_->tunnels.clear();
  if (state_->device) {
    boost::system::error_code ignored;
    state_->device->close(ignored);
  }
}

address_v6 PhoneTun::phone_address() const { return state_->phone; }

address_v6 PhoneTun::next_host_address() {
  address_v6::bytes_type bytes = state_->phone.to_bytes();
  // The counter replaces the low 32 bits and only grows, so a detached address is not handed out
  // again soon. With a phone at fd00:1::1 the first tunnel gets fd00:1::2.
  const std::uint32_t n = state_->next_host++;
  bytes[12] = static_cast<std::uint8_t>(n >> 24);
  bytes[13] = static_cast<std::uint8_t>(n >> 16);
  bytes[14] = static_cast<std::uint8_t>(n >> 8);
  bytes[15] = static_cast<std::uint8_t>(n);
  return address_v6(bytes);
}

void PhoneTun::attach(address_v6 host, Deliver deliver) { state_->tunnels[host] = std::move(deliver); }
void PhoneTun::detach(address_v6 host) { state_->tunnels.erase(host); }

void PhoneTun::send(const Bytes& packet) {
  if (!state_->device) return;
  [[maybe_unused]] const auto written = ::write(state_->device->native_handle(), packet.data(), packet.size());
}

void PacketCutter::feed(const std::uint8_t* data, std::size_t size) {
  // Once all bytes are consumed the storage is reused without moving anything.
  if (start_ > 0 && start_ == pending_.size()) {
    pending_.clear();
    start_ = 0;
  }
  pending_.insert(pending_.end(), data, data + size);
}

bool PacketCutter::next(Bytes& packet) {
  // Broken is final: without a valid length there is no telling where the next packet starts.
  if (broken_) return false;
  const std::size_t have = pending_.size() - start_;
  if (have < 1) return false;
  const std::uint8_t* head = pending_.data() + start_;
  std::size_t size = 0;
  switch (head[0] >> 4) {
    case 6:
      if (have < 6) return false;
      // Payload length bytes 0x05 0x00 mean 1280, so the packet takes 1320 bytes with its header.
      size = 40 + ((std::size_t{head[4]} << 8) | head[5]);
      break;
    case 4:
      if (have < 4) return false;
      size = (std::size_t{head[2]} << 8) | head[3];
      if (size < 20) broken_ = true;
      break;
    default:
      broken_ = true;
  }
  if (broken_ || have < size) return false;
  packet.assign(head, head + size);
  start_ += size;
  // Consumed bytes are removed only after more than 65536 have gathered, so the rest is not
  // shifted for each packet.
  if (start_ > 65536) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  return true;
}

}  // namespace phone_sim
