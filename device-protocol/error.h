#pragma once
// DeviceLibraryError: the one error value of the device protocol library.
// Every fallible operation of usbmuxd, lockdown, TLS, framing, pairing
// records, HTTP/2, RemoteXPC and remote pairing returns it. Callers decide by
// kind() (and, for the six nested unions, by their inner kind); text() is the
// sentence people see, diagnostic() the form for logs.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/system/error_code.hpp>

#include "base/result.h"
#include "plist/codec.h"

namespace tethrix {

// Answers and refusals of usbmuxd.
struct UsbmuxdError {
  enum class Kind : std::uint8_t {
    ConnectionRefused,
    BadCommand,
    BadDevice,
    BadVersion,
    MissingField,         // text: the field's name
    UnexpectedFieldType,  // text: the field's name
    UnknownMessageType,   // text: the message type
  };
  Kind kind;
  std::string text = {};

  std::string display() const;
  std::string diagnostic() const;
};

// HTTP/2 framing and RemoteXPC.
struct XpcError {
  enum class Kind : std::uint8_t {
    UnknownFrame,        // number: 8-bit frame type
    UnknownHttpSetting,  // number: 16-bit setting id
    UninitializedStreamId,
    UnknownXpcType,  // number: 32-bit type tag
    MalformedXpc,
    InvalidXpcMagic,
    UnexpectedXpcVersion,
    InvalidCString,
    HttpStreamReset,
    HttpGoAway,  // text
  };
  Kind kind;
  std::uint32_t number = 0;
  std::string text = {};

  std::string display() const;
  std::string diagnostic() const;
};

// Remote pairing, TLV8 and OPACK.
struct RemotePairingError {
  enum class Kind : std::uint8_t {
    UnknownTlv,  // number: 8-bit item type
    MalformedTlv,
    PairingRejected,    // text
    Base64DecodeError,  // text: the decoder's error
    PairVerifyFailed,
    SrpAuthFailed,
    ChachaEncryption,  // text: the cipher's error
  };
  Kind kind;
  std::uint8_t number = 0;
  std::string text = {};

  std::string display() const;
  std::string diagnostic() const;
};

struct CdTunnelError {
  enum class Kind : std::uint8_t { PacketTooShort, InvalidMagic, SizeMismatch };
  Kind kind;

  std::string display() const;
  std::string diagnostic() const;
};

struct HeartbeatError {
  enum class Kind : std::uint8_t { SleepyTime, Timeout };
  Kind kind;

  std::string display() const;
  std::string diagnostic() const;
};

struct InstallationProxyError {
  enum class Kind : std::uint8_t {
    OperationFailed,          // text
    MalformedPackageArchive,  // text: the archive reader's error
  };
  Kind kind;
  std::string text = {};

  std::string display() const;
  std::string diagnostic() const;
};

// The kinds in their fixed order; the numbers are part of the contract.
enum class DeviceLibraryErrorKind : std::uint8_t {
  Socket,
  PemParseFailed,
  Tls,
  TlsBuilderFailed,
  Timeout,
  Plist,
  Utf8,
  Utf8Error,
  Json,
  AddrParseError,
  NotEnoughBytes,
  IntegerOverflow,
  UnexpectedResponse,
  GetProhibited,
  UnknownErrorType,
  InternalError,
  SessionInactive,
  InvalidHostID,
  NoEstablishedConnection,
  NotFound,
  ServiceNotFound,
  DeviceNotFound,
  DeviceLocked,
  DeveloperModeNotEnabled,
  UnsupportedWatchKey,
  MalformedCommand,
  CanceledByUser,
  BadBuildManifest,
  ImageNotMounted,
  PairingDialogResponsePending,
  UserDeniedPairing,
  PasswordProtected,
  FfiInvalidArg,
  FfiInvalidString,
  FfiBufferTooSmall,
  Heartbeat,
  CdTunnel,
  Usbmuxd,
  RemotePairing,
  Xpc,
  InstallationProxy,
  ApplicationVerificationFailed,
};

std::string_view kind_name(DeviceLibraryErrorKind kind);

// A text payload in diagnostic form: quoted, with quotes, backslashes and
// control characters escaped so a log line stays one line.
std::string quoted_for_diagnostic(std::string_view text);

// The payload of Utf8: the bytes that failed to convert.
struct Utf8Failure {
  std::vector<std::uint8_t> bytes;
};

// The payloads of NotEnoughBytes (got, expected) and FfiBufferTooSmall
// (needs, got), in that order.
struct Counts {
  std::size_t first = 0;
  std::size_t second = 0;
};

class DeviceLibraryError {
public:
  using Kind = DeviceLibraryErrorKind;

  // A kind without payload; asserts that the kind carries none.
  explicit DeviceLibraryError(Kind kind);
  DeviceLibraryError(UsbmuxdError e);
  DeviceLibraryError(XpcError e);
  DeviceLibraryError(RemotePairingError e);
  DeviceLibraryError(CdTunnelError e);
  DeviceLibraryError(HeartbeatError e);
  DeviceLibraryError(InstallationProxyError e);

  // Conversions from the facilities below the library.
  static DeviceLibraryError socket(boost::system::error_code io);
  static DeviceLibraryError pem_parse_failed(std::string reader_error);
  static DeviceLibraryError tls(std::string client_error);
  static DeviceLibraryError tls_builder_failed(std::string builder_error);
  static DeviceLibraryError plist(plist::PlistError e);
  static DeviceLibraryError utf8(std::vector<std::uint8_t> bytes);
  static DeviceLibraryError json(std::string json_error);
  static DeviceLibraryError addr_parse(std::string parser_error);

  static DeviceLibraryError not_enough_bytes(std::size_t got, std::size_t expected);
  static DeviceLibraryError unexpected_response(std::string text);
  static DeviceLibraryError unknown_error_type(std::string text);
  static DeviceLibraryError internal_error(std::string text);
  static DeviceLibraryError ffi_buffer_too_small(std::size_t needs, std::size_t got);
  static DeviceLibraryError application_verification_failed(std::string text);

  Kind kind() const { return kind_; }

  // The display text.
  std::string text() const;
  // The kind's name with its payload's diagnostic form in parentheses,
  // e.g. Usbmuxd(BadVersion).
  std::string diagnostic() const;

  // The payload, when it has this type: boost::system::error_code (Socket),
  // std::string (text kinds and facility messages), Counts, Utf8Failure,
  // plist::PlistError, or one of the nested unions.
  template <class T>
  const T* payload() const {
    return std::get_if<T>(&payload_);
  }
  // Shorthands for the common payloads.
  const boost::system::error_code* io_error() const { return payload<boost::system::error_code>(); }
  const std::string* detail() const { return payload<std::string>(); }
  const UsbmuxdError* usbmuxd() const { return payload<UsbmuxdError>(); }

private:
  using Payload =
      std::variant<std::monostate, boost::system::error_code, std::string, Counts, Utf8Failure, plist::PlistError,
                   UsbmuxdError, XpcError, RemotePairingError, CdTunnelError, HeartbeatError, InstallationProxyError>;
  DeviceLibraryError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

template <class T>
using Result = std::expected<T, DeviceLibraryError>;

// Turns the error name that a phone sent in a reply into a kind, or nullopt
// when no rule matches. `reply` is the whole reply, for the detail entries
// ("DetailedError", "ErrorDescription") that some names take their text from.
std::optional<DeviceLibraryError> error_from_device_string(std::string_view name, const plist::Dictionary& reply);

}  // namespace tethrix
