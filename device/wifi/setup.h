#pragma once
// One-time Wi-Fi set-up over the USB cable: this Mac and a phone that trusts
// it over USB exchange Wi-Fi identities. Set-up checks that the phone's
// pairing service answers pair-verify properly, pairs a new identity of this
// Mac with it, checks the phone's signed reply, proves that the new identity
// works, and only then stores the key (key store) and the record (Wi-Fi
// folder). A phone whose stored key still works is left alone.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/device_access.h"
#include "device/error.h"
#include "device/usb/connector.h"
#include "device/wifi/context.h"
#include "device/wifi/pairing_events.h"
#include "plist/value.h"

namespace device::wifi {

struct WifiSetupOutcome {
  std::string udid;
  std::string name;  // the phone's DeviceName; empty when it gave no text
  bool already = false;  // set up before and still working: nothing changed
  // An earlier version's record with a plain-file key was replaced.
  bool old_key = false;
};

// Runs the whole set-up; `pairing_limit` bounds the stage in which the phone
// asks the person and pairs.
boost::asio::awaitable<DeviceResult<WifiSetupOutcome>> wifi_setup(std::chrono::nanoseconds pairing_limit,
                                                                  const WifiContext& context,
                                                                  const usb::UsbConnector& connector,
                                                                  core::ListedDevice device);

// The phone's identity from its signed pair set-up reply.
struct PhoneIdentityFromReply {
  std::string phone_identifier;
  std::array<std::uint8_t, 32> phone_public_key{};
};

struct PairSetupReplyCheck {
  PairingResult<PhoneIdentityFromReply> result;
  std::string note;  // "M6 [items]", then ", identity [items]" once opened
};

// Finds M6 among the messages received while pairing and checks it with
// the pair set-up's session key.
PairSetupReplyCheck check_pair_setup_reply(std::span<const plist::Value> recorded,
                                           std::span<const std::uint8_t> session_key);

// The device error of a failure once the phone has paired: the library's
// own error, or WifiSetupUnverified with what was seen.
DeviceError unverified_setup_error(PairingFailure failure, std::string_view diagnostic);

// "{a}; {b}" when both are non-empty, else the non-empty one.
std::string join_notes(std::string_view a, std::string_view b);

}  // namespace device::wifi
