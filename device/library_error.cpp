/*
 * Maps the protocol library's errors to DeviceError, using both the error's kind and the exchange
 * it came from. Each case either returns a result or breaks out to a shared ending, which picks
 * NotTrusted for a pair record and Protocol for the rest. Error texts sent by the phone are looked
 * up by name in a table before the exchange is considered. The chain text, a message with its
 * cause, is built for that Protocol ending.
 */
#include "device/library_error.h"

#include <array>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/errc.hpp>

namespace device {
namespace {

using LibKind = tethrix::DeviceLibraryErrorKind;

struct NamedKind {
  std::string_view name;
  DeviceError::Kind kind;
};

using Kind = DeviceError::Kind;

// Names are compared exactly and searched from the top. A name missing here is not an error in
// itself: the caller then decides by the exchange.
constexpr std::array<NamedKind, 20> lockdown_names = {{
    {"PasswordProtected", Kind::locked},
    {"DeviceLocked", Kind::locked},
    {"EscrowLocked", Kind::locked},
    {"InvalidHostID", Kind::not_trusted},
    {"MissingHostID", Kind::not_trusted},
    {"MissingPairRecord", Kind::not_trusted},
    {"InvalidPairRecord", Kind::not_trusted},
    {"PairingDialogResponsePending", Kind::trust_pending},
    {"UserDeniedPairing", Kind::trust_declined},
    {"SessionInactive", Kind::disconnected},
    {"InvalidSessionID", Kind::disconnected},
    {"MissingSessionID", Kind::disconnected},
    {"InvalidService", Kind::service_refused},
    {"MissingService", Kind::service_refused},
    {"ServiceProhibited", Kind::service_refused},
    {"ServiceLimit", Kind::service_refused},
    {"PairingProhibitedOverThisConnection", Kind::service_refused},
    {"MCProtected", Kind::service_refused},
    {"MCChallengeRequired", Kind::service_refused},
    {"FMiPProtected", Kind::service_refused},
}};

// Only a service refusal keeps the phone's text. A table row with a kind that has no case here
// would also come out as ServiceRefused, so a new kind in the table needs its own case.
DeviceError of_kind(Kind kind, std::string_view whole) {
  switch (kind) {
    case Kind::locked: return DeviceError::locked();
    case Kind::not_trusted: return DeviceError::not_trusted();
    case Kind::trust_pending: return DeviceError::trust_pending();
    case Kind::trust_declined: return DeviceError::trust_declined();
    case Kind::disconnected: return DeviceError::disconnected();
    default: return DeviceError::service_refused(std::string(whole));
  }
}

// The message of the cause a library error carries, if any.
std::optional<std::string> cause_text(const tethrix::DeviceLibraryError& error) {
  // Each library kind keeps its cause in a different payload type, so the accessor must match the
  // kind. A payload that is absent gives no cause, and chain_text then adds nothing.
  switch (error.kind()) {
    case LibKind::Socket:
      if (const auto* io = error.io_error()) return io->message();
      return std::nullopt;
    case LibKind::PemParseFailed:
    case LibKind::Tls:
    case LibKind::TlsBuilderFailed:
    case LibKind::Json:
    case LibKind::AddrParseError:
      if (const std::string* text = error.detail()) return *text;
      return std::nullopt;
    case LibKind::Plist:
      if (const auto* plist = error.payload<plist::PlistError>()) return plist->message;
      return std::nullopt;
    case LibKind::Utf8:
      return "invalid utf-8 sequence";
    case LibKind::RemotePairing:
      // Of the remote pairing errors only this one adds a cause; the others leave the library's
      // message to stand alone.
      if (const auto* e = error.payload<tethrix::RemotePairingError>();
          e && e->kind == tethrix::RemotePairingError::Kind::Base64DecodeError) {
        return e->text;
      }
      return std::nullopt;
    case LibKind::InstallationProxy:
      if (const auto* e = error.payload<tethrix::InstallationProxyError>();
          e && e->kind == tethrix::InstallationProxyError::Kind::MalformedPackageArchive) {
        return e->text;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// The TLS stack's own failures: what the peer sent was no valid TLS for us.
bool is_invalid_data(const boost::system::error_code& io) {
  // The SSL category holds OpenSSL's own errors, the stream category asio's, such as a stream cut
  // off without a TLS shutdown. Both are needed to catch a failed handshake.
  return io.category() == boost::asio::error::get_ssl_category() ||
         io.category() == boost::asio::ssl::error::get_stream_category() ||
         io == boost::system::errc::illegal_byte_sequence;
}

bool unreachable_socket(const boost::system::error_code& io) {
  namespace errc = boost::system::errc;
  // The socket file is missing, may not be opened, or has nobody listening: the daemon itself was
  // not reached, so no phone is to blame.
  return io == errc::no_such_file_or_directory || io == errc::permission_denied || io == errc::connection_refused;
}

}  // namespace

std::optional<DeviceError> lockdown_error_kind(std::string_view text) {
  // "InvalidService (x)" gives the name InvalidService. Without a space or "(" the search returns
  // npos and substr keeps the whole text. A leading space gives an empty name, which matches no
  // row.
  const std::string_view name = text.substr(0, text.find_first_of(" ("));
  for (const NamedKind& entry : lockdown_names) {
    if (entry.name == name) return of_kind(entry.kind, text);
  }
  return std::nullopt;
}

std::string chain_text(const tethrix::DeviceLibraryError& error) {
  std::string out = error.text();
  if (auto cause = cause_text(error)) out += ": " + *cause;
  return out;
}

DeviceError device_error_from_library(tethrix::DeviceLibraryError error, ErrorContext context) {
  const bool at_pair_record = context == ErrorContext::PairRecord;
  switch (error.kind()) {
    case LibKind::Socket: {
      // A Socket error without a code becomes the default success code, which matches none of the
      // tests below and ends as Io.
      const boost::system::error_code io = error.io_error() ? *error.io_error() : boost::system::error_code{};
      // Must come before the general conversion, which would give Io without naming usbmuxd. In
      // other exchanges a refused connection does end that way.
      if ((context == ErrorContext::Usbmuxd || at_pair_record) && unreachable_socket(io)) {
        return DeviceError::io("cannot reach usbmuxd: " + io.message());
      }
      // A phone that does not trust the host resets the connection or sends
      // bytes that are no TLS when the session starts.
      if (context == ErrorContext::StartSession &&
          (is_disconnect(io) || is_invalid_data(io))) {
        return DeviceError::not_trusted();
      }
      // Socket errors never reach the shared ending, so a connection reset while reading the pair
      // record is Disconnected, not NotTrusted.
      return device_error_from_io(io);
    }
    case LibKind::PemParseFailed:
    case LibKind::Tls:
    case LibKind::TlsBuilderFailed:
      // While reading the pair record or starting a session, a bad certificate or failed handshake
      // is a matter of trust. Elsewhere, as on a service's TLS connection, it breaks out and
      // becomes Protocol with the chain text.
      if (at_pair_record || context == ErrorContext::StartSession) return DeviceError::not_trusted();
      break;
    case LibKind::Timeout:
      return DeviceError::timeout("the device library gave up waiting");
    case LibKind::UnknownErrorType: {
      const std::string text = error.detail() ? *error.detail() : std::string();
      // A known name wins over the exchange: "DeviceLocked" is Locked even while starting a
      // service. An unknown "Foo" is ServiceRefused in StartService and Protocol in the others.
      if (auto known = lockdown_error_kind(text)) return std::move(*known);
      if (context == ErrorContext::StartService) return DeviceError::service_refused(text);
      return DeviceError::protocol(text);
    }
    case LibKind::SessionInactive:
    case LibKind::NoEstablishedConnection:
      return DeviceError::disconnected();
    case LibKind::InvalidHostID:
      return DeviceError::not_trusted();
    case LibKind::ServiceNotFound:
      return DeviceError::service_refused("service not found");
    case LibKind::DeviceNotFound:
      return DeviceError::no_device();
    case LibKind::DeviceLocked:
    case LibKind::PasswordProtected:
      return DeviceError::locked();
    case LibKind::PairingDialogResponsePending:
      return DeviceError::trust_pending();
    case LibKind::UserDeniedPairing:
      return DeviceError::trust_declined();
    case LibKind::Usbmuxd:
      // The payload pointer may be null. That case, and the usbmuxd errors not named here, go to
      // the shared ending.
      if (const auto* muxd = error.usbmuxd()) {
        if (muxd->kind == tethrix::UsbmuxdError::Kind::ConnectionRefused) {
          return DeviceError::service_refused("the device refused the connection");
        }
        // usbmuxd no longer knows the device number it was given, so the phone counts as gone.
        if (muxd->kind == tethrix::UsbmuxdError::Kind::BadDevice) return DeviceError::disconnected();
      }
      break;
    case LibKind::RemotePairing:
      if (const auto* pairing = error.payload<tethrix::RemotePairingError>()) {
        if (pairing->kind == tethrix::RemotePairingError::Kind::PairingRejected) {
          // Handled apart so that the text does not end in a colon with nothing after it.
          if (pairing->text.empty()) return DeviceError::service_refused("the device refused Wi-Fi pairing");
          return DeviceError::service_refused("the device refused Wi-Fi pairing: " + pairing->text);
        }
        if (pairing->kind == tethrix::RemotePairingError::Kind::PairVerifyFailed) {
          return DeviceError::wifi_not_trusted("the phone does not accept this computer's Wi-Fi key");
        }
      }
      break;
    default:
      break;
  }
  // Reached by each case that broke out and by kinds without a rule. A pair record that cannot be
  // used for such a reason leaves the host without proof of trust.
  if (at_pair_record) return DeviceError::not_trusted();
  return DeviceError::protocol(chain_text(error));
}

}  // namespace device
