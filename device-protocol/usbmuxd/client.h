#pragma once
// The usbmuxd client. Each request runs on a connection of its own: open it
// with connect_usbmuxd, send one request, read one reply, drop it; after a
// successful connect_to_device the same socket carries the bytes of the
// phone's port. Nothing here sets a time limit: callers bound each exchange,
// and dropping (or cancelling) a pending operation closes its socket.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "device-protocol/connection.h"
#include "device-protocol/error.h"
#include "device-protocol/pairing_file.h"
#include "device-protocol/stream.h"
#include "device-protocol/usbmuxd/addr.h"
#include "device-protocol/usbmuxd/devices.h"
#include "plist/value.h"

namespace tethrix {

// An open stream to the daemon and the tag written into every packet sent
// on it. Replies are matched to requests by order only.
struct UsbmuxdConnection {
  ByteStreamPtr stream;
  std::uint32_t tag = 0;
};

// A Unix stream socket connected to the path, or a TCP connection to the
// address; Socket when that fails. A TCP address off this machine is refused
// with Socket (permission_denied) without connecting, since pairing records
// travel in the clear.
boost::asio::awaitable<Result<UsbmuxdConnection>> connect_usbmuxd(UsbmuxdAddr addr, std::uint32_t tag);

// Writes `message` as XML behind its header in one piece (no flush); Socket
// on a write failure. The caller keeps `connection` alive until completion,
// as for every operation taking it by reference.
boost::asio::awaitable<Result<void>> send_usbmuxd_plist(UsbmuxdConnection& connection, plist::Dictionary message);
// Reads one reply packet and returns its dictionary: Usbmuxd BadCommand for
// a length below 17, Socket for read failures, Plist for a payload that is
// no dictionary.
boost::asio::awaitable<Result<plist::Dictionary>> read_usbmuxd_plist(UsbmuxdConnection& connection);

// ListDevices: the phones in the daemon's order; records that cannot be
// understood are left out.
boost::asio::awaitable<Result<std::vector<UsbmuxdDevice>>> get_devices(UsbmuxdConnection& connection);
// ReadPairRecord: the record the daemon keeps for the phone.
boost::asio::awaitable<Result<PairingFile>> get_pair_record(UsbmuxdConnection& connection, std::string udid);
// ReadBUID: the host's BUID.
boost::asio::awaitable<Result<std::string>> get_buid(UsbmuxdConnection& connection);
// SavePairRecord: stores `record` (serialize_pairing_file's bytes).
boost::asio::awaitable<Result<void>> save_pair_record(UsbmuxdConnection& connection, std::string udid, Bytes record);
// Connect: on success the connection's stream becomes the DeviceConnection's
// stream to the phone's TCP `port`, carrying `label`.
boost::asio::awaitable<Result<DeviceConnection>> connect_to_device(UsbmuxdConnection connection,
                                                                   std::uint32_t device_id, std::uint16_t port,
                                                                   std::string label);

// The value of "PortNumber": the port with its two bytes swapped (network
// byte order read as a little-endian number), so 62078 is sent as 32498.
constexpr std::uint16_t usbmuxd_port_number(std::uint16_t port) {
  return static_cast<std::uint16_t>((port >> 8) | (port << 8));
}

// The result of a Connect reply's "Number"; success is an empty result.
Result<void> connect_result(const plist::Dictionary& reply);

}  // namespace tethrix
