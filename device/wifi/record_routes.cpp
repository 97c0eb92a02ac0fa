#include "device/wifi/record_routes.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/result.h"
#include "device/wifi/record.h"
#include "device/wifi/record_files.h"
#include "device/wifi/saved_addresses.h"
#include "device/wifi/session_pool.h"

namespace device::wifi {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// How long a listing looks on the network.
constexpr base::MonoClock::duration listing_browse = 2s + 500ms;
// A listing within this time of the last browse for every phone takes its
// table instead of browsing again.
constexpr std::chrono::seconds table_reuse(10);
// A phone on the local network answers a TCP connection within milliseconds;
// this also covers the race's stagger over a few saved addresses.
constexpr core::Duration saved_dial_limit = std::chrono::seconds(1);

using Endpoint = asio::ip::tcp::endpoint;
using Listing = DeviceResult<std::vector<std::string>>;

// Every phone reached at its saved addresses, by udid in order; when one is
// not, it waits until the browse beside it has surely ended, so that the
// browse's answer is the one taken.
asio::awaitable<Listing> reach_saved(std::map<std::string, std::vector<Endpoint>> saved, WifiConnectEnv env) {
  std::vector<std::string> udids;
  for (auto& [udid, addresses] : saved) {
    auto reached = co_await race_addresses(*env.clock, std::move(addresses), saved_dial_limit, env.dial);
    if (!reached) {
      co_await env.clock->sleep(listing_browse + saved_dial_limit);
      co_return std::unexpected(reached.error());
    }
    udids.push_back(udid);
  }
  co_return udids;
}

class RecordRoutes final : public WifiRoutes {
public:
  RecordRoutes(WifiContext context, Bonjour bonjour, WifiConnectEnv env)
      : context_(std::move(context)),
        bonjour_(std::move(bonjour)),
        env_(std::move(env)),
        sessions_(WifiSessionPool::make(*env_.clock)) {}
  RecordRoutes(const RecordRoutes&) = delete;
  RecordRoutes& operator=(const RecordRoutes&) = delete;

  std::vector<std::string> recorded() const override { return list_wifi_records(context_.folder); }

  bool has_record(const std::string& udid) const override {
    const std::vector<std::string> udids = recorded();
    return std::find(udids.begin(), udids.end(), udid) != udids.end();
  }

  // Reading the records also retires a record of an earlier version into
  // its unusable form, once.
  std::vector<std::string> record_warnings() override {
    std::vector<std::string> warnings;
    const WifiRecordListing listing = list_wifi_record_entries(context_);
    for (const WifiRecordEntry& entry : listing.entries)
      if (const auto* unusable = std::get_if<UnusableWifiRecord>(&entry))
        warnings.push_back(wifi_setup_again_message(*unusable));
    // Still set up: never told to set it up again.
    for (const KeyUnreadableRecord& record : listing.key_unreadable) warnings.push_back(key_unreadable_message(record));
    return warnings;
  }

  asio::awaitable<DeviceResult<std::vector<std::string>>> find_on_network() override {
    if (std::optional<std::vector<std::string>> recent = recent_udids()) co_return std::move(*recent);
    std::map<std::string, std::vector<Endpoint>> saved = saved_addresses();
    if (saved.empty()) co_return co_await browse();
    using namespace boost::asio::experimental::awaitable_operators;
    // Neither side throws: each gives a result, and the loser is cancelled.
    std::variant<Listing, Listing> first = co_await (reach_saved(saved, env_) || browse_or_wait());
    if (first.index() == 1) co_return std::move(std::get<1>(first));
    if (!std::get<0>(first)) co_return std::move(std::get<0>(first));
    // Reached where they last connected: the table holds them as a browse
    // for every phone would, so the listings of the next seconds reuse it.
    context_.address_table->with_lock([&](AddressTable& table) {
      const auto now = bonjour_.calls->now();
      for (auto& [udid, addresses] : saved)
        table.entries.insert_or_assign(
            udid, AddressEntry{.found_at = now, .addresses = std::move(addresses), .source = AddressSource::saved});
      table.last_full_browse = now;
    });
    co_return std::move(std::get<0>(first));
  }

  // A phone's session stays open between uses for a while, so the device
  // list's polling builds no tunnel each time.
  asio::awaitable<DeviceResult<std::unique_ptr<core::Session>>> open(std::string udid) override {
    WifiSessionPool::Opener connect = [context = context_, bonjour = bonjour_, env = env_, udid] {
      return open_wifi_session(context, bonjour, udid, env);
    };
    co_return co_await sessions_->open(std::move(udid), std::move(connect));
  }

private:
  asio::awaitable<Listing> browse() {
    CO_TRY(std::vector<dnssd::FoundPhone> found,
           co_await discover_phones(bonjour_, listing_browse, context_, std::nullopt));
    std::vector<std::string> udids;
    for (dnssd::FoundPhone& phone : found) udids.push_back(std::move(phone.udid));
    std::sort(udids.begin(), udids.end());
    co_return udids;
  }

  // A browse that fails at once (no Bonjour service) leaves the saved
  // addresses their time to answer before its error is taken.
  asio::awaitable<Listing> browse_or_wait() {
    Listing listed = co_await browse();
    if (!listed) co_await env_.clock->sleep(saved_dial_limit);
    co_return listed;
  }

  // The saved addresses of every usable record, or none unless each has some:
  // a phone without them can be found only by the browse.
  std::map<std::string, std::vector<Endpoint>> saved_addresses() const {
    std::map<std::string, std::vector<Endpoint>> saved;
    for (const WifiPairing& pairing : usable_wifi_records(context_)) {
      std::vector<Endpoint> addresses = load_saved_addresses(context_.folder, pairing.udid);
      if (addresses.empty()) return {};
      saved.emplace(pairing.udid, std::move(addresses));
    }
    return saved;
  }

  // The table's phones while the last browse for every phone is recent
  // (whole seconds elapsed 9 or fewer) and every recorded phone is in it: a
  // phone that left is looked for again at once, so it shows as soon as it
  // is back.
  std::optional<std::vector<std::string>> recent_udids() const {
    const auto now = bonjour_.calls->now();
    const std::vector<std::string> udids_recorded = recorded();
    return context_.address_table->with_lock([&](const AddressTable& table) -> std::optional<std::vector<std::string>> {
      if (!table.last_full_browse) return std::nullopt;
      if (std::chrono::duration_cast<std::chrono::seconds>(now - *table.last_full_browse) >= table_reuse)
        return std::nullopt;
      for (const std::string& udid : udids_recorded)
        if (!table.entries.contains(udid)) return std::nullopt;
      std::vector<std::string> udids;
      for (const auto& [udid, entry] : table.entries) udids.push_back(udid);
      return udids;
    });
  }

  WifiContext context_;
  Bonjour bonjour_;
  WifiConnectEnv env_;
  std::shared_ptr<WifiSessionPool> sessions_;
};

}  // namespace

std::shared_ptr<WifiRoutes> make_record_routes(WifiContext context, base::BlockingExecutor blocking) {
  Bonjour bonjour{.calls = dnssd::system_dnssd_calls(), .pool = std::move(blocking)};
  return std::make_shared<RecordRoutes>(std::move(context), std::move(bonjour), WifiConnectEnv{});
}

std::shared_ptr<WifiRoutes> make_record_routes(WifiContext context, Bonjour bonjour) {
  return std::make_shared<RecordRoutes>(std::move(context), std::move(bonjour), WifiConnectEnv{});
}

std::shared_ptr<WifiRoutes> make_record_routes(WifiContext context, Bonjour bonjour, WifiConnectEnv env) {
  return std::make_shared<RecordRoutes>(std::move(context), std::move(bonjour), std::move(env));
}

}  // namespace device::wifi
