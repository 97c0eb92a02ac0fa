#pragma once
// What the Mac's and Linux's DNS-SD libraries share: a request's handlers,
// the browse and resolve callbacks that pass replies on to them, and the
// system's clock and poll. The callbacks take the request as their context.

#include <dns_sd.h>

#include "device/wifi/dnssd/calls.h"

namespace device::wifi::dnssd {

struct HandlerState : RequestState {
  BrowseHandler on_browse;
  ResolveHandler on_resolve;
  AddressHandler on_address;
};

void DNSSD_API browse_reply(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interface_index,
                            DNSServiceErrorType error, const char* name, const char* type, const char* domain,
                            void* context);
void DNSSD_API resolve_reply(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interface_index,
                             DNSServiceErrorType error, const char*, const char* host, std::uint16_t port,
                             std::uint16_t txt_length, const unsigned char* txt, void* context);

// The handlers of the request a callback's context points at.
inline HandlerState& handlers_of(void* context) {
  return *static_cast<HandlerState*>(static_cast<RequestState*>(context));
}

// The real clock and poll under a platform's calls.
class SystemDnssdCalls : public DnssdCalls {
public:
  base::MonoClock::time_point now() final;
  std::expected<int, std::error_code> poll(std::span<pollfd> sockets, int timeout_ms) final;
};

}  // namespace device::wifi::dnssd
