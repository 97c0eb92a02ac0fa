#include "device/wifi/discovery.h"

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

}  // namespace

asio::awaitable<std::expected<std::vector<Advert>, DeviceError>> run_discovery_blocking(
    Bonjour bonjour, base::MonoClock::time_point deadline, StopTest stop) {
  // The job owns what it touches: a cancelled caller leaves it running to
  // its deadline.
  auto job = [calls = bonjour.calls, deadline, stop = std::move(stop)]() -> AdvertsResult {
    return browse_remote_pairing(*calls, deadline, stop);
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
