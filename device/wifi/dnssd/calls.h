#pragma once
// The DNS-SD client calls that Bonjour browsing makes, behind one small
// table: the system library on the Mac, avahi's compatibility library on
// Linux, and a scripted fake in the tests. The loop's clock and its wait sit
// behind the same seam, so that a fake runs the loop on virtual time.
//
// Replies reach the handler given when the request started, and only from
// inside process() of that request, on the thread that called it.

#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/time.h"

namespace device::wifi::dnssd {

// The DNS-SD error codes, as both libraries number them.
using ErrorCode = std::int32_t;
inline constexpr ErrorCode no_error = 0;
inline constexpr ErrorCode error_unknown = -65537;
inline constexpr ErrorCode error_not_authorised = -65555;
inline constexpr ErrorCode error_service_not_running = -65563;
inline constexpr ErrorCode error_policy_denied = -65570;

// A reply's "add" flag: the answer is new rather than withdrawn.
inline constexpr std::uint32_t flag_add = 0x2;

// The pointers of a reply live only during the handler's call; the texts
// may be null.
struct BrowseReply {
  std::uint32_t flags = 0;
  std::uint32_t interface_index = 0;
  ErrorCode error = no_error;
  const char* name = nullptr;
  const char* type = nullptr;
  const char* domain = nullptr;
};

struct ResolveReply {
  std::uint32_t flags = 0;
  std::uint32_t interface_index = 0;
  ErrorCode error = no_error;
  const char* host = nullptr;
  std::uint16_t port_network_order = 0;
  std::span<const std::uint8_t> txt;  // empty when the reply has no record
};

struct AddressReply {
  std::uint32_t flags = 0;
  std::uint32_t interface_index = 0;
  ErrorCode error = no_error;
  const sockaddr* address = nullptr;  // AF_INET or AF_INET6; may be null
};

using BrowseHandler = std::function<void(const BrowseReply&)>;
using ResolveHandler = std::function<void(const ResolveReply&)>;
using AddressHandler = std::function<void(const AddressReply&)>;

// An open request, released with release(); each implementation keeps its
// own state in a subclass.
struct RequestState {
  virtual ~RequestState() = default;
};
using Request = RequestState*;

struct Started {
  ErrorCode error = no_error;
  Request request = nullptr;  // null when the start failed
};

class DnssdCalls {
public:
  virtual ~DnssdCalls() = default;

  // Flags 0 and any interface throughout; the texts are C strings.
  virtual Started browse(const char* type, const char* domain, BrowseHandler on_reply) = 0;
  virtual Started resolve(const char* name, const char* type, const char* domain, ResolveHandler on_reply) = 0;
  // The IPv4 and IPv6 addresses of a host name.
  virtual Started look_up_addresses(const char* host, AddressHandler on_reply) = 0;
  // The socket that becomes readable when the request has replies.
  virtual int socket(Request request) = 0;
  // Reads the replies that are waiting and calls the handler for each;
  // blocks when there are none.
  virtual ErrorCode process(Request request) = 0;
  // Frees the request; its handler is never called again.
  virtual void release(Request request) = 0;

  virtual base::MonoClock::time_point now() = 0;
  // As POSIX poll: the count of sockets with events, or the system error.
  virtual std::expected<int, std::error_code> poll(std::span<pollfd> sockets, int timeout_ms) = 0;

  // Why no request can start, when the client itself could not be loaded
  // ("plinkora_dnssd.so could not be loaded: ..."); else empty.
  virtual std::string missing() const { return {}; }
};

// The calls when the client could not be loaded: every request fails to
// start, as the library's own calls fail when they cannot work, and
// missing() gives `reason`.
std::shared_ptr<DnssdCalls> missing_dnssd_calls(std::string reason);

// The platform's DNS-SD client.
// What a person may need to do for Wi-Fi discovery on this platform, as a
// sentence for the end of set-up: allow the local network on macOS, have
// avahi-daemon running on Linux.
std::string_view discovery_setup_note();

std::shared_ptr<DnssdCalls> system_dnssd_calls();

// What the person knows the platform's Bonjour daemon as.
extern const std::string_view bonjour_daemon_name;

}  // namespace device::wifi::dnssd
