/*
 * Connects to the usbmuxd daemon and runs property-list requests over that stream. The request
 * functions build a dictionary and pass it to exchange, which writes one packet and then reads one
 * packet back; each caller then picks its own fields out of the reply. Failures travel as Result
 * values, and the CO_TRY macros end the coroutine at the first one. A Connect request goes last on
 * its stream, because on success the stream is moved into the DeviceConnection and no longer
 * carries daemon packets.
 */
#include "device-protocol/usbmuxd/client.h"

#include <array>
#include <sys/un.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "device-protocol/socket_stream.h"
#include "device-protocol/usbmuxd/packet.h"

namespace tethrix {
namespace {

namespace asio = boost::asio;

// The request dictionaries, keys in the order the daemon's own clients send.
plist::Dictionary request(std::string_view message_type) {
  plist::Dictionary d;
  d.set("MessageType", plist::Value(message_type));
  return d;
}

DeviceLibraryError unexpected(std::string text) { return DeviceLibraryError::unexpected_response(std::move(text)); }

// Replies carry no check against the request here, so two exchanges must not overlap on one
// connection: either could read the other's reply. When the send fails, nothing is read.
asio::awaitable<Result<plist::Dictionary>> exchange(UsbmuxdConnection& connection, plist::Dictionary message) {
  CO_TRY_VOID(co_await send_usbmuxd_plist(connection, std::move(message)));
  co_return co_await read_usbmuxd_plist(connection);
}

}  // namespace

asio::awaitable<Result<UsbmuxdConnection>> connect_usbmuxd(UsbmuxdAddr addr, std::uint32_t tag) {
  auto executor = co_await asio::this_coro::executor;
  // The address and tag are taken by value, so they live in the coroutine's frame and unix_addr
  // stays valid across the awaits.
  if (const auto* unix_addr = std::get_if<UsbmuxdUnixSocket>(&addr)) {
    // Asio throws for a path longer than sun_path; refuse it as a value.
    if (unix_addr->path.size() >= sizeof(sockaddr_un{}.sun_path)) {
      co_return std::unexpected(DeviceLibraryError::socket(asio::error::name_too_long));
    }
    asio::local::stream_protocol::socket socket(executor);
    // as_tuple delivers the error code as a value; with plain use_awaitable a failed connect would
    // throw instead of reaching the check below.
    auto [ec] = co_await socket.async_connect(asio::local::stream_protocol::endpoint(unix_addr->path),
                                              asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(DeviceLibraryError::socket(ec));
    co_return UsbmuxdConnection{make_socket_stream(std::move(socket)), tag};
  }
  const auto& tcp_addr = std::get<UsbmuxdTcpSocket>(addr);
  // A UsbmuxdAddr can be built directly, without usbmuxd_address_from_value, so the loopback rule
  // is enforced again here, before a socket is opened.
  if (!is_loopback(tcp_addr.address)) {
    co_return std::unexpected(
        DeviceLibraryError::socket(boost::system::errc::make_error_code(boost::system::errc::permission_denied)));
  }
  asio::ip::tcp::socket socket(executor);
  auto [ec] = co_await socket.async_connect(asio::ip::tcp::endpoint(tcp_addr.address, tcp_addr.port),
                                            asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(DeviceLibraryError::socket(ec));
  co_return UsbmuxdConnection{make_socket_stream(std::move(socket)), tag};
}

asio::awaitable<Result<void>> send_usbmuxd_plist(UsbmuxdConnection& connection, plist::Dictionary message) {
  if (!connection.stream)
    co_return std::unexpected(DeviceLibraryError(DeviceLibraryErrorKind::NoEstablishedConnection));
  // The encoded packet is a local of this coroutine, so its bytes outlive the awaited write.
  CO_TRY(const std::vector<std::uint8_t> packet, encode_usbmuxd_packet(message, connection.tag));
  co_return co_await write_all(*connection.stream, packet);
}

asio::awaitable<Result<plist::Dictionary>> read_usbmuxd_plist(UsbmuxdConnection& connection) {
  if (!connection.stream)
    co_return std::unexpected(DeviceLibraryError(DeviceLibraryErrorKind::NoEstablishedConnection));
  // The header has a fixed size and is read first, because only it tells how many payload bytes
  // follow. Stopping between the two reads leaves the stream in the middle of a packet, so the
  // connection cannot be used for another exchange after a failure here.
  std::array<std::uint8_t, usbmuxd_header_size> header_bytes{};
  CO_TRY_VOID(co_await read_exact(*connection.stream, header_bytes));
  CO_TRY(const auto length, usbmuxd_payload_length(decode_usbmuxd_header(header_bytes)));
  CO_TRY(const std::vector<std::uint8_t> payload, co_await read_growing(*connection.stream, length));
  co_return decode_usbmuxd_payload(payload);
}

asio::awaitable<Result<std::vector<UsbmuxdDevice>>> get_devices(UsbmuxdConnection& connection) {
  plist::Dictionary message = request("ListDevices");
  message.set("ClientVersionString", plist::Value("tethrix-rs"));
  // The version of the daemon's protocol this client speaks.
  message.set("kLibUSBMuxVersion", plist::Value(3));
  CO_TRY(const plist::Dictionary reply, co_await exchange(connection, std::move(message)));
  co_return devices_from_list_reply(reply);
}

asio::awaitable<Result<PairingFile>> get_pair_record(UsbmuxdConnection& connection, std::string udid) {
  plist::Dictionary message = request("ReadPairRecord");
  message.set("PairRecordID", plist::Value(std::move(udid)));
  CO_TRY(const plist::Dictionary reply, co_await exchange(connection, std::move(message)));
  // A missing key and a value of another type both end as a null data pointer, so one check covers
  // the two cases.
  const plist::Value* data_value = reply.find("PairRecordData");
  const plist::Data* data = data_value ? data_value->as_data() : nullptr;
  if (!data) co_return std::unexpected(unexpected("missing PairRecordData in pair record response"));
  co_return parse_raw_pairing_file(*data);
}

asio::awaitable<Result<std::string>> get_buid(UsbmuxdConnection& connection) {
  CO_TRY(const plist::Dictionary reply, co_await exchange(connection, request("ReadBUID")));
  // The pointer refers into reply, so the text is copied out before the reply goes away with the
  // coroutine's frame.
  const std::string* buid = reply.find_string("BUID");
  if (!buid) co_return std::unexpected(unexpected("missing BUID string in ReadBUID response"));
  co_return *buid;
}

asio::awaitable<Result<void>> save_pair_record(UsbmuxdConnection& connection, std::string udid, Bytes record) {
  plist::Dictionary message = request("SavePairRecord");
  message.set("PairRecordData", plist::Value(std::move(record)));
  message.set("PairRecordID", plist::Value(std::move(udid)));
  CO_TRY(const plist::Dictionary reply, co_await exchange(connection, std::move(message)));
  const plist::Value* number = reply.find("Number");
  const auto value = number ? number->as_integer() : std::nullopt;
  // Success needs an integer Number equal to 0; a reply with no Number, or with one of another
  // type, counts as a failure too.
  if (!value || *value != 0) co_return std::unexpected(unexpected("SavePairRecord did not return success"));
  co_return Result<void>{};
}

Result<void> connect_result(const plist::Dictionary& reply) {
  const plist::Value* number = reply.find("Number");
  const auto value = number ? number->as_integer() : std::nullopt;
  if (!value) return std::unexpected(unexpected("missing Number field in usbmuxd connect response"));
  using K = UsbmuxdError::Kind;
  // Values outside 0 to 255 become -1 before the cast, so a large number cannot be narrowed onto a
  // known code. For example, 256 becomes -1 and takes the default branch, as do the unlisted codes
  // 4 and 5.
  switch (static_cast<long long>(*value < 0 || *value > 255 ? -1 : *value)) {
    case 0: return {};
    case 1: return std::unexpected(DeviceLibraryError(UsbmuxdError{K::BadCommand}));
    case 2: return std::unexpected(DeviceLibraryError(UsbmuxdError{K::BadDevice}));
    case 3: return std::unexpected(DeviceLibraryError(UsbmuxdError{K::ConnectionRefused}));
    case 6: return std::unexpected(DeviceLibraryError(UsbmuxdError{K::BadVersion}));
    default: return std::unexpected(unexpected("unknown usbmuxd connect error code"));
  }
}

// The connection is taken by value because the request uses it up: on success its stream moves
// into the result, and on failure it is dropped when the coroutine ends.
asio::awaitable<Result<DeviceConnection>> connect_to_device(UsbmuxdConnection connection, std::uint32_t device_id,
                                                            std::uint16_t port, std::string label) {
  plist::Dictionary message = request("Connect");
  message.set("DeviceID", plist::Value(device_id));
  message.set("PortNumber", plist::Value(static_cast<unsigned>(usbmuxd_port_number(port))));
  CO_TRY(const plist::Dictionary reply, co_await exchange(connection, std::move(message)));
  // The whole reply must be read and accepted before the stream is handed over. Otherwise the
  // daemon's reply bytes would be taken for the first data from the phone, or a refused connection
  // would look open.
  if (auto result = connect_result(reply); !result) co_return std::unexpected(std::move(result).error());
  co_return DeviceConnection(std::move(connection.stream), std::move(label));
}

}  // namespace tethrix
