/*
 * Holds the error value of the device library and its two renderings: a readable sentence, and a
 * compact diagnostic form that names the kind and shows its payload. An error is a kind plus a
 * variant payload, and the constructors and factories keep the two in agreement, because the
 * renderings pick the payload by kind or by type. Nested errors render themselves and the outer
 * error passes their text on or wraps it. Separately, error strings sent by a phone are mapped to
 * these kinds, with extra detail taken from the reply.
 */
#include "device-protocol/error.h"

#include <array>
#include <cassert>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace tethrix {
// Works byte by byte and escapes quotes, backslashes and control characters, so the result stays
// on one line and its closing quote can be told from quotes in the text. Bytes from 0x80 up pass
// unchanged, which keeps UTF-8 sequences whole.
std::string quoted_for_diagnostic(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: a byte such as 0xC3 would be negative there,
        // count as below 0x20 and be escaped.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

namespace {

// Indexed by the numeric value of the kind, so the names must stand in the order of the
// enumerators. Inserting or moving a kind means doing the same here.
constexpr std::array<std::string_view, 42> kind_names = {
    "Socket",
    "PemParseFailed",
    "Tls",
    "TlsBuilderFailed",
    "Timeout",
    "Plist",
    "Utf8",
    "Utf8Error",
    "Json",
    "AddrParseError",
    "NotEnoughBytes",
    "IntegerOverflow",
    "UnexpectedResponse",
    "GetProhibited",
    "UnknownErrorType",
    "InternalError",
    "SessionInactive",
    "InvalidHostID",
    "NoEstablishedConnection",
    "NotFound",
    "ServiceNotFound",
    "DeviceNotFound",
    "DeviceLocked",
    "DeveloperModeNotEnabled",
    "UnsupportedWatchKey",
    "MalformedCommand",
    "CanceledByUser",
    "BadBuildManifest",
    "ImageNotMounted",
    "PairingDialogResponsePending",
    "UserDeniedPairing",
    "PasswordProtected",
    "FfiInvalidArg",
    "FfiInvalidString",
    "FfiBufferTooSmall",
    "Heartbeat",
    "CdTunnel",
    "Usbmuxd",
    "RemotePairing",
    "Xpc",
    "InstallationProxy",
    "ApplicationVerificationFailed",
};
// Compares the count only, not the order. It also relies on ApplicationVerificationFailed staying
// the last enumerator: a kind added after it would pass this check and index past the table.
static_assert(static_cast<std::size_t>(DeviceLibraryErrorKind::ApplicationVerificationFailed) + 1 == kind_names.size());

// Kinds whose payload is nothing at all.
[[maybe_unused]] bool has_no_payload(DeviceLibraryErrorKind kind) {
  using K = DeviceLibraryErrorKind;
  // Used by the assert in the constructor that takes a kind alone. That assert vanishes when
  // NDEBUG is defined, which is why the function is marked as possibly unused.
  switch (kind) {
    case K::Timeout:
    case K::Utf8Error:
    case K::IntegerOverflow:
    case K::GetProhibited:
    case K::SessionInactive:
    case K::InvalidHostID:
    case K::NoEstablishedConnection:
    case K::NotFound:
    case K::ServiceNotFound:
    case K::DeviceNotFound:
    case K::DeviceLocked:
    case K::DeveloperModeNotEnabled:
    case K::UnsupportedWatchKey:
    case K::MalformedCommand:
    case K::CanceledByUser:
    case K::BadBuildManifest:
    case K::ImageNotMounted:
    case K::PairingDialogResponsePending:
    case K::UserDeniedPairing:
    case K::PasswordProtected:
    case K::FfiInvalidArg:
    case K::FfiInvalidString: return true;
    // The remaining kinds carry text, counts, bytes or a nested error and have to be built through
    // a factory or one of the nested-error constructors.
    default: return false;
  }
}

}  // namespace

// The index is not checked, so `kind` must be a real enumerator. The view refers to static storage
// and stays valid.
std::string_view kind_name(DeviceLibraryErrorKind kind) { return kind_names[static_cast<std::size_t>(kind)]; }

// ---- nested unions ----

std::string UsbmuxdError::display() const {
  // No default label, so a compiler can warn when a new enumerator has no case here. The empty
  // string after the switch is reached only by a value outside the enumerators.
  switch (kind) {
    case Kind::ConnectionRefused: return "device refused connection";
    case Kind::BadCommand: return "bad command";
    case Kind::BadDevice: return "bad device";
    case Kind::BadVersion: return "usb bad version";
    // `text` has a meaning for this kind and the two below; the kinds above ignore it.
    case Kind::MissingField: return "request missing required field: " + text;
    case Kind::UnexpectedFieldType: return "request field had an unexpected type: " + text;
    case Kind::UnknownMessageType: return "unknown or unsupported MessageType: " + text;
  }
  return {};
}

// Same kinds as display(), but the text is quoted and escaped, so a field named Port gives
// MissingField("Port").
std::string UsbmuxdError::diagnostic() const {
  switch (kind) {
    case Kind::ConnectionRefused: return "ConnectionRefused";
    case Kind::BadCommand: return "BadCommand";
    case Kind::BadDevice: return "BadDevice";
    case Kind::BadVersion: return "BadVersion";
    case Kind::MissingField: return "MissingField(" + quoted_for_diagnostic(text) + ")";
    case Kind::UnexpectedFieldType: return "UnexpectedFieldType(" + quoted_for_diagnostic(text) + ")";
    case Kind::UnknownMessageType: return "UnknownMessageType(" + quoted_for_diagnostic(text) + ")";
  }
  return {};
}

std::string XpcError::display() const {
  switch (kind) {
    // `number` is shared by the three unknown-value kinds and printed in decimal; `text` is used
    // by HttpGoAway alone.
    case Kind::UnknownFrame: return fmt::format("unknown http frame type: {}", number);
    case Kind::UnknownHttpSetting: return fmt::format("unknown http setting type: {}", number);
    case Kind::UninitializedStreamId: return "uninitialized stream ID";
    case Kind::UnknownXpcType: return fmt::format("unknown XPC type: {}", number);
    case Kind::MalformedXpc: return "malformed XPC message";
    case Kind::InvalidXpcMagic: return "invalid XPC magic";
    case Kind::UnexpectedXpcVersion: return "unexpected XPC version";
    case Kind::InvalidCString: return "invalid C string";
    case Kind::HttpStreamReset: return "stream reset";
    case Kind::HttpGoAway: return "go away packet received: " + text;
  }
  return {};
}

std::string XpcError::diagnostic() const {
  switch (kind) {
    case Kind::UnknownFrame: return fmt::format("UnknownFrame({})", number);
    case Kind::UnknownHttpSetting: return fmt::format("UnknownHttpSetting({})", number);
    case Kind::UninitializedStreamId: return "UninitializedStreamId";
    case Kind::UnknownXpcType: return fmt::format("UnknownXpcType({})", number);
    case Kind::MalformedXpc: return "MalformedXpc";
    case Kind::InvalidXpcMagic: return "InvalidXpcMagic";
    case Kind::UnexpectedXpcVersion: return "UnexpectedXpcVersion";
    case Kind::InvalidCString: return "InvalidCString";
    case Kind::HttpStreamReset: return "HttpStreamReset";
    // The text is quoted here but appended raw in display(), so line breaks in it survive there
    // and are escaped here.
    case Kind::HttpGoAway: return "HttpGoAway(" + quoted_for_diagnostic(text) + ")";
  }
  return {};
}

std::string RemotePairingError::display() const {
  switch (kind) {
    case Kind::UnknownTlv: return fmt::format("Unknown TLV: {}", number);
    case Kind::MalformedTlv: return "Malformed TLV";
    case Kind::PairingRejected: return "Pairing rejected: " + text;
    // The decode detail in `text` is left out of this sentence and appears only in diagnostic().
    // ChachaEncryption below is treated the same way.
    case Kind::Base64DecodeError: return "Base64 decode error";
    case Kind::PairVerifyFailed: return "Pair verify failed";
    case Kind::SrpAuthFailed: return "SRP auth failed";
    case Kind::ChachaEncryption: return "Chacha encryption error";
  }
  return {};
}

std::string RemotePairingError::diagnostic() const {
  switch (kind) {
    case Kind::UnknownTlv: return fmt::format("UnknownTlv({})", number);
    case Kind::MalformedTlv: return "MalformedTlv";
    case Kind::PairingRejected: return "PairingRejected(" + quoted_for_diagnostic(text) + ")";
    case Kind::Base64DecodeError: return "Base64DecodeError(" + quoted_for_diagnostic(text) + ")";
    case Kind::PairVerifyFailed: return "PairVerifyFailed";
    case Kind::SrpAuthFailed: return "SrpAuthFailed";
    case Kind::ChachaEncryption: return "ChachaEncryption(" + quoted_for_diagnostic(text) + ")";
  }
  return {};
}

std::string CdTunnelError::display() const {
  // These kinds have fixed sentences: the sizes behind a mismatch are not part of either
  // rendering.
  switch (kind) {
    case Kind::PacketTooShort: return "CDTunnel packet too short";
    case Kind::InvalidMagic: return "CDTunnel packet invalid magic";
    case Kind::SizeMismatch: return "proclaimed packet size does not match actual size";
  }
  return {};
}

std::string CdTunnelError::diagnostic() const {
  switch (kind) {
    case Kind::PacketTooShort: return "PacketTooShort";
    case Kind::InvalidMagic: return "InvalidMagic";
    case Kind::SizeMismatch: return "SizeMismatch";
  }
  return {};
}

std::string HeartbeatError::display() const {
  // Two-way choice: whatever is not SleepyTime reads as a timeout, so a third kind would need a
  // change both here and in diagnostic().
  return kind == Kind::SleepyTime ? "device went to sleep" : "heartbeat timeout";
}

std::string HeartbeatError::diagnostic() const { return kind == Kind::SleepyTime ? "SleepyTime" : "Timeout"; }

std::string InstallationProxyError::display() const {
  // The `+ text` has to stand in both branches, since + binds tighter than the conditional
  // operator.
  return kind == Kind::OperationFailed ? "installation proxy operation failed: " + text
                                       : "malformed package archive: " + text;
}

std::string InstallationProxyError::diagnostic() const {
  // The parentheses make the conditional choose just the prefix; the quoted text and the closing
  // bracket then follow for both kinds.
  return (kind == Kind::OperationFailed ? "OperationFailed(" : "MalformedPackageArchive(") + quoted_for_diagnostic(text) + ")";
}

// ---- DeviceLibraryError ----

DeviceLibraryError::DeviceLibraryError(Kind kind) : kind_(kind) { assert(has_no_payload(kind)); }
// The nested-error constructors set the outer kind themselves, so a caller cannot pair, say, a
// UsbmuxdError with Kind::Xpc.
DeviceLibraryError::DeviceLibraryError(UsbmuxdError e) : kind_(Kind::Usbmuxd), payload_(std::move(e)) {}
DeviceLibraryError::DeviceLibraryError(XpcError e) : kind_(Kind::Xpc), payload_(std::move(e)) {}
DeviceLibraryError::DeviceLibraryError(RemotePairingError e) : kind_(Kind::RemotePairing), payload_(std::move(e)) {}
DeviceLibraryError::DeviceLibraryError(CdTunnelError e) : kind_(Kind::CdTunnel), payload_(e) {}
DeviceLibraryError::DeviceLibraryError(HeartbeatError e) : kind_(Kind::Heartbeat), payload_(e) {}
DeviceLibraryError::DeviceLibraryError(InstallationProxyError e)
    : kind_(Kind::InstallationProxy), payload_(std::move(e)) {}

// Each factory fixes the kind and the payload type that text() and diagnostic() expect for it. A
// new kind with a payload needs a factory here, a case in text() and, for a new payload type, an
// overload in the visitor.
DeviceLibraryError DeviceLibraryError::socket(boost::system::error_code io) { return {Kind::Socket, io}; }
DeviceLibraryError DeviceLibraryError::pem_parse_failed(std::string e) { return {Kind::PemParseFailed, std::move(e)}; }
DeviceLibraryError DeviceLibraryError::tls(std::string e) { return {Kind::Tls, std::move(e)}; }
DeviceLibraryError DeviceLibraryError::tls_builder_failed(std::string e) {
  return {Kind::TlsBuilderFailed, std::move(e)};
}
DeviceLibraryError DeviceLibraryError::plist(plist::PlistError e) { return {Kind::Plist, std::move(e)}; }
// Takes over the offending bytes whole, though diagnostic() prints only how many there are.
DeviceLibraryError DeviceLibraryError::utf8(std::vector<std::uint8_t> bytes) {
  return {Kind::Utf8, Utf8Failure{std::move(bytes)}};
}
DeviceLibraryError DeviceLibraryError::json(std::string e) { return {Kind::Json, std::move(e)}; }
DeviceLibraryError DeviceLibraryError::addr_parse(std::string e) { return {Kind::AddrParseError, std::move(e)}; }
// Stored as (got, expected), the reverse of the order in the sentence: not_enough_bytes(3, 8)
// reads "expected 8, got 3" in text() and NotEnoughBytes(3, 8) in diagnostic().
DeviceLibraryError DeviceLibraryError::not_enough_bytes(std::size_t got, std::size_t expected) {
  return {Kind::NotEnoughBytes, Counts{got, expected}};
}
DeviceLibraryError DeviceLibraryError::unexpected_response(std::string text) {
  return {Kind::UnexpectedResponse, std::move(text)};
}
DeviceLibraryError DeviceLibraryError::unknown_error_type(std::string text) {
  return {Kind::UnknownErrorType, std::move(text)};
}
DeviceLibraryError DeviceLibraryError::internal_error(std::string text) {
  return {Kind::InternalError, std::move(text)};
}
// Here the required size comes first, unlike in not_enough_bytes: (16, 8) reads "needs 16, got 8".
// text() depends on this order.
DeviceLibraryError DeviceLibraryError::ffi_buffer_too_small(std::size_t needs, std::size_t got) {
  return {Kind::FfiBufferTooSmall, Counts{needs, got}};
}
DeviceLibraryError DeviceLibraryError::application_verification_failed(std::string text) {
  return {Kind::ApplicationVerificationFailed, std::move(text)};
}

std::string DeviceLibraryError::text() const {
  const std::string* payload_text = detail();
  // A named object, because `t` below is a reference and needs something that lives to the end of
  // the function when there is no text payload.
  const std::string empty;
  const std::string& t = payload_text ? *payload_text : empty;
  // Only a misuse of the payload-less constructor leaves these empty; show
  // zeros and nothing rather than fail.
  const Counts counts = payload<Counts>() ? *payload<Counts>() : Counts{};
  // Turns a null pointer, meaning the payload is of another type, into an empty string instead of
  // dereferencing it.
  auto nested = [](const auto* e) { return e ? e->display() : std::string(); };
  switch (kind_) {
    // Many kinds with a payload, this one included, give only a fixed sentence. The system error,
    // parser message or internal detail has to be read from diagnostic().
    case Kind::Socket: return "device socket io failed";
    case Kind::PemParseFailed: return "PEM parse failed";
    case Kind::Tls: return "TLS error";
    case Kind::TlsBuilderFailed: return "TLS verification build failed";
    case Kind::Timeout: return "Operation Timeout";
    case Kind::Plist: return "io on plist";
    case Kind::Utf8: return "can't convert bytes to utf8";
    case Kind::Utf8Error: return "failed to parse bytes as valid utf8";
    case Kind::Json: return "JSON serialization failed";
    case Kind::AddrParseError: return "cannot parse string as IpAddr";
    case Kind::NotEnoughBytes:
      // `second` is the expected count and `first` the received one, as not_enough_bytes stored
      // them.
      return fmt::format("not enough bytes, expected {}, got {}", counts.second, counts.first);
    case Kind::IntegerOverflow: return "integer overflow";
    case Kind::UnexpectedResponse: return "unexpected response from device: " + t;
    case Kind::GetProhibited: return "this request was prohibited";
    case Kind::UnknownErrorType: return "unknown error `" + t + "` returned from device";
    case Kind::InternalError: return "internal error";
    case Kind::SessionInactive: return "no SSL session is active";
    case Kind::InvalidHostID: return "device does not have pairing file";
    case Kind::NoEstablishedConnection: return "no established connection";
    case Kind::NotFound: return "not found";
    case Kind::ServiceNotFound: return "service not found";
    case Kind::DeviceNotFound: return "device not found";
    case Kind::DeviceLocked: return "device locked";
    case Kind::DeveloperModeNotEnabled: return "Developer mode is not enabled";
    case Kind::UnsupportedWatchKey: return "unsupported watch key";
    case Kind::MalformedCommand: return "malformed command";
    case Kind::CanceledByUser: return "canceled by user";
    case Kind::BadBuildManifest: return "bad build manifest";
    case Kind::ImageNotMounted: return "image not mounted";
    case Kind::PairingDialogResponsePending: return "pairing trust dialog pending";
    case Kind::UserDeniedPairing: return "user denied pairing trust";
    // Differs from the DeviceLocked sentence by one word only, so code that must tell the two
    // apart should compare kinds, not texts.
    case Kind::PasswordProtected: return "device is locked";
    case Kind::FfiInvalidArg: return "invalid arguments were passed";
    case Kind::FfiInvalidString: return "invalid string was passed";
    case Kind::FfiBufferTooSmall:
      return fmt::format("buffer passed is too small - needs {}, got {}", counts.first, counts.second);
    // Nested errors supply the whole sentence with no prefix: a HeartbeatError of kind SleepyTime
    // reads just "device went to sleep".
    case Kind::Heartbeat: return nested(payload<HeartbeatError>());
    case Kind::CdTunnel: return nested(payload<CdTunnelError>());
    case Kind::Usbmuxd: return nested(payload<UsbmuxdError>());
    case Kind::RemotePairing: return nested(payload<RemotePairingError>());
    case Kind::Xpc: return nested(payload<XpcError>());
    case Kind::InstallationProxy: return nested(payload<InstallationProxyError>());
    case Kind::ApplicationVerificationFailed: return "Application verification failed: " + t;
  }
  return {};
}

// Chosen by the type of the payload rather than by kind, so kinds that share a payload type share
// a format and differ only in the leading name.
std::string DeviceLibraryError::diagnostic() const {
  const std::string name(kind_name(kind_));
  // Each payload type needs an overload here. The struct keeps a reference to `name`, which
  // outlives the visit.
  struct Visitor {
    const std::string& name;
    std::string operator()(std::monostate) const { return name; }
    // Category and number are printed beside the message because numbers are unique only within a
    // category. A stream that ended early can give Socket(asio.misc:2 "End of file").
    std::string operator()(const boost::system::error_code& io) const {
      return fmt::format("{}({}:{} {})", name, io.category().name(), io.value(), quoted_for_diagnostic(io.message()));
    }
    std::string operator()(const std::string& text) const { return name + "(" + quoted_for_diagnostic(text) + ")"; }
    std::string operator()(const Counts& c) const { return fmt::format("{}({}, {})", name, c.first, c.second); }
    std::string operator()(const Utf8Failure& f) const { return fmt::format("{}({} bytes)", name, f.bytes.size()); }
    std::string operator()(const plist::PlistError& e) const { return name + "(" + quoted_for_diagnostic(e.message) + ")"; }
    // Nested forms sit inside the outer name, as in Usbmuxd(BadDevice) or Xpc(UnknownFrame(7)).
    std::string operator()(const UsbmuxdError& e) const { return name + "(" + e.diagnostic() + ")"; }
    std::string operator()(const XpcError& e) const { return name + "(" + e.diagnostic() + ")"; }
    std::string operator()(const RemotePairingError& e) const { return name + "(" + e.diagnostic() + ")"; }
    std::string operator()(const CdTunnelError& e) const { return name + "(" + e.diagnostic() + ")"; }
    std::string operator()(const HeartbeatError& e) const { return name + "(" + e.diagnostic() + ")"; }
    std::string operator()(const InstallationProxyError& e) const { return name + "(" + e.diagnostic() + ")"; }
  };
  return std::visit(Visitor{name}, payload_);
}

// ---- phone error names ----

std::optional<DeviceLibraryError> error_from_device_string(std::string_view name, const plist::Dictionary& reply) {
  using K = DeviceLibraryErrorKind;
  // These two phrases are searched for anywhere in the string, and before the exact names, so they
  // are recognised inside a longer description.
  if (name.find("NSDebugDescription=Canceled by user.") != std::string_view::npos) {
    return DeviceLibraryError(K::CanceledByUser);
  }
  if (name.find("Developer mode is not enabled.") != std::string_view::npos) {
    return DeviceLibraryError(K::DeveloperModeNotEnabled);
  }
  // Names that stand for a kind without payload. Only such kinds fit in this table, since the loop
  // builds the error from the kind alone.
  static constexpr std::pair<std::string_view, K> exact[] = {
      {"GetProhibited", K::GetProhibited},
      {"InvalidHostID", K::InvalidHostID},
      {"SessionInactive", K::SessionInactive},
      {"DeviceLocked", K::DeviceLocked},
      {"PairingDialogResponsePending", K::PairingDialogResponsePending},
      {"UserDeniedPairing", K::UserDeniedPairing},
      {"PasswordProtected", K::PasswordProtected},
      {"UnsupportedWatchKey", K::UnsupportedWatchKey},
      {"MalformedCommand", K::MalformedCommand},
  };
  for (const auto& [text, kind] : exact) {
    // The whole string must match, case included; a name with anything added falls through to the
    // checks below.
    if (name == text) return DeviceLibraryError(kind);
  }
  if (name == "InternalError") {
    const std::string* detailed = reply.find_string("DetailedError");
    // A copy, so that it can be moved into the error below while the reply stays untouched.
    std::string detail = detailed ? *detailed : "No context";
    // This one internal error has a kind of its own. ImageNotMounted carries no payload, so the
    // detail text is dropped here.
    if (detail.find("There is no matching entry in the device map for") != std::string::npos) {
      return DeviceLibraryError(K::ImageNotMounted);
    }
    return DeviceLibraryError::internal_error(std::move(detail));
  }
  if (name == "ApplicationVerificationFailed") {
    // The explanation is under a different key than for InternalError; without it the text ends in
    // "No context".
    const std::string* description = reply.find_string("ErrorDescription");
    return DeviceLibraryError::application_verification_failed(description ? *description : "No context");
  }
  // Nothing means the name is not known here, not that there was no error; the caller decides how
  // to report it.
  return std::nullopt;
}

}  // namespace tethrix
