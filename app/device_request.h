#pragma once
// Which phone a request is for, as a front-end hands it to the services.

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/device_access.h"

namespace app {

class DeviceRequest {
public:
  // None named: the only phone connected.
  DeviceRequest() = default;
  DeviceRequest(std::nullopt_t) {}
  // Named by udid (or not at all): the phones are listed to find it.
  DeviceRequest(std::optional<std::string> udid) : value_(std::move(udid)) {}
  DeviceRequest(std::string udid) : value_(std::optional<std::string>(std::move(udid))) {}
  // Chosen from a listing already: taken as it is, with its transport, and
  // not listed again.
  DeviceRequest(core::ListedDevice chosen) : value_(std::move(chosen)) {}

  // Only for a chosen phone.
  const core::ListedDevice* chosen() const { return std::get_if<core::ListedDevice>(&value_); }
  // The udid named, for a phone not chosen yet.
  std::optional<std::string> named() const {
    if (const auto* udid = std::get_if<std::optional<std::string>>(&value_)) return *udid;
    return std::nullopt;
  }

private:
  std::variant<std::optional<std::string>, core::ListedDevice> value_;
};

}  // namespace app
