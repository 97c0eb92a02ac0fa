// The DNS-SD calls on avahi's compatibility library. It has no address
// lookup of its own: two record queries on the host name, A and AAAA,
// stand in for it, behind one epoll socket so that the request still has
// one socket to wait on. Built as the DNS-SD module, opened on first use.

#include "device/wifi/dnssd/calls_common.h"
#include "device/wifi/dnssd/dnssd_module.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace device::wifi::dnssd {
namespace {

constexpr std::uint16_t record_type_a = 1;
constexpr std::uint16_t record_type_aaaa = 28;
constexpr std::uint16_t record_class_in = 1;

struct AvahiRequest final : HandlerState {
  std::vector<DNSServiceRef> refs;  // one, or the A and AAAA queries of a lookup
  int epoll_fd = -1;                // over the refs of a lookup

  ~AvahiRequest() override {
    for (DNSServiceRef ref : refs) DNSServiceRefDeallocate(ref);
    if (epoll_fd >= 0) ::close(epoll_fd);
  }
};

AvahiRequest* state_of(Request request) { return static_cast<AvahiRequest*>(request); }

void DNSSD_API record_reply(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interface_index,
                            DNSServiceErrorType error, const char*, std::uint16_t type, std::uint16_t,
                            std::uint16_t length, const void* data, std::uint32_t, void* context) {
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  const sockaddr* address = nullptr;
  if (error == kDNSServiceErr_NoError && data != nullptr) {
    if (type == record_type_a && length == sizeof(v4.sin_addr)) {
      v4.sin_family = AF_INET;
      std::memcpy(&v4.sin_addr, data, length);
      address = reinterpret_cast<const sockaddr*>(&v4);
    } else if (type == record_type_aaaa && length == sizeof(v6.sin6_addr)) {
      v6.sin6_family = AF_INET6;
      v6.sin6_scope_id = interface_index;
      std::memcpy(&v6.sin6_addr, data, length);
      address = reinterpret_cast<const sockaddr*>(&v6);
    }
  }
  handlers_of(context).on_address(
      AddressReply{.flags = flags, .interface_index = interface_index, .error = error, .address = address});
}

// avahi's library reports a daemon that is not running as an unknown
// error; its own client tells the two apart.
bool avahi_daemon_missing() {
  AvahiSimplePoll* poll = avahi_simple_poll_new();
  if (poll == nullptr) return false;
  int error = 0;
  AvahiClient* client =
      avahi_client_new(avahi_simple_poll_get(poll), static_cast<AvahiClientFlags>(0), nullptr, nullptr, &error);
  if (client != nullptr) avahi_client_free(client);
  avahi_simple_poll_free(poll);
  return client == nullptr && error == AVAHI_ERR_NO_DAEMON;
}

Started started(std::unique_ptr<AvahiRequest> request, DNSServiceErrorType error) {
  if (error == kDNSServiceErr_NoError) return Started{.error = no_error, .request = request.release()};
  if (error == kDNSServiceErr_Unknown && avahi_daemon_missing()) error = error_service_not_running;
  return Started{.error = error, .request = nullptr};
}

class AvahiCalls final : public SystemDnssdCalls {
public:
  Started browse(const char* type, const char* domain, BrowseHandler on_reply) override {
    auto request = std::make_unique<AvahiRequest>();
    request->on_browse = std::move(on_reply);
    DNSServiceRef ref = nullptr;
    const DNSServiceErrorType error = DNSServiceBrowse(&ref, 0, 0, type, domain, browse_reply, request.get());
    if (ref != nullptr) request->refs.push_back(ref);
    return started(std::move(request), error);
  }

  Started resolve(const char* name, const char* type, const char* domain, ResolveHandler on_reply) override {
    auto request = std::make_unique<AvahiRequest>();
    request->on_resolve = std::move(on_reply);
    DNSServiceRef ref = nullptr;
    const DNSServiceErrorType error =
        DNSServiceResolve(&ref, 0, 0, name, type, domain, resolve_reply, request.get());
    if (ref != nullptr) request->refs.push_back(ref);
    return started(std::move(request), error);
  }

  Started look_up_addresses(const char* host, AddressHandler on_reply) override {
    auto request = std::make_unique<AvahiRequest>();
    request->on_address = std::move(on_reply);
    for (const std::uint16_t type : {record_type_a, record_type_aaaa}) {
      DNSServiceRef ref = nullptr;
      const DNSServiceErrorType error =
          DNSServiceQueryRecord(&ref, 0, 0, host, type, record_class_in, record_reply, request.get());
      if (ref != nullptr) request->refs.push_back(ref);
      if (error != kDNSServiceErr_NoError) return started(std::move(request), error);
    }
    request->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (request->epoll_fd < 0) return Started{.error = kDNSServiceErr_Unknown, .request = nullptr};
    for (DNSServiceRef ref : request->refs) {
      epoll_event event{};
      event.events = EPOLLIN;
      if (::epoll_ctl(request->epoll_fd, EPOLL_CTL_ADD, DNSServiceRefSockFD(ref), &event) != 0)
        return Started{.error = kDNSServiceErr_Unknown, .request = nullptr};
    }
    return started(std::move(request), kDNSServiceErr_NoError);
  }

  int socket(Request request) override {
    AvahiRequest* state = state_of(request);
    return state->epoll_fd >= 0 ? state->epoll_fd : DNSServiceRefSockFD(state->refs.front());
  }

  ErrorCode process(Request request) override {
    AvahiRequest* state = state_of(request);
    if (state->refs.size() == 1) return DNSServiceProcessResult(state->refs.front());
    // Only the queries that have replies, as processing blocks otherwise.
    std::array<pollfd, 2> ready{};
    for (std::size_t i = 0; i < ready.size(); ++i)
      ready[i] = pollfd{.fd = DNSServiceRefSockFD(state->refs[i]), .events = POLLIN, .revents = 0};
    if (::poll(ready.data(), ready.size(), 0) < 0) return errno == EINTR ? no_error : kDNSServiceErr_Unknown;
    for (std::size_t i = 0; i < ready.size(); ++i) {
      if (ready[i].revents == 0) continue;
      if (const ErrorCode error = DNSServiceProcessResult(state->refs[i]); error != no_error) return error;
    }
    return no_error;
  }

  void release(Request request) override { delete state_of(request); }
};

std::shared_ptr<DnssdCalls> make() {
  // Without it the library warns on standard error at its first call that
  // it is a compatibility layer. A value the person set is kept.
  static std::once_flag quiet;
  std::call_once(quiet, [] { ::setenv("AVAHI_COMPAT_NOWARN", "1", 0); });
  return std::make_shared<AvahiCalls>();
}

constexpr DnssdModule calls{.make = make};

}  // namespace
}  // namespace device::wifi::dnssd

extern "C" __attribute__((visibility("default"))) const void* plinkora_dnssd_module() {
  return &device::wifi::dnssd::calls;
}
