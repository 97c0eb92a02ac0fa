/*
 * Stands in for the DNS-SD calls when they cannot be had, so that callers hold an ordinary object
 * whose operations fail. Starting one returns an error and a null request, which leaves nothing to
 * process or release, and missing() gives the reason passed in at construction. The clock and poll
 * still work.
 */
#include <cerrno>
#include <utility>

#include "device/wifi/dnssd/calls.h"

namespace device::wifi::dnssd {
namespace {

class MissingCalls final : public DnssdCalls {
public:
  explicit MissingCalls(std::string reason) : reason_(std::move(reason)) {}

  Started browse(const char*, const char*, BrowseHandler) override { return failed(); }
  Started resolve(const char*, const char*, const char*, ResolveHandler) override { return failed(); }
  Started look_up_addresses(const char*, AddressHandler) override { return failed(); }
  // poll() ignores negative descriptors, so waiting on this one alone just runs to the timeout.
  int socket(Request) override { return -1; }
  ErrorCode process(Request) override { return error_unknown; }
  void release(Request) override {}
  // The clock and poll are repeated here because SystemDnssdCalls comes with a header that needs
  // dns_sd.h.
  base::MonoClock::time_point now() override { return base::MonoClock::now(); }
  std::expected<int, std::error_code> poll(std::span<pollfd> sockets, int timeout_ms) override {
    const int ready = ::poll(sockets.data(), sockets.size(), timeout_ms);
    if (ready < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return ready;
  }
  std::string missing() const override { return reason_; }

private:
  static Started failed() { return Started{.error = error_unknown, .request = nullptr}; }

  std::string reason_;
};

}  // namespace

std::shared_ptr<DnssdCalls> missing_dnssd_calls(std::string reason) {
  return std::make_shared<MissingCalls>(std::move(reason));
}

}  // namespace device::wifi::dnssd
