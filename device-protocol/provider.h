#pragma once
// DeviceProvider: the library's handle on one phone. It opens a byte stream
// to any TCP port of the phone, names the program to the phone (the label),
// and fetches the host's pairing record for it.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "device-protocol/connection.h"
#include "device-protocol/error.h"
#include "device-protocol/pairing_file.h"
#include "device-protocol/usbmuxd/addr.h"
#include "device-protocol/usbmuxd/devices.h"

namespace tethrix {

class DeviceProvider {
public:
  virtual ~DeviceProvider() = default;

  // Text for logs; never holds secrets.
  virtual std::string diagnostic() const = 0;
  // The returned operation owns copies of what it needs, so it does not
  // borrow the provider and may be kept or moved after this call. Dropping
  // it before it finishes closes whatever socket it opened.
  virtual boost::asio::awaitable<Result<DeviceConnection>> connect(std::uint16_t port) const = 0;
  virtual const std::string& label() const = 0;
  // Like connect, the operation does not borrow the provider.
  virtual boost::asio::awaitable<Result<PairingFile>> get_pairing_file() const = 0;
};

// A provider through the Mac's usbmuxd daemon. Immutable, so any number of
// its operations may run at once; each opens its own usbmuxd socket.
class UsbmuxdProvider final : public DeviceProvider {
public:
  UsbmuxdProvider(UsbmuxdAddr addr, std::uint32_t tag, std::string udid, std::uint32_t device_id, std::string label);

  // "UsbmuxdProvider { addr: ..., tag: ..., udid: \"...\", device_id: ...,
  // label: \"...\" }".
  std::string diagnostic() const override;
  // connect_usbmuxd, then Connect for device_id and `port`; every failure is
  // returned unchanged and the socket closed.
  boost::asio::awaitable<Result<DeviceConnection>> connect(std::uint16_t port) const override;
  const std::string& label() const override { return label_; }
  // connect_usbmuxd, then ReadPairRecord for udid.
  boost::asio::awaitable<Result<PairingFile>> get_pairing_file() const override;

  const UsbmuxdAddr& addr() const { return addr_; }
  std::uint32_t tag() const { return tag_; }
  const std::string& udid() const { return udid_; }
  std::uint32_t device_id() const { return device_id_; }

private:
  UsbmuxdAddr addr_;
  std::uint32_t tag_;
  std::string udid_;
  std::uint32_t device_id_;
  std::string label_;
};

// A provider for `device` at `addr`, its tag equal to the device id.
UsbmuxdProvider to_provider(const UsbmuxdDevice& device, UsbmuxdAddr addr, std::string label);

}  // namespace tethrix
