#include "device/wifi/discovery.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "base/result.h"
#include "device/wifi/advert_match.h"
#include "device/wifi/record.h"

namespace device::wifi {

using dnssd::Advert;
using dnssd::DnssdCalls;
using dnssd::FoundPhone;
using dnssd::StopTest;
namespace {

namespace asio = boost::asio;

using AdvertsResult = std::expected<std::vector<Advert>, std::string>;

// A pipe whose read end becomes readable once the browse's caller has gone
// (its coroutine finished or was dropped by a race), so the browse lets its
// blocking thread go at once instead of at its deadline: the runtime joins
// that thread before a command ends. Without a pipe the browse runs on to
// its deadline as before.
class Abandon {
public:
  Abandon() {
    if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    for (int fd : fds_)
      if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  Abandon(const Abandon&) = delete;
  Abandon& operator=(const Abandon&) = delete;
  ~Abandon() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  int read_end() const { return fds_[0]; }
  void fire() {
    const char byte = 1;
    if (fds_[1] >= 0) (void)!::write(fds_[1], &byte, 1);
  }

private:
  int fds_[2];
};

struct FireOnExit {
  std::shared_ptr<Abandon> abandon;
  ~FireOnExit() { abandon->fire(); }
};

}  // namespace

asio::awaitable<std::expected<std::vector<Advert>, DeviceError>> run_discovery_blocking(
    Bonjour bonjour, base::MonoClock::time_point deadline, StopTest stop) {
  // The job owns what it touches; a cancelled caller tells it to stop.
  auto abandon = std::make_shared<Abandon>();
  const FireOnExit fire_on_exit{abandon};
  auto job = [calls = bonjour.calls, deadline, stop = std::move(stop), abandon]() -> AdvertsResult {
    return browse_remote_pairing(*calls, deadline, stop, {}, abandon->read_end());
  };
  std::string stopped;
  try {
    AdvertsResult adverts = co_await base::run_blocking(bonjour.pool, job);
    if (!adverts) co_return std::unexpected(DeviceError::io(std::move(adverts).error()));
    co_return std::move(*adverts);
  } catch (const std::exception& e) {
    stopped = e.what();
  }
  co_return std::unexpected(DeviceError::io(fmt::format("network discovery stopped: {}", stopped)));
}

asio::awaitable<std::expected<std::vector<FoundPhone>, DeviceError>> discover_phones(
    Bonjour bonjour, base::MonoClock::duration allowed, WifiContext context, std::optional<std::string> udid) {
  std::vector<WifiPairing> usable = usable_wifi_records(context);
  if (usable.empty()) co_return std::vector<FoundPhone>{};
  // Matching needs only the udids and identity keys; the browse's thread
  // holds no other secret.
  auto pairings = std::make_shared<std::vector<WifiPairing>>();
  for (WifiPairing& pairing : usable) {
    WifiPairing kept;
    kept.udid = std::move(pairing.udid);
    kept.alt_irk = std::move(pairing.alt_irk);
    pairings->push_back(std::move(kept));
  }
  usable.clear();
  std::vector<std::string> wanted;
  if (udid)
    wanted.push_back(*udid);
  else
    for (const WifiPairing& pairing : *pairings) wanted.push_back(pairing.udid);
  // The stop test runs on the browse's thread over copies of its own.
  StopTest stop = [pairings, wanted = std::move(wanted)](const std::vector<Advert>& adverts) {
    return wanted_phone_found(adverts, *pairings, wanted);
  };
  const auto deadline = bonjour.calls->now() + allowed;
  std::shared_ptr<DnssdCalls> calls = bonjour.calls;
  CO_TRY(std::vector<Advert> adverts, co_await run_discovery_blocking(std::move(bonjour), deadline, std::move(stop)));
  std::vector<FoundPhone> found = match_adverts_to_records(adverts, *pairings);
  context.address_table->with_lock([&](AddressTable& table) {
    const auto now = calls->now();
    for (const FoundPhone& phone : found)
      table.entries.insert_or_assign(phone.udid, AddressEntry{.found_at = now, .addresses = phone.addresses});
    if (udid) return;
    table.last_full_browse = now;
    std::erase_if(table.entries, [&](const auto& entry) {
      return std::none_of(found.begin(), found.end(), [&](const FoundPhone& phone) { return phone.udid == entry.first; });
    });
  });
  co_return found;
}

}  // namespace device::wifi
