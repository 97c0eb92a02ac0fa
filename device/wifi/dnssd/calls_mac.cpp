// The DNS-SD calls on the system library, which talks to mDNSResponder.

#include "device/wifi/dnssd/calls_common.h"

#include <utility>

namespace device::wifi::dnssd {
namespace {

// One reference is enough for each kind of request, address lookups included. The library keeps
// this object's address as the callback context, so the object must stay where it is until it is
// released.
struct SystemRequest final : HandlerState {
  DNSServiceRef ref = nullptr;

  // This body runs before the handlers in the base are destroyed, so the operation has ended by
  // the time they go.
  ~SystemRequest() override {
    if (ref != nullptr) DNSServiceRefDeallocate(ref);
  }
};

// The cast is unchecked: it holds only for requests that this class handed out.
SystemRequest* state_of(Request request) { return static_cast<SystemRequest*>(request); }

void DNSSD_API address_reply(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interface_index,
                             DNSServiceErrorType error, const char*, const struct sockaddr* address, std::uint32_t,
                             void* context) {
  handlers_of(context).on_address(
      AddressReply{.flags = flags, .interface_index = interface_index, .error = error, .address = address});
}

Started started(std::unique_ptr<SystemRequest> request, DNSServiceErrorType error) {
  // Returning here destroys the request, and with it a reference it may hold, so the caller gets
  // nothing to release.
  if (error != kDNSServiceErr_NoError || request->ref == nullptr) return Started{.error = error, .request = nullptr};
  // Ownership leaves the unique_ptr as a raw pointer, and release() is what deletes it.
  return Started{.error = no_error, .request = request.release()};
}

class SystemCalls final : public SystemDnssdCalls {
public:
  Started browse(const char* type, const char* domain, BrowseHandler on_reply) override {
    auto request = std::make_unique<SystemRequest>();
    // The handler is stored before the operation starts, so it is in place for the first reply.
    request->on_browse = std::move(on_reply);
    // The library writes the reference straight into the request, whose destructor then covers it
    // on every path. Interface index 0 means all interfaces.
    const DNSServiceErrorType error =
        DNSServiceBrowse(&request->ref, 0, 0, type, domain, browse_reply, request.get());
    return started(std::move(request), error);
  }

  Started resolve(const char* name, const char* type, const char* domain, ResolveHandler on_reply) override {
    auto request = std::make_unique<SystemRequest>();
    request->on_resolve = std::move(on_reply);
    const DNSServiceErrorType error =
        DNSServiceResolve(&request->ref, 0, 0, name, type, domain, resolve_reply, request.get());
    return started(std::move(request), error);
  }

  Started look_up_addresses(const char* host, AddressHandler on_reply) override {
    auto request = std::make_unique<SystemRequest>();
    request->on_address = std::move(on_reply);
    // One operation asks for both IPv4 and IPv6, so replies of both families arrive through the
    // same reference and the same socket.
    const DNSServiceErrorType error = DNSServiceGetAddrInfo(
        &request->ref, 0, 0, kDNSServiceProtocol_IPv4 | kDNSServiceProtocol_IPv6, host, address_reply, request.get());
    return started(std::move(request), error);
  }

  int socket(Request request) override { return DNSServiceRefSockFD(state_of(request)->ref); }
  // This blocks until the daemon has sent something, so wait for the socket to be readable first.
  // The handlers run inside this call, on the calling thread.
  ErrorCode process(Request request) override { return DNSServiceProcessResult(state_of(request)->ref); }
  void release(Request request) override { delete state_of(request); }
};

}  // namespace

const std::string_view bonjour_daemon_name = "mDNSResponder";

std::string_view discovery_setup_note() {
  return "If macOS asks whether your terminal may find devices on your local network, allow it.";
}

std::shared_ptr<DnssdCalls> system_dnssd_calls() { return std::make_shared<SystemCalls>(); }

}  // namespace device::wifi::dnssd
