/*
 * Plays a scripted DNS-SD library without threads or a network. The script methods store replies,
 * and browse, resolve and look_up_addresses open a request and schedule the replies that belong to
 * it. poll moves replies that have come due to their request's ready list and writes a byte to its
 * socket; process then drains the socket and runs them. Handlers therefore run inside process and
 * not inside poll, and a caller must poll, process the readable requests and finally release each
 * one.
 */
#include "tests/device/wifi/fake_dnssd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <utility>

#include <boost/asio/ip/address.hpp>

namespace device::wifi {

using namespace std::chrono_literals;

// One open request. The call that opens it sets just one of the three handlers, and the replies
// scheduled for it call that same one.
struct FakeDnssd::FakeRequest final : dnssd::RequestState {
  // They stay -1 if socketpair fails, so the destructor then has nothing to close.
  std::array<int, 2> sockets{-1, -1};  // read end, write end
  dnssd::BrowseHandler on_browse;
  dnssd::ResolveHandler on_resolve;
  dnssd::AddressHandler on_address;
  // Replies that have come due but wait for process to run them.
  std::vector<std::function<void(FakeRequest&)>> ready;
  // Once set it stays set, so process fails for this request from then on.
  bool broken = false;

  ~FakeRequest() override {
    for (int fd : sockets)
      if (fd >= 0) ::close(fd);
  }
};

namespace {

// The cast holds because open makes every request given out. A null or already released request
// must not be passed.
FakeDnssd::FakeRequest* fake_of(dnssd::Request request) { return static_cast<FakeDnssd::FakeRequest*>(request); }

}  // namespace

// Well after the steady clock's epoch, so that instants before it can still
// be formed.
FakeDnssd::FakeDnssd() : start_(TimePoint(1000h)), now_(start_) {}
// Defined here, where FakeRequest is complete, because destroying the unique_ptrs in live_ needs
// its full type.
FakeDnssd::~FakeDnssd() = default;

// The lambda owns the name, so name.c_str() is valid only while the handler runs and the handler
// must copy what it keeps.
void FakeDnssd::announce(Duration at, std::string name, std::uint32_t interface_index) {
  browse_script_.push_back({at, [name = std::move(name), interface_index](FakeRequest& request) {
                              request.on_browse(dnssd::BrowseReply{.flags = dnssd::flag_add,
                                                                   .interface_index = interface_index,
                                                                   .name = name.c_str(),
                                                                   .type = "_remotepairing._tcp.",
                                                                   .domain = "local."});
                            }});
}

void FakeDnssd::browse_reports(Duration at, dnssd::ErrorCode code) {
  browse_script_.push_back({at, [code](FakeRequest& request) {
                              request.on_browse(dnssd::BrowseReply{.error = code});
                            }});
}

// The flag is set when process runs this step, so that very call already returns the error.
void FakeDnssd::browse_breaks(Duration at) {
  browse_script_.push_back({at, [](FakeRequest& request) { request.broken = true; }});
}

void FakeDnssd::refuse_browse(dnssd::ErrorCode code, bool with_handle) { browse_refusal_.emplace(code, with_handle); }

void FakeDnssd::refuse_resolve(std::string name, dnssd::ErrorCode code) { resolve_refusals_[std::move(name)] = code; }

// Repeated calls for one name add answers instead of replacing them, which is how a test scripts a
// service that changes port or host.
void FakeDnssd::service(std::string name, std::string host, std::uint16_t port, std::vector<std::uint8_t> txt,
                        Duration delay) {
  services_[std::move(name)].push_back({std::move(host), port, std::move(txt), delay});
}

void FakeDnssd::address(std::string host, std::string ip, std::uint32_t interface_index, Duration delay) {
  addresses_[std::move(host)].push_back({std::move(ip), interface_index, delay});
}

void FakeDnssd::poll_fails(int error, int times) {
  poll_error_ = error;
  poll_error_times_ = times;
}
void FakeDnssd::poll_throws(std::string what) { poll_throw_ = std::move(what); }

// Zero for a name that was never asked for, without adding it to the map.
int FakeDnssd::resolves_of(const std::string& name) const {
  const auto at = resolves_.find(name);
  return at == resolves_.end() ? 0 : at->second;
}

int FakeDnssd::lookups_of(const std::string& host) const {
  const auto at = lookups_.find(host);
  return at == lookups_.end() ? 0 : at->second;
}

// Refused resolves are included, as resolve counts before it looks at the refusals.
int FakeDnssd::resolves() const {
  int count = 0;
  for (const auto& [name, n] : resolves_) count += n;
  return count;
}

// The returned pointer stays valid when live_ grows, since the vector moves the unique_ptrs and
// not the requests. It ends with release.
FakeDnssd::FakeRequest* FakeDnssd::open(std::function<void(FakeRequest&)> setup) {
  auto request = std::make_unique<FakeRequest>();
  // The read end is made non-blocking so that the draining loop in process stops when the socket
  // is empty instead of hanging.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, request->sockets.data()) != 0)
    throw std::runtime_error("socketpair failed");
  ::fcntl(request->sockets[0], F_SETFL, O_NONBLOCK);
  setup(*request);
  live_.push_back(std::move(request));
  return live_.back().get();
}

// A time already past becomes now: an announcement scripted for 10 ms in a browse started at 50 ms
// is due at 50 ms and delivered by the next poll.
void FakeDnssd::schedule(TimePoint due, FakeRequest* request, std::function<void(FakeRequest&)> reply) {
  scheduled_.push_back({std::max(due, now_), request, std::move(reply)});
}

dnssd::Started FakeDnssd::browse(const char* type, const char* domain, dnssd::BrowseHandler on_reply) {
  ++browses_;
  browsed_type_ = type;
  browsed_domain_ = domain;
  if (browse_refusal_) {
    // No request was opened, so the caller has nothing to release.
    if (!browse_refusal_->second) return dnssd::Started{.error = browse_refusal_->first, .request = nullptr};
    // A library that gives a handle with its error still wants it released.
    FakeRequest* request = open([](FakeRequest&) {});
    return dnssd::Started{.error = browse_refusal_->first, .request = request};
  }
  FakeRequest* request = open([&](FakeRequest& r) { r.on_browse = std::move(on_reply); });
  // Steps count from the fake's start and are copied, so a second browse on the same fake gets the
  // announcements again.
  for (const BrowseScript& step : browse_script_) schedule(start_ + step.at, request, step.reply);
  return dnssd::Started{.request = request};
}

// The type and domain are ignored. A name without a scripted service gets an open request that
// never answers, as a silent device would.
dnssd::Started FakeDnssd::resolve(const char* name, const char*, const char*, dnssd::ResolveHandler on_reply) {
  ++resolves_[name];
  if (const auto refused = resolve_refusals_.find(name); refused != resolve_refusals_.end())
    return dnssd::Started{.error = refused->second, .request = nullptr};
  FakeRequest* request = open([&](FakeRequest& r) { r.on_resolve = std::move(on_reply); });
  if (const auto replies = services_.find(name); replies != services_.end()) {
    for (const ServiceReply& reply : replies->second)
      schedule(now_ + reply.delay, request, [reply](FakeRequest& r) {
        // The reply is captured by value, which keeps the host text and the record alive for the
        // handler call.
        r.on_resolve(dnssd::ResolveReply{
            .flags = 0, .host = reply.host.c_str(), .port_network_order = htons(reply.port), .txt = reply.txt});
      });
  }
  return dnssd::Started{.request = request};
}

dnssd::Started FakeDnssd::look_up_addresses(const char* host, dnssd::AddressHandler on_reply) {
  ++lookups_[host];
  FakeRequest* request = open([&](FakeRequest& r) { r.on_address = std::move(on_reply); });
  if (const auto found = addresses_.find(host); found != addresses_.end()) {
    for (const AddressScript& script : found->second)
      schedule(now_ + script.delay, request, [script](FakeRequest& r) {
        // The text is parsed on delivery, so a malformed scripted address throws out of process
        // and not out of address().
        const auto ip = boost::asio::ip::make_address(script.ip);
        // Both structures live outside the branches because `address` points into one of them
        // until the handler returns.
        sockaddr_in v4{};
        sockaddr_in6 v6{};
        const sockaddr* address = nullptr;
        if (ip.is_v4()) {
          v4.sin_family = AF_INET;
          v4.sin_addr.s_addr = htonl(ip.to_v4().to_uint());
          address = reinterpret_cast<const sockaddr*>(&v4);
        } else {
          v6.sin6_family = AF_INET6;
          // to_bytes is already in network order, unlike to_uint above. The scope field stays
          // zero, so the interface is told only by interface_index.
          const auto bytes = ip.to_v6().to_bytes();
          std::copy(bytes.begin(), bytes.end(), v6.sin6_addr.s6_addr);
          address = reinterpret_cast<const sockaddr*>(&v6);
        }
        r.on_address(dnssd::AddressReply{
            .flags = dnssd::flag_add, .interface_index = script.interface_index, .address = address});
      });
  }
  return dnssd::Started{.request = request};
}

int FakeDnssd::socket(dnssd::Request request) { return fake_of(request)->sockets[0]; }

dnssd::ErrorCode FakeDnssd::process(dnssd::Request request) {
  FakeRequest* fake = fake_of(request);
  std::array<char, 64> drain{};
  // A byte left behind would keep the socket readable, and poll would then return at once without
  // ever moving the clock.
  while (::read(fake->sockets[0], drain.data(), drain.size()) > 0) {
  }
  // Taken out before running, so no reply runs twice. A handler must not release its own request,
  // which is still read after the loop.
  auto ready = std::move(fake->ready);
  fake->ready.clear();
  for (auto& reply : ready) reply(*fake);
  return fake->broken ? dnssd::error_unknown : dnssd::no_error;
}

void FakeDnssd::release(dnssd::Request request) {
  FakeRequest* fake = fake_of(request);
  // Scheduled replies hold a plain pointer to the request, so they have to go with it or
  // deliver_due would write to freed memory.
  std::erase_if(scheduled_, [&](const Scheduled& s) { return s.request == fake; });
  std::erase_if(live_, [&](const std::unique_ptr<FakeRequest>& r) { return r.get() == fake; });
}

void FakeDnssd::deliver_due() {
  std::vector<Scheduled> due;
  std::vector<Scheduled> later;
  // Both lists keep the order of scheduling, so replies delivered together run in that order even
  // if their due times differ.
  for (Scheduled& s : scheduled_) (s.due <= now_ ? due : later).push_back(std::move(s));
  scheduled_ = std::move(later);
  for (Scheduled& s : due) {
    s.request->ready.push_back(std::move(s.reply));
    const char byte = 1;
    if (::write(s.request->sockets[1], &byte, 1) != 1) throw std::runtime_error("socketpair write failed");
  }
}

// A scripted throw comes before a scripted error, and both come before any delivery, so a failing
// wait neither moves the clock nor loses a reply.
std::expected<int, std::error_code> FakeDnssd::poll(std::span<pollfd> sockets, int timeout_ms) {
  ++polls_;
  if (poll_throw_) throw std::runtime_error(*poll_throw_);
  if (poll_error_ && poll_error_times_ != 0) {
    // With a count of 2, two polls fail and the third goes on; a negative count is never lowered
    // and so never runs out.
    if (poll_error_times_ > 0) --poll_error_times_;
    return std::unexpected(std::error_code(*poll_error_, std::system_category()));
  }
  deliver_due();
  if (block_waits_) {
    const int woken = ::poll(sockets.data(), sockets.size(), -1);
    if (woken < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return woken;
  }
  const auto wait_end = now_ + std::chrono::milliseconds(timeout_ms);
  // A zero timeout only looks at the sockets, so no real time passes.
  int ready = ::poll(sockets.data(), sockets.size(), 0);
  if (ready == 0 && timeout_ms > 0) {
    std::optional<TimePoint> next;
    for (const Scheduled& s : scheduled_)
      if (!next || s.due < *next) next = s.due;
    // From 300 ms with a wait of 150 ms, a reply due at 440 ms moves the clock to 440 ms. From
    // there with 10 ms left, one due at 460 ms is out of reach and the clock stops at 450 ms. A
    // reply due exactly at the end still counts.
    if (next && *next <= wait_end) {
      now_ = *next;
      deliver_due();
      ready = ::poll(sockets.data(), sockets.size(), 0);
    } else {
      now_ = wait_end;
    }
  }
  if (ready < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return ready;
}

// Each entry is preceded by its length in one byte, so "v=1" becomes 3, 'v', '=', '1'. An entry
// may therefore hold at most 255 bytes.
std::vector<std::uint8_t> txt_record(const std::vector<std::string>& entries) {
  std::vector<std::uint8_t> record;
  for (const std::string& entry : entries) {
    record.push_back(static_cast<std::uint8_t>(entry.size()));
    record.insert(record.end(), entry.begin(), entry.end());
  }
  return record;
}

}  // namespace device::wifi
