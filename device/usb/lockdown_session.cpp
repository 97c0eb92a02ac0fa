#include "device/usb/lockdown_session.h"

#include "device/library_error.h"

namespace device::usb {

namespace asio = boost::asio;

asio::awaitable<DeviceResult<tethrix::PairingFile>> read_pair_record(const tethrix::UsbmuxdProvider& provider) {
  // The provider's operation owns what it needs, so it is made before the
  // first suspension and the provider is not borrowed across any.
  auto reading = provider.get_pairing_file();
  auto record = co_await std::move(reading);
  if (!record)
    co_return std::unexpected(device_error_from_library(std::move(record).error(), ErrorContext::PairRecord));
  co_return std::move(*record);
}

asio::awaitable<DeviceResult<tethrix::LockdownClient>> open_lockdown_session(tethrix::UsbmuxdProvider provider,
                                                                             tethrix::PairingFile record) {
  auto client = co_await tethrix::connect_lockdown(provider);
  if (!client) co_return std::unexpected(device_error_from_library(std::move(client).error(), ErrorContext::Usbmuxd));
  auto started = co_await client->start_session(std::move(record));
  if (!started) {
    co_return std::unexpected(device_error_from_library(std::move(started).error(), ErrorContext::StartSession));
  }
  co_return std::move(*client);
}

}  // namespace device::usb
