#include "device-protocol/error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

namespace tethrix {
namespace {

using K = DeviceLibraryErrorKind;

TEST(DeviceLibraryError, DisplayTextsByKind) {
  const struct {
    DeviceLibraryError error;
    std::string text;
    std::string diagnostic;
  } cases[] = {
      {DeviceLibraryError::socket(boost::asio::error::eof), "device socket io failed", ""},
      {DeviceLibraryError::pem_parse_failed("bad"), "PEM parse failed", "PemParseFailed(\"bad\")"},
      {DeviceLibraryError::tls("x"), "TLS error", "Tls(\"x\")"},
      {DeviceLibraryError::tls_builder_failed("x"), "TLS verification build failed", ""},
      {DeviceLibraryError(K::Timeout), "Operation Timeout", "Timeout"},
      {DeviceLibraryError::plist(plist::PlistError{"eof"}), "io on plist", "Plist(\"eof\")"},
      {DeviceLibraryError::utf8({0xff}), "can't convert bytes to utf8", "Utf8(1 bytes)"},
      {DeviceLibraryError(K::Utf8Error), "failed to parse bytes as valid utf8", "Utf8Error"},
      {DeviceLibraryError::json("x"), "JSON serialization failed", ""},
      {DeviceLibraryError::addr_parse("x"), "cannot parse string as IpAddr", ""},
      {DeviceLibraryError::not_enough_bytes(3, 8), "not enough bytes, expected 8, got 3", "NotEnoughBytes(3, 8)"},
      {DeviceLibraryError(K::IntegerOverflow), "integer overflow", ""},
      {DeviceLibraryError::unexpected_response("odd \"reply\""), "unexpected response from device: odd \"reply\"",
       "UnexpectedResponse(\"odd \\\"reply\\\"\")"},
      {DeviceLibraryError(K::GetProhibited), "this request was prohibited", "GetProhibited"},
      {DeviceLibraryError::unknown_error_type("Foo (bar)"), "unknown error `Foo (bar)` returned from device", ""},
      {DeviceLibraryError::internal_error("secret detail"), "internal error", "InternalError(\"secret detail\")"},
      {DeviceLibraryError(K::SessionInactive), "no SSL session is active", ""},
      {DeviceLibraryError(K::InvalidHostID), "device does not have pairing file", ""},
      {DeviceLibraryError(K::NoEstablishedConnection), "no established connection", ""},
      {DeviceLibraryError(K::NotFound), "not found", ""},
      {DeviceLibraryError(K::ServiceNotFound), "service not found", ""},
      {DeviceLibraryError(K::DeviceNotFound), "device not found", ""},
      {DeviceLibraryError(K::DeviceLocked), "device locked", ""},
      {DeviceLibraryError(K::DeveloperModeNotEnabled), "Developer mode is not enabled", ""},
      {DeviceLibraryError(K::UnsupportedWatchKey), "unsupported watch key", ""},
      {DeviceLibraryError(K::MalformedCommand), "malformed command", ""},
      {DeviceLibraryError(K::CanceledByUser), "canceled by user", ""},
      {DeviceLibraryError(K::BadBuildManifest), "bad build manifest", ""},
      {DeviceLibraryError(K::ImageNotMounted), "image not mounted", ""},
      {DeviceLibraryError(K::PairingDialogResponsePending), "pairing trust dialog pending", ""},
      {DeviceLibraryError(K::UserDeniedPairing), "user denied pairing trust", ""},
      {DeviceLibraryError(K::PasswordProtected), "device is locked", ""},
      {DeviceLibraryError(K::FfiInvalidArg), "invalid arguments were passed", ""},
      {DeviceLibraryError(K::FfiInvalidString), "invalid string was passed", ""},
      {DeviceLibraryError::ffi_buffer_too_small(10, 4), "buffer passed is too small - needs 10, got 4",
       "FfiBufferTooSmall(10, 4)"},
      {HeartbeatError{HeartbeatError::Kind::SleepyTime}, "device went to sleep", "Heartbeat(SleepyTime)"},
      {HeartbeatError{HeartbeatError::Kind::Timeout}, "heartbeat timeout", "Heartbeat(Timeout)"},
      {CdTunnelError{CdTunnelError::Kind::PacketTooShort}, "CDTunnel packet too short", ""},
      {CdTunnelError{CdTunnelError::Kind::InvalidMagic}, "CDTunnel packet invalid magic", ""},
      {CdTunnelError{CdTunnelError::Kind::SizeMismatch}, "proclaimed packet size does not match actual size", ""},
      {UsbmuxdError{UsbmuxdError::Kind::ConnectionRefused}, "device refused connection", ""},
      {UsbmuxdError{UsbmuxdError::Kind::BadCommand}, "bad command", "Usbmuxd(BadCommand)"},
      {UsbmuxdError{UsbmuxdError::Kind::BadDevice}, "bad device", ""},
      {UsbmuxdError{UsbmuxdError::Kind::BadVersion}, "usb bad version", "Usbmuxd(BadVersion)"},
      {UsbmuxdError{UsbmuxdError::Kind::MissingField, "DeviceID"}, "request missing required field: DeviceID",
       "Usbmuxd(MissingField(\"DeviceID\"))"},
      {UsbmuxdError{UsbmuxdError::Kind::UnexpectedFieldType, "Number"}, "request field had an unexpected type: Number",
       ""},
      {UsbmuxdError{UsbmuxdError::Kind::UnknownMessageType, "Paired"}, "unknown or unsupported MessageType: Paired",
       ""},
      {RemotePairingError{RemotePairingError::Kind::UnknownTlv, 27}, "Unknown TLV: 27",
       "RemotePairing(UnknownTlv(27))"},
      {RemotePairingError{RemotePairingError::Kind::MalformedTlv}, "Malformed TLV", ""},
      {RemotePairingError{RemotePairingError::Kind::PairingRejected, 0, "no"}, "Pairing rejected: no", ""},
      {RemotePairingError{RemotePairingError::Kind::Base64DecodeError, 0, "pad"}, "Base64 decode error", ""},
      {RemotePairingError{RemotePairingError::Kind::PairVerifyFailed}, "Pair verify failed", ""},
      {RemotePairingError{RemotePairingError::Kind::SrpAuthFailed}, "SRP auth failed", ""},
      {RemotePairingError{RemotePairingError::Kind::ChachaEncryption, 0, "tag"}, "Chacha encryption error", ""},
      {XpcError{XpcError::Kind::UnknownFrame, 10}, "unknown http frame type: 10", "Xpc(UnknownFrame(10))"},
      {XpcError{XpcError::Kind::UnknownHttpSetting, 9}, "unknown http setting type: 9", ""},
      {XpcError{XpcError::Kind::UninitializedStreamId}, "uninitialized stream ID", ""},
      {XpcError{XpcError::Kind::UnknownXpcType, 0xf000}, "unknown XPC type: 61440", ""},
      {XpcError{XpcError::Kind::MalformedXpc}, "malformed XPC message", ""},
      {XpcError{XpcError::Kind::InvalidXpcMagic}, "invalid XPC magic", ""},
      {XpcError{XpcError::Kind::UnexpectedXpcVersion}, "unexpected XPC version", ""},
      {XpcError{XpcError::Kind::InvalidCString}, "invalid C string", ""},
      {XpcError{XpcError::Kind::HttpStreamReset}, "stream reset", ""},
      {XpcError{XpcError::Kind::HttpGoAway, 0, "bye"}, "go away packet received: bye", "Xpc(HttpGoAway(\"bye\"))"},
      {InstallationProxyError{InstallationProxyError::Kind::OperationFailed, "busy"},
       "installation proxy operation failed: busy", "InstallationProxy(OperationFailed(\"busy\"))"},
      {InstallationProxyError{InstallationProxyError::Kind::MalformedPackageArchive, "zip"},
       "malformed package archive: zip", ""},
      {DeviceLibraryError::application_verification_failed("bad sig"), "Application verification failed: bad sig", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.text(), c.text);
    if (!c.diagnostic.empty()) {
      EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
    }
  }
}

TEST(DeviceLibraryError, KindsKeepTheirOrder) {
  EXPECT_EQ(static_cast<int>(K::Socket), 0);
  EXPECT_EQ(static_cast<int>(K::Timeout), 4);
  EXPECT_EQ(static_cast<int>(K::NotEnoughBytes), 10);
  EXPECT_EQ(static_cast<int>(K::FfiBufferTooSmall), 34);
  EXPECT_EQ(static_cast<int>(K::Usbmuxd), 37);
  EXPECT_EQ(static_cast<int>(K::ApplicationVerificationFailed), 41);
  EXPECT_EQ(kind_name(K::InvalidHostID), "InvalidHostID");
  EXPECT_EQ(kind_name(K::ApplicationVerificationFailed), "ApplicationVerificationFailed");
}

TEST(DeviceLibraryError, SocketKeepsTheIoError) {
  const auto error = DeviceLibraryError::socket(boost::asio::error::connection_reset);
  ASSERT_NE(error.io_error(), nullptr);
  EXPECT_EQ(*error.io_error(), boost::asio::error::connection_reset);
  EXPECT_THAT(error.diagnostic(), testing::StartsWith("Socket("));
}

TEST(ErrorFromDeviceString, Rules) {
  plist::Dictionary no_detail;
  plist::Dictionary internal_detail{{"DetailedError", plist::Value("bad thing")}};
  plist::Dictionary image_detail{
      {"DetailedError", plist::Value("Err: There is no matching entry in the device map for x.")}};
  plist::Dictionary detail_not_text{{"DetailedError", plist::Value(5)}};
  plist::Dictionary description{{"ErrorDescription", plist::Value("signature expired")}};
  const struct {
    const char* name;
    std::string error_name;
    const plist::Dictionary* reply;
    std::optional<K> kind;
    std::string text;
  } cases[] = {
      {"canceled inside other text", "Error Domain=x NSDebugDescription=Canceled by user. more", &no_detail,
       K::CanceledByUser, "canceled by user"},
      {"developer mode inside other text", "xx Developer mode is not enabled. yy", &no_detail,
       K::DeveloperModeNotEnabled, "Developer mode is not enabled"},
      {"exact GetProhibited", "GetProhibited", &no_detail, K::GetProhibited, "this request was prohibited"},
      {"GetProhibited with a blank", "GetProhibited ", &no_detail, std::nullopt, ""},
      {"case matters", "getprohibited", &no_detail, std::nullopt, ""},
      {"InvalidHostID", "InvalidHostID", &no_detail, K::InvalidHostID, ""},
      {"SessionInactive", "SessionInactive", &no_detail, K::SessionInactive, ""},
      {"DeviceLocked", "DeviceLocked", &no_detail, K::DeviceLocked, "device locked"},
      {"PairingDialogResponsePending", "PairingDialogResponsePending", &no_detail, K::PairingDialogResponsePending, ""},
      {"UserDeniedPairing", "UserDeniedPairing", &no_detail, K::UserDeniedPairing, ""},
      {"PasswordProtected", "PasswordProtected", &no_detail, K::PasswordProtected, "device is locked"},
      {"UnsupportedWatchKey", "UnsupportedWatchKey", &no_detail, K::UnsupportedWatchKey, ""},
      {"MalformedCommand", "MalformedCommand", &no_detail, K::MalformedCommand, ""},
      {"InternalError without detail", "InternalError", &no_detail, K::InternalError, "internal error"},
      {"InternalError with detail", "InternalError", &internal_detail, K::InternalError, "internal error"},
      {"InternalError with a non-text detail", "InternalError", &detail_not_text, K::InternalError, ""},
      {"InternalError about the device map", "InternalError", &image_detail, K::ImageNotMounted, "image not mounted"},
      {"verification with a description", "ApplicationVerificationFailed", &description,
       K::ApplicationVerificationFailed, "Application verification failed: signature expired"},
      {"verification without a description", "ApplicationVerificationFailed", &no_detail,
       K::ApplicationVerificationFailed, "Application verification failed: No context"},
      {"unknown name", "Foo", &no_detail, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = error_from_device_string(c.error_name, *c.reply);
    ASSERT_EQ(error.has_value(), c.kind.has_value());
    if (!error) continue;
    EXPECT_EQ(error->kind(), *c.kind);
    if (!c.text.empty()) {
      EXPECT_EQ(error->text(), c.text);
    }
  }
  const auto internal = error_from_device_string("InternalError", no_detail);
  ASSERT_NE(internal->detail(), nullptr);
  EXPECT_EQ(*internal->detail(), "No context");
  EXPECT_EQ(*error_from_device_string("InternalError", internal_detail)->detail(), "bad thing");
  EXPECT_EQ(*error_from_device_string("InternalError", detail_not_text)->detail(), "No context");
}

}  // namespace
}  // namespace tethrix
