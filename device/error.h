#pragma once
// DeviceError: the one error value of every device operation, over USB, over
// Wi-Fi and on the demo phone. Callers decide by kind(), never by text: the
// texts are for people and diagnostics.
//
// This file is its own small library (device_error, on base only) because
// core's Session and DeviceAccess return it while the rest of device/ builds
// on core. The conversion from the protocol library's DeviceLibraryError
// (device_error_from_library, with the ErrorContext of the failed exchange)
// needs tethrix and therefore lives with the USB device access in `device`,
// not here.

#include <nlohmann/json_fwd.hpp>

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace device {

// What a failed Wi-Fi set-up observed.
struct WifiSetupCheck {
  bool paired = false;     // pairing itself completed before the check failed
  std::string check;       // the name of the check that failed
  std::string diagnostic;  // what was observed
  friend bool operator==(const WifiSetupCheck&, const WifiSetupCheck&) = default;
};

class DeviceError {
public:
  // In this order: the position is the kind's number.
  enum class Kind : std::uint8_t {
    no_device,
    not_trusted,
    trust_pending,
    trust_declined,
    locked,
    disconnected,
    timeout,
    service_refused,
    protocol,
    io,
    wifi_not_trusted,
    wifi_identity,
    wifi_setup_unverified,
  };

  static DeviceError no_device() { return DeviceError(Kind::no_device); }
  static DeviceError not_trusted() { return DeviceError(Kind::not_trusted); }
  static DeviceError trust_pending() { return DeviceError(Kind::trust_pending); }
  static DeviceError trust_declined() { return DeviceError(Kind::trust_declined); }
  static DeviceError locked() { return DeviceError(Kind::locked); }
  static DeviceError disconnected() { return DeviceError(Kind::disconnected); }
  static DeviceError timeout(std::string text) { return DeviceError(Kind::timeout, std::move(text)); }
  static DeviceError service_refused(std::string text) { return DeviceError(Kind::service_refused, std::move(text)); }
  static DeviceError protocol(std::string text) { return DeviceError(Kind::protocol, std::move(text)); }
  static DeviceError io(std::string text) { return DeviceError(Kind::io, std::move(text)); }
  static DeviceError wifi_not_trusted(std::string text) { return DeviceError(Kind::wifi_not_trusted, std::move(text)); }
  static DeviceError wifi_identity(std::string text) { return DeviceError(Kind::wifi_identity, std::move(text)); }
  static DeviceError wifi_setup_unverified(WifiSetupCheck check);

  Kind kind() const { return kind_; }
  // The payload of the text kinds (timeout to wifi_identity); empty for the
  // others.
  const std::string& detail() const { return text_; }
  // The payload of wifi_setup_unverified; a default value for the others.
  const WifiSetupCheck& setup_check() const { return setup_; }

  // The error came over the Wi-Fi route: the texts for people speak of the
  // network, not the cable. A hint for texts only: the kind, its payload,
  // the JSON and equality do not change with it.
  DeviceError over_network() && {
    network_ = true;
    return std::move(*this);
  }
  bool on_network() const { return network_; }

  // The display text, used in step details, refusal texts and notes.
  std::string text() const;
  // The kind's name followed by its payload, for logs.
  std::string debug() const;
  // The display text, " [", the debug form and "]", for diagnostic files.
  std::string diagnostic_text() const;

  friend bool operator==(const DeviceError& a, const DeviceError& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_ && a.setup_ == b.setup_;
  }

private:
  explicit DeviceError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  WifiSetupCheck setup_;
  bool network_ = false;
};

// The snake_case word of a kind, used as the JSON `kind`: "no_device", ...
std::string_view code(DeviceError::Kind kind);
// The CamelCase name of a kind, used in the debug form: "NoDevice", ...
std::string_view kind_name(DeviceError::Kind kind);

// {"kind": code} for the kinds without payload; {"kind", "detail": text} for
// the text kinds; for wifi_setup_unverified a `detail` object with `paired`,
// `check` and `diagnostic` in that order.
nlohmann::ordered_json device_error_json(const DeviceError& error);

inline std::string to_string(const DeviceError& error) { return error.text(); }

template <class T>
using DeviceResult = std::expected<T, DeviceError>;

// Connection reset or aborted, not connected, broken pipe, or the end of the
// data before it was expected: the phone went away.
bool is_disconnect(const boost::system::error_code& error);
// disconnected when is_disconnect holds; timeout with the error's text when
// it timed out; otherwise io with the error's text.
DeviceError device_error_from_io(const boost::system::error_code& error);

}  // namespace device
