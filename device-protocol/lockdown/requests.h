#pragma once
// The lockdown service's request dictionaries and the reading of their
// replies, without any I/O. Requests keep their keys in insertion order,
// which is the order on the wire. Replies reach these functions after the
// "Error" entry was turned into its error (read_plist), so they see only
// answers the phone meant as success.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device-protocol/error.h"
#include "plist/value.h"

namespace tethrix {

// The lockdown service's TCP port on the phone (0xF27E).
inline constexpr std::uint16_t lockdown_port = 62078;

// "Label", "Request": "GetValue", then "Key" and "Domain" only when given.
plist::Dictionary get_value_request(std::string_view label, const std::optional<std::string>& key,
                                    const std::optional<std::string>& domain);
// The "Value" entry, of any type.
Result<plist::Value> read_get_value_reply(const plist::Dictionary& reply);

// "Label", "Request": "QueryType".
plist::Dictionary query_type_request(std::string_view label);
// The "Type" text; not text is Plist.
Result<std::string> read_query_type_reply(const plist::Dictionary& reply);

// "Label", "Request": "StartSession", "HostID", "SystemBUID".
plist::Dictionary start_session_request(std::string_view label, std::string_view host_id, std::string_view system_buid);
// "EnableSessionSSL" must be true; the "SessionID" when it is text.
Result<std::optional<std::string>> read_start_session_reply(const plist::Dictionary& reply);

// True exactly when the text before the first "." reads as an unsigned
// 8-bit decimal number (an optional "+", then digits only, at most 255)
// below 5: a phone from before the current session handshake.
bool is_legacy_product_version(std::string_view version);

// "Request": "StartService", "Service". The phone takes no "Label" here.
plist::Dictionary start_service_request(std::string_view service);

struct StartedService {
  std::uint16_t port = 0;
  // The service's connection must be switched to TLS.
  bool ssl = false;
  friend bool operator==(const StartedService&, const StartedService&) = default;
};

// "Port" must be an integer from 1 to 65535: a negative one (or one beyond
// 64 bits) is "Port is not an unsigned integer in StartService response",
// and 0 or one above 65535 is "Port is out of range in StartService
// response" rather than a different port by truncation. "EnableServiceSSL"
// counts only when it is a boolean.
Result<StartedService> read_start_service_reply(const plist::Dictionary& reply);

// "Label", "ProtocolVersion": "2", "Request": "RSDCheckin".
plist::Dictionary rsd_checkin_request(std::string_view label);
// The two replies of the check-in carry "Request" equal to "RSDCheckin",
// then "StartService".
Result<void> check_rsd_checkin_reply(const plist::Dictionary& reply, std::string_view expected);

}  // namespace tethrix
