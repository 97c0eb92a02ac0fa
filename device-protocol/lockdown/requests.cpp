/*
 * Turns typed arguments into the dictionaries that LockdownClient and rsd_checkin send, and turns
 * the replies into typed results or a DeviceLibraryError. Builders and readers come in pairs: the
 * client sends what a builder returns and hands the reply to the matching reader. The session
 * start also passes the ProductVersion text to is_legacy_product_version. Nothing is kept between
 * calls, so the order of requests is up to the client.
 */
#include "device-protocol/lockdown/requests.h"

namespace tethrix {
namespace {

constexpr std::uint64_t max_port = 0xffff;
// Below this major version the phone predates the session handshake.
constexpr unsigned legacy_below = 5;
constexpr unsigned max_u8 = 255;

}  // namespace

plist::Dictionary get_value_request(std::string_view label, const std::optional<std::string>& key,
                                    const std::optional<std::string>& domain) {
  plist::Dictionary request;
  request.set("Label", plist::Value(label));
  request.set("Request", plist::Value("GetValue"));
  if (key) request.set("Key", plist::Value(*key));
  if (domain) request.set("Domain", plist::Value(*domain));
  return request;
}

// Hands back a copy, so the result outlives the reply. The error kind matters to pairing:
// value_if_present takes UnexpectedResponse to mean that the phone has no such value.
Result<plist::Value> read_get_value_reply(const plist::Dictionary& reply) {
  const plist::Value* value = reply.find("Value");
  if (!value) return std::unexpected(DeviceLibraryError::unexpected_response("missing Value in GetValue response"));
  return *value;
}

plist::Dictionary query_type_request(std::string_view label) {
  plist::Dictionary request;
  request.set("Label", plist::Value(label));
  request.set("Request", plist::Value("QueryType"));
  return request;
}

Result<std::string> read_query_type_reply(const plist::Dictionary& reply) {
  const plist::Value* type = reply.find("Type");
  if (!type) return std::unexpected(DeviceLibraryError::unexpected_response("missing Type in QueryType response"));
  // An entry of another type is reported apart from a missing one, and the error names the type
  // that came instead.
  const std::string* text = type->as_string();
  if (!text) {
    return std::unexpected(DeviceLibraryError::plist(
        plist::PlistError{"Type is " + std::string(plist::type_name(*type)) + ", not a string"}));
  }
  return *text;
}

plist::Dictionary start_session_request(std::string_view label, std::string_view host_id,
                                        std::string_view system_buid) {
  plist::Dictionary request;
  request.set("Label", plist::Value(label));
  request.set("Request", plist::Value("StartSession"));
  request.set("HostID", plist::Value(host_id));
  request.set("SystemBUID", plist::Value(system_buid));
  return request;
}

Result<std::optional<std::string>> read_start_session_reply(const plist::Dictionary& reply) {
  const plist::Value* ssl = reply.find("EnableSessionSSL");
  // A missing entry and one that is not a boolean both end up empty here, so both are reported as
  // missing.
  const auto enabled = ssl ? ssl->as_bool() : std::nullopt;
  if (!enabled) {
    return std::unexpected(
        DeviceLibraryError::unexpected_response("missing EnableSessionSSL in StartSession response"));
  }
  // start_session goes on to the TLS handshake whatever else the reply holds, so a phone that
  // declines encryption has to be refused here.
  if (!*enabled) {
    return std::unexpected(
        DeviceLibraryError::unexpected_response("EnableSessionSSL is false in StartSession response"));
  }
  // A reply without the id still counts as success; start_session then stores an empty id over any
  // earlier one.
  const std::string* id = reply.find_string("SessionID");
  return id ? std::optional<std::string>(*id) : std::nullopt;
}

bool is_legacy_product_version(std::string_view version) {
  // "17.4.1" gives "17". Without a dot, find returns npos and substr keeps the whole text.
  std::string_view major = version.substr(0, version.find('.'));
  if (major.starts_with('+')) major.remove_prefix(1);
  // Without this check, texts such as "", "+" or ".1" would leave the number at 0 and pass for a
  // legacy phone.
  if (major.empty()) return false;
  unsigned number = 0;
  for (const char c : major) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
    // Checking after every digit keeps the number at 255 or less before the next multiplication,
    // so even a very long text cannot overflow it. "256" goes 2, 25, 256 and is rejected.
    if (number > max_u8) return false;
  }
  return number < legacy_below;
}

plist::Dictionary start_service_request(std::string_view service) {
  plist::Dictionary request;
  request.set("Request", plist::Value("StartService"));
  request.set("Service", plist::Value(service));
  return request;
}

Result<StartedService> read_start_service_reply(const plist::Dictionary& reply) {
  const plist::Value* port = reply.find("Port");
  const auto number = port ? port->as_integer() : std::nullopt;
  if (!number) return std::unexpected(DeviceLibraryError::unexpected_response("missing Port in StartService response"));
  // The second read tells a negative port from a missing one: -1 passes as_integer and fails here.
  const auto unsigned_port = port->as_u64();
  if (!unsigned_port) {
    return std::unexpected(
        DeviceLibraryError::unexpected_response("Port is not an unsigned integer in StartService response"));
  }
  // This makes the narrowing cast below exact; without it 70000 would turn into port 4464.
  if (*unsigned_port == 0 || *unsigned_port > max_port) {
    return std::unexpected(DeviceLibraryError::unexpected_response("Port is out of range in StartService response"));
  }
  const plist::Value* ssl = reply.find("EnableServiceSSL");
  const auto enabled = ssl ? ssl->as_bool() : std::nullopt;
  // Unlike the session flag, a missing flag is no error here: it means a connection without TLS.
  return StartedService{.port = static_cast<std::uint16_t>(*unsigned_port), .ssl = enabled.value_or(false)};
}

plist::Dictionary rsd_checkin_request(std::string_view label) {
  plist::Dictionary request;
  request.set("Label", plist::Value(label));
  // The version travels as text, not as an integer.
  request.set("ProtocolVersion", plist::Value("2"));
  request.set("Request", plist::Value("RSDCheckin"));
  return request;
}

// rsd_checkin calls this once per reply, in order, so replies that arrive swapped fail at the
// first call.
Result<void> check_rsd_checkin_reply(const plist::Dictionary& reply, std::string_view expected) {
  const std::string* request = reply.find_string("Request");
  if (!request) {
    return std::unexpected(
        DeviceLibraryError::unexpected_response("missing Request field in " + std::string(expected) + " response"));
  }
  if (*request != expected) {
    return std::unexpected(DeviceLibraryError::unexpected_response(std::string(expected) + " request field mismatch"));
  }
  return {};
}

}  // namespace tethrix
