/*
 * Turns a DeviceError into display text, debug text and JSON, and socket error codes into a
 * DeviceError. One table, indexed by the kind's number, supplies the fixed words. Each output then
 * adds the payload in its own form, choosing between the text kinds, the Wi-Fi setup kind and
 * those with no payload.
 */
#include "device/error.h"

#include <boost/asio/error.hpp>
#include <boost/system/errc.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>

namespace device {
namespace {

using Kind = DeviceError::Kind;

struct KindInfo {
  std::string_view code;
  std::string_view name;
  // The display text; "{}" stands for the payload text.
  std::string_view message;
};

// The rows must stand in the order of the Kind enumerators, since the kind's number is the index:
// timeout is 6 and finds the seventh row. A new kind needs its row at the same position and a
// larger array size, or info reads the wrong row or past the end.
constexpr std::array<KindInfo, 13> kinds = {{
    {"no_device", "NoDevice", "no device found"},
    {"not_trusted", "NotTrusted", "this device has not trusted this computer yet"},
    {"trust_pending", "TrustPending", "waiting for \"Trust This Computer\" to be answered on the device"},
    {"trust_declined", "TrustDeclined", "the owner declined to trust this computer"},
    {"locked", "Locked", "the device is locked"},
    {"disconnected", "Disconnected", "the device disconnected"},
    {"timeout", "Timeout", "timed out: {}"},
    {"service_refused", "ServiceRefused", "the device refused the service: {}"},
    {"protocol", "Protocol", "unexpected response from the device: {}"},
    {"io", "Io", "{}"},
    {"wifi_not_trusted", "WifiNotTrusted", "Wi-Fi needs to be set up again over the cable: {}"},
    {"wifi_identity", "WifiIdentity", "the device on the network could not prove it is this iPhone or iPad: {}"},
    {"wifi_setup_unverified", "WifiSetupUnverified",
     "Wi-Fi setup could not confirm the phone's identity (failed check: {})"},
}};

const KindInfo& info(Kind kind) { return kinds[static_cast<std::size_t>(kind)]; }

// A range test on the enum's order, 6 (timeout) to 11 (wifi_identity). A kind inserted between
// them counts as a text kind, and its message then needs a "{}" to show the payload.
bool has_text(Kind kind) { return kind >= Kind::timeout && kind <= Kind::wifi_identity; }

// A text in double quotes with quotes and backslashes escaped.
std::string debug_quoted(std::string_view text) {
  // For example, a"b becomes "a\"b". Line breaks and other control characters pass through as they
  // are.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

DeviceError DeviceError::wifi_setup_unverified(WifiSetupCheck check) {
  DeviceError error(Kind::wifi_setup_unverified);
  error.setup_ = std::move(check);
  return error;
}

std::string DeviceError::text() const {
  const std::string_view message = info(kind_).message;
  // The message comes from the table at run time, hence fmt::runtime. The payload is an argument,
  // so braces inside it are not read as format fields.
  if (has_text(kind_)) return fmt::format(fmt::runtime(message), text_);
  // Only the name of the check is shown here; paired and diagnostic appear in the debug form and
  // the JSON.
  if (kind_ == Kind::wifi_setup_unverified) return fmt::format(fmt::runtime(message), setup_.check);
  return std::string(message);
}

std::string DeviceError::debug() const {
  std::string out(info(kind_).name);
  if (has_text(kind_)) {
    out += "(" + debug_quoted(text_) + ")";
  } else if (kind_ == Kind::wifi_setup_unverified) {
    // Doubled braces print as single ones, as in WifiSetupUnverified { paired: true, check: "x",
    // diagnostic: "y" }.
    out += fmt::format(" {{ paired: {}, check: {}, diagnostic: {} }}", setup_.paired, debug_quoted(setup_.check),
                       debug_quoted(setup_.diagnostic));
  }
  return out;
}

// A timeout with the payload x gives: timed out: x [Timeout("x")].
std::string DeviceError::diagnostic_text() const { return text() + " [" + debug() + "]"; }

std::string_view code(Kind kind) { return info(kind).code; }
std::string_view kind_name(Kind kind) { return info(kind).name; }

nlohmann::ordered_json device_error_json(const DeviceError& error) {
  // An ordered object keeps the order of insertion, so kind comes before detail. Kinds without a
  // payload get no detail key at all.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = code(error.kind());
  if (has_text(error.kind())) {
    out["detail"] = error.detail();
  } else if (error.kind() == Kind::wifi_setup_unverified) {
    const WifiSetupCheck& check = error.setup_check();
    nlohmann::ordered_json detail = nlohmann::ordered_json::object();
    detail["paired"] = check.paired;
    detail["check"] = check.check;
    detail["diagnostic"] = check.diagnostic;
    out["detail"] = std::move(detail);
  }
  return out;
}

bool is_disconnect(const boost::system::error_code& error) {
  namespace errc = boost::system::errc;
  // The end of data is asio's own code, not a system errno, so it needs a comparison of its own.
  return error == errc::connection_reset || error == errc::connection_aborted || error == errc::not_connected ||
         error == errc::broken_pipe || error == boost::asio::error::eof;
}

DeviceError device_error_from_io(const boost::system::error_code& error) {
  if (is_disconnect(error)) return DeviceError::disconnected();
  // A refused connection or a cancelled operation is neither a disconnect nor a time-out and ends
  // as Io.
  if (error == boost::system::errc::timed_out) return DeviceError::timeout(error.message());
  return DeviceError::io(error.message());
}

}  // namespace device
