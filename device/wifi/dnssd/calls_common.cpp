/*
 * Turns the DNS-SD library's C callbacks into calls on a request's own handlers, and supplies the
 * clock and poll that the platform classes inherit. A platform class starts an operation with
 * browse_reply or resolve_reply as the callback and its request as the context. When the request
 * is processed later, the library calls back here and the matching handler runs. Replies that
 * carry an error are passed on like the others, so the handlers have to check it.
 */
#include "device/wifi/dnssd/calls_common.h"

#include <cerrno>

namespace device::wifi::dnssd {

void DNSSD_API browse_reply(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interface_index,
                            DNSServiceErrorType error, const char* name, const char* type, const char* domain,
                            void* context) {
  handlers_of(context).on_browse(BrowseReply{.flags = flags,
                                             .interface_index = interface_index,
                                             .error = error,
                                             .name = name,
                                             .type = type,
                                             .domain = domain});
}

void DNSSD_API resolve_reply(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interface_index,
                             DNSServiceErrorType error, const char*, const char* host, std::uint16_t port,
                             std::uint16_t txt_length, const unsigned char* txt, void* context) {
  // The port is not converted: port 80 arrives as the bytes 00 50, which a little-endian machine
  // reads as 20480. A null txt becomes an empty span whatever txt_length says.
  handlers_of(context).on_resolve(ResolveReply{.flags = flags,
                                               .interface_index = interface_index,
                                               .error = error,
                                               .host = host,
                                               .port_network_order = port,
                                               .txt = txt == nullptr ? std::span<const std::uint8_t>()
                                                                     : std::span<const std::uint8_t>(txt, txt_length)});
}

base::MonoClock::time_point SystemDnssdCalls::now() { return base::MonoClock::now(); }

std::expected<int, std::error_code> SystemDnssdCalls::poll(std::span<pollfd> sockets, int timeout_ms) {
  const int ready = ::poll(sockets.data(), sockets.size(), timeout_ms);
  // An interrupted wait (EINTR) is reported as an error too, while a timeout is the plain value 0.
  if (ready < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return ready;
}

}  // namespace device::wifi::dnssd
