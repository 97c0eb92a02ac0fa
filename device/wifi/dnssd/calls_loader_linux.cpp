// avahi's DNS-SD client as the program sees it: the DNS-SD module is opened
// the first time the calls are wanted, so that a command that never looks
// for a phone on the network never loads avahi and its D-Bus client.
#include <cerrno>
#include <expected>

#include "base/module.h"
#include "device/wifi/dnssd/dnssd_module.h"

namespace device::wifi::dnssd {
namespace {

// Without the module every request fails to start, as the library's own
// calls fail when they cannot work.
class MissingCalls final : public DnssdCalls {
public:
  Started browse(const char*, const char*, BrowseHandler) override { return failed(); }
  Started resolve(const char*, const char*, const char*, ResolveHandler) override { return failed(); }
  Started look_up_addresses(const char*, AddressHandler) override { return failed(); }
  int socket(Request) override { return -1; }
  ErrorCode process(Request) override { return error_unknown; }
  void release(Request) override {}
  base::MonoClock::time_point now() override { return base::MonoClock::now(); }
  std::expected<int, std::error_code> poll(std::span<pollfd> sockets, int timeout_ms) override {
    const int ready = ::poll(sockets.data(), sockets.size(), timeout_ms);
    if (ready < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return ready;
  }

private:
  static Started failed() { return Started{.error = error_unknown, .request = nullptr}; }
};

}  // namespace

const std::string_view bonjour_daemon_name = "avahi-daemon";

std::string_view discovery_setup_note() {
  return "Finding it over Wi-Fi needs the avahi-daemon service running on this computer (Debian's "
         "avahi-daemon package).";
}

std::shared_ptr<DnssdCalls> system_dnssd_calls() {
  static const std::expected<const void*, std::string> module = base::load_module(dnssd_module_file, dnssd_module_entry);
  if (!module) return std::make_shared<MissingCalls>();
  return static_cast<const DnssdModule*>(*module)->make();
}

}  // namespace device::wifi::dnssd
