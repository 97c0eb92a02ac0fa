/*
 * Opens connections to a device's ports and fetches its pairing record through usbmuxd. Each
 * operation copies the provider's fields into a free coroutine, which opens its own usbmuxd
 * connection and makes one request on it. The provider's fields are set once in the constructor,
 * so operations share no changing state.
 */
#include "device-protocol/provider.h"

#include <fmt/format.h>

#include "device-protocol/usbmuxd/client.h"

namespace tethrix {
namespace {

namespace asio = boost::asio;

// Free coroutines with by-value parameters: the frame holds its own copies,
// so the operation outlives the provider that made it.
asio::awaitable<Result<DeviceConnection>> connect_through_usbmuxd(UsbmuxdAddr addr, std::uint32_t tag,
                                                                  std::uint32_t device_id, std::uint16_t port,
                                                                  std::string label) {
  CO_TRY(UsbmuxdConnection connection, co_await connect_usbmuxd(std::move(addr), tag));
  // The connection is given away here: after a successful Connect the socket carries the bytes of
  // the device's port and can take no more usbmuxd requests.
  co_return co_await connect_to_device(std::move(connection), device_id, port, std::move(label));
}

asio::awaitable<Result<PairingFile>> pairing_file_through_usbmuxd(UsbmuxdAddr addr, std::uint32_t tag,
                                                                  std::string udid) {
  CO_TRY(UsbmuxdConnection connection, co_await connect_usbmuxd(std::move(addr), tag));
  // Here the connection stays in this frame, which keeps it alive during the request and closes it
  // afterwards.
  co_return co_await get_pair_record(connection, std::move(udid));
}

}  // namespace

UsbmuxdProvider::UsbmuxdProvider(UsbmuxdAddr addr, std::uint32_t tag, std::string udid, std::uint32_t device_id,
                                 std::string label)
    : addr_(std::move(addr)), tag_(tag), udid_(std::move(udid)), device_id_(device_id), label_(std::move(label)) {}

std::string UsbmuxdProvider::diagnostic() const {
  // The qualified name is needed because the member diagnostic hides the free function for
  // addresses.
  return fmt::format("UsbmuxdProvider {{ addr: {}, tag: {}, udid: {}, device_id: {}, label: {} }}",
                     tethrix::diagnostic(addr_), tag_, quoted_for_diagnostic(udid_), device_id_, quoted_for_diagnostic(label_));
}

asio::awaitable<Result<DeviceConnection>> UsbmuxdProvider::connect(std::uint16_t port) const {
  // A plain function, not a coroutine: the fields are copied during this call. A member coroutine
  // would hold only `this` and read the fields later, when the provider might be gone.
  return connect_through_usbmuxd(addr_, tag_, device_id_, port, label_);
}

asio::awaitable<Result<PairingFile>> UsbmuxdProvider::get_pairing_file() const {
  return pairing_file_through_usbmuxd(addr_, tag_, udid_);
}

UsbmuxdProvider to_provider(const UsbmuxdDevice& device, UsbmuxdAddr addr, std::string label) {
  return UsbmuxdProvider(std::move(addr), device.device_id, device.udid, device.device_id, std::move(label));
}

}  // namespace tethrix
