#pragma once
// A USB session to a simulated phone over its usbmuxd socket, opened the way
// the program opens one: the pair record, then the lockdown TLS session.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "device/usb/lockdown_session.h"
#include "device/usb/usb_session.h"

namespace bench_support {

// Null when the phone refused the pair record or the lockdown session.
inline boost::asio::awaitable<std::unique_ptr<device::usb::UsbSession>> open_usb_session(std::string socket,
                                                                                    std::string udid) {
  tethrix::UsbmuxdProvider provider(tethrix::UsbmuxdUnixSocket{socket}, 1, udid, 1, "plinkora");
  auto record = co_await device::usb::read_pair_record(provider);
  if (!record) co_return nullptr;
  auto lockdown = co_await device::usb::open_lockdown_session(provider, *record);
  if (!lockdown) co_return nullptr;
  device::usb::UsbSessionParts parts{.udid = udid,
                                .transport = core::Transport::usb,
                                .provider = provider,
                                .pairing_file = std::move(*record),
                                .lockdown = std::move(*lockdown),
                                .timeouts = {}};
  co_return std::make_unique<device::usb::UsbSession>(std::move(parts));
}

}  // namespace bench_support
