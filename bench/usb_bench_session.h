#pragma once
// A USB session to a simulated phone over its usbmuxd socket, opened the way
// the program opens one: the pair record, then the lockdown TLS session.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "device/lockdown_session.h"
#include "device/usb_session.h"

namespace bench_support {

// Null when the phone refused the pair record or the lockdown session.
inline boost::asio::awaitable<std::unique_ptr<device::UsbSession>> open_usb_session(std::string socket,
                                                                                    std::string udid) {
  tethrix::UsbmuxdProvider provider(tethrix::UsbmuxdUnixSocket{socket}, 1, udid, 1, "plinkora");
  auto record = co_await device::read_pair_record(provider);
  if (!record) co_return nullptr;
  auto lockdown = co_await device::open_lockdown_session(provider, *record);
  if (!lockdown) co_return nullptr;
  device::UsbSessionParts parts{.udid = udid,
                                .transport = core::Transport::usb,
                                .provider = provider,
                                .pairing_file = std::move(*record),
                                .lockdown = std::move(*lockdown),
                                .timeouts = {}};
  co_return std::make_unique<device::UsbSession>(std::move(parts));
}

}  // namespace bench_support
