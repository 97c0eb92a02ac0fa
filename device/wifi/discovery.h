#pragma once
// Finding recorded phones on the network: a browse on a blocking thread,
// its adverts matched to the usable Wi-Fi records, and the context's address
// table brought up to date.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async.h"
#include "device/error.h"
#include "device/wifi/context.h"
#include "device/wifi/dnssd/advert.h"
#include "device/wifi/dnssd/browse.h"
#include "device/wifi/dnssd/calls.h"

namespace device::wifi {

// Where browses run: the DNS-SD calls (their clock is the browse's clock)
// and the blocking threads that wait in them.
struct Bonjour {
  std::shared_ptr<dnssd::DnssdCalls> calls;
  base::BlockingExecutor pool;
};

// browse_remote_pairing on a blocking thread, without blocking the caller's
// executor. Its error text becomes Io; a thread that ends without a result
// (it threw, or the caller was cancelled) becomes Io "network discovery
// stopped: {}". A caller that is cancelled also ends the browse at its next
// wake, so the blocking thread is free at once.
boost::asio::awaitable<std::expected<std::vector<dnssd::Advert>, DeviceError>> run_discovery_blocking(
    Bonjour bonjour, base::MonoClock::time_point deadline, dnssd::StopTest stop);

// The recorded phones (the one udid, or every usable one) found within
// `allowed`, by udid. Without a usable record nothing is browsed and the
// address table is left alone. Found phones replace their table entries; a
// browse for every phone also sets last_full_browse and drops the entries
// of phones it did not find.
boost::asio::awaitable<std::expected<std::vector<dnssd::FoundPhone>, DeviceError>> discover_phones(
    Bonjour bonjour, base::MonoClock::duration allowed, WifiContext context, std::optional<std::string> udid);

}  // namespace device::wifi
