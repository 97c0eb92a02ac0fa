#pragma once
// One bounded Bonjour browse for remote-pairing services ("_remotepairing._tcp"
// in "local."): each instance name is resolved once and each host looked up
// once, and every request stays open until the browse ends, so that later
// answers (a changed TXT record, a new address) still arrive. The reply
// handlers only queue events; the loop decides. Runs to its end on the
// calling thread, waiting at most 250 ms at a time.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "device/wifi/dnssd/advert.h"
#include "device/wifi/dnssd/calls.h"

namespace device::wifi::dnssd {

// Any device on the network can advertise, so one browse takes at most this
// much from it.
struct BrowseLimits {
  std::size_t names = 64;      // instance names resolved
  std::size_t hosts = 64;      // host names looked up
  std::size_t addresses = 16;  // addresses kept per service
};

// Asked with the adverts collected so far until it first holds; the browse
// then ends 150 ms later at most, so that the wanted phone's other addresses
// still come in.
using StopTest = std::function<bool(const std::vector<Advert>&)>;

// The adverts (services with at least one address, by instance name) at the
// deadline, or an error text: a browse that cannot start or that reports an
// error, a failed wait, or a name holding a zero byte. Once `abandon_fd`
// (when not -1) is readable the browse ends at its next wake with the
// adverts so far: whoever waited for it has gone, and the thread it holds
// should not wait on to the deadline.
std::expected<std::vector<Advert>, std::string> browse_remote_pairing(DnssdCalls& calls,
                                                                      base::MonoClock::time_point deadline,
                                                                      const StopTest& stop,
                                                                      BrowseLimits limits = {},
                                                                      int abandon_fd = -1);

// The text for a failed request ("the request") or browse ("browsing") and
// its DNS-SD code.
std::string bonjour_error_text(std::string_view what, ErrorCode code);

}  // namespace device::wifi::dnssd
