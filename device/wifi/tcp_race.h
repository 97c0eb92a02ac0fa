#pragma once
// The staggered TCP race to a phone's addresses: address i is tried after
// i x 250 ms, the first connection wins and the others are cancelled.

#include <chrono>
#include <functional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "core/clock.h"
#include "device-protocol/stream.h"
#include "device/error.h"

namespace device::wifi {

inline constexpr std::chrono::milliseconds race_stagger{250};

// Opens one TCP connection; cancellable.
using TcpDial = std::function<boost::asio::awaitable<std::expected<tethrix::ByteStreamPtr, boost::system::error_code>>(
    boost::asio::ip::tcp::endpoint)>;

// The Io error of a race whose last failure was EHOSTUNREACH.
DeviceError unreachable_address_error();

// The system's TCP connect.
TcpDial system_tcp_dial();

struct RaceWinner {
  tethrix::ByteStreamPtr stream;
  boost::asio::ip::tcp::endpoint address;
};

// The first connection among `addresses` within `limit` on `clock`. When
// none connects (or the list is empty), also when the limit ends the race:
// the Io error about the unreachable network address when the last attempt
// to fail did so with EHOSTUNREACH, else NoDevice. Nothing of the losers
// outlives the call.
boost::asio::awaitable<DeviceResult<RaceWinner>> race_addresses(core::Clock& clock,
                                                               std::vector<boost::asio::ip::tcp::endpoint> addresses,
                                                               core::Duration limit, TcpDial dial);

}  // namespace device::wifi
