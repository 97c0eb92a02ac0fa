/*
 * Runs one Bonjour browse as a loop on the calling thread, through three chained kinds of request:
 * the browse yields instance names, a resolve turns a name into host, port and TXT record, and a
 * lookup turns a host into addresses. Handlers queue replies during process(), and the loop acts
 * on them once it returns, so no request is started from inside a callback. Requests started in a
 * round join the polled ones at its end. The loop stops at the deadline, soon after the stop test
 * holds, on abandonment or on an error; the destructor then releases what is open.
 */
#include "device/wifi/dnssd/browse.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "device-protocol/error.h"

namespace device::wifi::dnssd {
namespace {

namespace ip = boost::asio::ip;
using std::chrono::milliseconds;

constexpr std::string_view service_type = "_remotepairing._tcp";
constexpr std::string_view service_domain = "local.";
// Once the stop test holds, the wanted phone's other addresses usually
// arrive within this time.
constexpr milliseconds settle_time(150);
// The longest single wait, so that the deadline is kept to a quarter second.
constexpr milliseconds max_wait(250);

struct Found {
  std::string name, type, domain;
};
struct Resolved {
  std::string host;
  std::uint16_t port = 0;
  TxtMap txt;
};
struct AddressFound {
  std::uint32_t interface_index = 0;
  ip::address address;
};
struct ReplyError {
  ErrorCode code = no_error;
};
using Event = std::variant<Found, Resolved, AddressFound, ReplyError>;
using EventQueue = std::deque<Event>;

enum class Kind { browse, resolve, lookup };

struct OpenRequest {
  Request handle = nullptr;
  Kind kind = Kind::browse;
  std::string subject;  // the instance name of a resolve, the host of a lookup
  // On the heap because the reply handler holds a raw pointer to the queue: the queue must stay at
  // one address while this struct moves from added_ to open_ or a vector grows.
  std::unique_ptr<EventQueue> events;
  bool failed = false;
};

std::string text_of(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// A name as the C call takes it.
std::expected<std::string, std::string> c_name(std::string_view name) {
  // The library takes C strings, which would end at the first zero byte and so ask for a
  // different, shorter name.
  if (name.find('\0') != std::string_view::npos)
    return std::unexpected(fmt::format("name contains a NUL byte: {}", tethrix::quoted_for_diagnostic(name)));
  return std::string(name);
}

// Replies without the add flag are dropped, so a service withdrawn during the browse keeps what
// was already collected for it.
BrowseHandler queue_browse(EventQueue* events) {
  return [events](const BrowseReply& reply) {
    if (reply.error != no_error)
      events->push_back(ReplyError{reply.error});
    else if ((reply.flags & flag_add) != 0)
      events->push_back(Found{text_of(reply.name), text_of(reply.type), text_of(reply.domain)});
  };
}

ResolveHandler queue_resolve(EventQueue* events) {
  return [events](const ResolveReply& reply) {
    if (reply.error != no_error) {
      events->push_back(ReplyError{reply.error});
      return;
    }
    // Everything is copied or parsed now, since the reply's pointers die when the handler returns.
    events->push_back(Resolved{text_of(reply.host), ntohs(reply.port_network_order), parse_txt_record(reply.txt)});
  };
}

AddressHandler queue_address(EventQueue* events) {
  return [events](const AddressReply& reply) {
    // Lookup errors are dropped here rather than queued; the host simply gains no address from
    // that reply.
    if (reply.error != no_error || (reply.flags & flag_add) == 0 || reply.address == nullptr) return;
    if (reply.address->sa_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(reply.address);
      events->push_back(AddressFound{reply.interface_index, ip::address_v4(ntohl(v4->sin_addr.s_addr))});
    } else if (reply.address->sa_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(reply.address);
      ip::address_v6::bytes_type bytes{};
      // IPv6 bytes stay in network order, as address_v6 expects them. The interface index travels
      // beside the address, and add_address makes the scope from it.
      std::memcpy(bytes.data(), v6->sin6_addr.s6_addr, bytes.size());
      events->push_back(AddressFound{reply.interface_index, ip::address_v6(bytes)});
    }
  };
}

// What is known of one instance name. It may have no addresses yet, and adverts() leaves it out
// until it has one.
struct Service {
  std::string host;
  std::vector<Endpoint> addresses;
  TxtMap txt;
  std::uint16_t port = 0;
};

class Browse {
public:
  Browse(DnssdCalls& calls, BrowseLimits limits, int abandon_fd)
      : calls_(calls), limits_(limits), abandon_fd_(abandon_fd) {}
  Browse(const Browse&) = delete;
  Browse& operator=(const Browse&) = delete;
  // However the browse ends, every request is released.
  ~Browse() {
    // The handles go before the members are destroyed, because the handlers still point into the
    // event queues those members own.
    for (OpenRequest& request : open_) calls_.release(request.handle);
    // An error part way through a round leaves new requests here that never reached open_.
    for (OpenRequest& request : added_) calls_.release(request.handle);
  }

  std::expected<std::vector<Advert>, std::string> run(base::MonoClock::time_point deadline, const StopTest& stop);

private:
  std::expected<void, std::string> start_browse();
  std::expected<void, std::string> handle(OpenRequest& request, Event& event);
  std::expected<void, std::string> resolve(const Found& found);
  std::expected<void, std::string> take_resolved(const std::string& name, Resolved& resolved);
  void take_address(const std::string& host, const AddressFound& found);
  void add_address(Service& service, const AddressFound& found) const;
  std::expected<void, std::string> wait_and_process(int timeout_ms);
  std::vector<Advert> adverts() const;

  DnssdCalls& calls_;
  BrowseLimits limits_;
  int abandon_fd_;
  bool abandoned_ = false;
  std::map<std::string, Service> services_;
  // Instance names already taken up, including those whose resolve failed to start, so a name is
  // not tried twice.
  std::set<std::string> seen_;
  std::set<std::string> looked_up_;
  // What each host's lookup has answered so far, for services on that host
  // resolved after the answers came.
  std::map<std::string, std::vector<AddressFound>> host_answers_;
  std::vector<OpenRequest> open_;   // the browse first
  std::vector<OpenRequest> added_;  // started while the open ones were handled
};

std::expected<void, std::string> Browse::start_browse() {
  const auto type = c_name(service_type);
  if (!type) return std::unexpected(type.error());
  const auto domain = c_name(service_domain);
  if (!domain) return std::unexpected(domain.error());
  auto events = std::make_unique<EventQueue>();
  const Started started = calls_.browse(type->c_str(), domain->c_str(), queue_browse(events.get()));
  if (started.error != no_error || started.request == nullptr) {
    // An error may still come with a handle, which nobody else would release.
    if (started.request != nullptr) calls_.release(started.request);
    // Named as the key store names its own missing module, so the person
    // sees which file or library to install rather than a bare code.
    if (const std::string missing = calls_.missing(); !missing.empty())
      return std::unexpected(fmt::format("the Bonjour module could not be loaded: {}", missing));
    // A null handle without an error code reports code 0.
    return std::unexpected(bonjour_error_text("the request", started.error));
  }
  open_.push_back(OpenRequest{.handle = started.request, .kind = Kind::browse, .events = std::move(events)});
  return {};
}

std::expected<void, std::string> Browse::resolve(const Found& found) {
  // Repeated announcements of a name, such as one per interface, end here. With the default limit
  // the 65th distinct name is ignored, while names already taken up go on receiving answers.
  if (seen_.contains(found.name) || seen_.size() >= limits_.names) return {};
  seen_.insert(found.name);
  const auto name = c_name(found.name);
  if (!name) return std::unexpected(name.error());
  const auto type = c_name(found.type);
  if (!type) return std::unexpected(type.error());
  const auto domain = c_name(found.domain);
  if (!domain) return std::unexpected(domain.error());
  auto events = std::make_unique<EventQueue>();
  const Started started =
      calls_.resolve(name->c_str(), type->c_str(), domain->c_str(), queue_resolve(events.get()));
  // A resolve that cannot start leaves that service without addresses.
  if (started.request == nullptr) return {};
  if (started.error != no_error) {
    calls_.release(started.request);
    return {};
  }
  // Not open_, because wait_and_process is walking that vector and holds a reference into it;
  // growing it here could invalidate the reference.
  added_.push_back(OpenRequest{
      .handle = started.request, .kind = Kind::resolve, .subject = found.name, .events = std::move(events)});
  return {};
}

std::expected<void, std::string> Browse::take_resolved(const std::string& name, Resolved& resolved) {
  auto [at, inserted] = services_.try_emplace(name, Service{.host = resolved.host, .port = resolved.port});
  Service& service = at->second;
  // A service that moved to another host must not keep the old host's addresses.
  if (service.host != resolved.host) {
    service.host = resolved.host;
    service.addresses.clear();
  }
  service.port = resolved.port;
  // Endpoints carry the port, so a changed port is written into the addresses already held;
  // otherwise a later answer for the same address would be listed again beside the old port.
  for (Endpoint& address : service.addresses) address.port(resolved.port);
  service.txt = std::move(resolved.txt);
  // A host is looked up once even when several services share it. If the second service resolves
  // after the answers came, it gets its addresses from this store. This must come before the early
  // return below, which is the path such a service takes.
  if (const auto answers = host_answers_.find(resolved.host); answers != host_answers_.end())
    for (const AddressFound& found : answers->second) add_address(service, found);
  if (looked_up_.contains(resolved.host) || looked_up_.size() >= limits_.hosts) return {};
  looked_up_.insert(resolved.host);
  const auto host = c_name(resolved.host);
  if (!host) return std::unexpected(host.error());
  auto events = std::make_unique<EventQueue>();
  const Started started = calls_.look_up_addresses(host->c_str(), queue_address(events.get()));
  if (started.request == nullptr) return {};
  if (started.error != no_error) {
    calls_.release(started.request);
    return {};
  }
  added_.push_back(OpenRequest{
      .handle = started.request, .kind = Kind::lookup, .subject = resolved.host, .events = std::move(events)});
  return {};
}

void Browse::take_address(const std::string& host, const AddressFound& found) {
  if (found.address.is_unspecified()) return;
  std::vector<AddressFound>& answers = host_answers_[host];
  // The interface counts too: the same link-local address seen on interfaces 4 and 5 is two
  // different destinations.
  const bool repeat = std::any_of(answers.begin(), answers.end(), [&](const AddressFound& known) {
    return known.address == found.address && known.interface_index == found.interface_index;
  });
  if (!repeat && answers.size() < limits_.addresses) answers.push_back(found);
  // Services on this host that are already resolved get the address now; later ones read it from
  // host_answers_.
  for (auto& [name, service] : services_)
    if (service.host == host) add_address(service, found);
}

void Browse::add_address(Service& service, const AddressFound& found) const {
  Endpoint address(found.address, service.port);
  if (found.address.is_v6()) {
    ip::address_v6 v6 = found.address.to_v6();
    // A link-local address means nothing without the interface it came on.
    v6.scope_id(v6.is_link_local() ? found.interface_index : 0);
    address = Endpoint(v6, service.port);
  }
  auto& list = service.addresses;
  // The limit applies before sorting, so a full list keeps the addresses that came first, even if
  // a later one would rank better.
  if (std::find(list.begin(), list.end(), address) != list.end() || list.size() >= limits_.addresses) return;
  list.push_back(address);
  sort_by_preference(list);
}

std::expected<void, std::string> Browse::handle(OpenRequest& request, Event& event) {
  // An event counts only when it fits the kind of request it came from. Errors returned from here
  // end the whole browse.
  if (auto* found = std::get_if<Found>(&event); found && request.kind == Kind::browse) return resolve(*found);
  if (auto* resolved = std::get_if<Resolved>(&event); resolved && request.kind == Kind::resolve)
    return take_resolved(request.subject, *resolved);
  if (auto* address = std::get_if<AddressFound>(&event); address && request.kind == Kind::lookup)
    take_address(request.subject, *address);
  if (auto* error = std::get_if<ReplyError>(&event); error && request.kind == Kind::browse)
    return std::unexpected(bonjour_error_text("browsing", error->code));
  // Errors of resolves and events that do not fit their request change nothing.
  return {};
}

// One round: wait, read the replies, act on them, then bring the request list up to date.
// sockets[i] belongs to open_[i], so open_ must not change size until the replies have been
// handled.
std::expected<void, std::string> Browse::wait_and_process(int timeout_ms) {
  std::vector<pollfd> sockets;
  sockets.reserve(open_.size());
  for (const OpenRequest& request : open_)
    sockets.push_back(pollfd{.fd = calls_.socket(request.handle), .events = POLLIN, .revents = 0});
  // Last, so the requests keep their positions.
  if (abandon_fd_ >= 0) sockets.push_back(pollfd{.fd = abandon_fd_, .events = POLLIN, .revents = 0});
  const auto ready = calls_.poll(sockets, timeout_ms);
  if (!ready) {
    // A signal counts as a round without answers; run() works out the next timeout from the clock,
    // so the deadline does not slip.
    if (ready.error() == std::errc::interrupted) return {};
    return std::unexpected(fmt::format("waiting for Bonjour answers failed: {}", ready.error().message()));
  }
  // Checked before any replies are processed, so an abandoned browse does no further work and
  // run() returns what it has.
  if (abandon_fd_ >= 0 && sockets.back().revents != 0) {
    abandoned_ = true;
    return {};
  }
  for (std::size_t i = 0; i < open_.size(); ++i) {
    // process() blocks when no reply is waiting, so it is called just for sockets that poll
    // reported. After a timeout all of them are skipped.
    if (sockets[i].revents == 0) continue;
    OpenRequest& request = open_[i];
    if (calls_.process(request.handle) != no_error) {
      // Only marked here, since removing it would shift the later requests away from their
      // sockets. Events it queued before failing are dropped with it.
      request.failed = true;
      continue;
    }
    while (!request.events->empty()) {
      Event event = std::move(request.events->front());
      request.events->pop_front();
      if (auto handled = handle(request, event); !handled) return handled;
    }
  }
  // Read before the removals: once the browse itself is erased, the front would be some other
  // request.
  const bool browse_failed = open_.front().failed;
  // Backwards, so that erasing an element does not move those still to be visited.
  for (std::size_t i = open_.size(); i-- > 0;) {
    if (!open_[i].failed) continue;
    calls_.release(open_[i].handle);
    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (browse_failed) return std::unexpected(std::string("the system Bonjour service stopped browsing"));
  // The new requests are polled from the next round on.
  for (OpenRequest& request : added_) open_.push_back(std::move(request));
  added_.clear();
  return {};
}

std::vector<Advert> Browse::adverts() const {
  std::vector<Advert> adverts;
  for (const auto& [name, service] : services_) {
    if (service.addresses.empty()) continue;
    adverts.push_back(Advert{
        .name = name, .host = service.host, .addresses = service.addresses, .txt = service.txt, .port = service.port});
  }
  return adverts;
}

std::expected<std::vector<Advert>, std::string> Browse::run(base::MonoClock::time_point deadline,
                                                            const StopTest& stop) {
  if (auto started = start_browse(); !started) return std::unexpected(started.error());
  bool stop_held = false;
  for (;;) {
    // Comes before the stop test and the deadline, so the loop ends without another wait.
    if (abandoned_) return adverts();
    const auto now = calls_.now();
    if (!stop_held) {
      const std::vector<Advert> so_far = adverts();
      // The test is not asked about an empty list, and an empty std::function means the browse
      // runs to its deadline.
      if (!so_far.empty() && stop && stop(so_far)) {
        // The deadline can only move closer. With 5000 ms allowed, a test that holds at 1200 ms
        // ends the browse at 1350 ms, and one that holds at 4950 ms still ends it at 5000 ms.
        deadline = std::min(deadline, now + settle_time);
        stop_held = true;
      }
    }
    if (now >= deadline) return adverts();
    const auto remaining = deadline - now;
    // 3 s remaining waits 250 ms and 80.6 ms waits 80 ms, so a wait is never asked to outlast the
    // deadline. Under 1 ms the timeout is 0 and the loop polls without waiting until the time is
    // up. Capping first also keeps a distant deadline from overflowing the int.
    const int timeout_ms = remaining > max_wait ? static_cast<int>(max_wait.count())
                                                : static_cast<int>(std::chrono::floor<milliseconds>(remaining).count());
    if (auto waited = wait_and_process(timeout_ms); !waited) return std::unexpected(waited.error());
  }
}

}  // namespace

std::expected<std::vector<Advert>, std::string> browse_remote_pairing(DnssdCalls& calls,
                                                                      base::MonoClock::time_point deadline,
                                                                      const StopTest& stop, BrowseLimits limits,
                                                                      int abandon_fd) {
  // Lives for this call alone, so its requests are released before the caller sees the result.
  Browse browse(calls, limits, abandon_fd);
  return browse.run(deadline, stop);
}

std::string bonjour_error_text(std::string_view what, ErrorCode code) {
  switch (code) {
    // Both refusals have the same remedy, so they share one text; the code at its end tells them
    // apart.
    case error_policy_denied:
    case error_not_authorised:
      return fmt::format(
          "macOS did not allow looking for devices on the local network ({}: {}). Allow Local Network access for "
          "the app that runs Plinkora (your terminal, or the agent app that started it) in System Settings > "
          "Privacy & Security > Local Network, then try again",
          what, code);
    case error_service_not_running:
      return fmt::format("the system Bonjour service ({}) is not running ({}: {})", bonjour_daemon_name, what, code);
    default:
      return fmt::format("the system Bonjour service failed ({}: {})", what, code);
  }
}

}  // namespace device::wifi::dnssd
