#include "device/wifi/record_routes.h"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "device/wifi/record.h"
#include "device/wifi/record_files.h"

namespace device::wifi {
namespace {

namespace asio = boost::asio;

class RecordRoutes final : public WifiRoutes {
public:
  explicit RecordRoutes(WifiContext context) : context_(std::move(context)) {}

  std::vector<std::string> recorded() const override { return list_wifi_records(context_.folder); }

  bool has_record(const std::string& udid) const override {
    const std::vector<std::string> udids = recorded();
    return std::find(udids.begin(), udids.end(), udid) != udids.end();
  }

  // Reading the records also retires a record of an earlier version into
  // its unusable form, once.
  std::vector<std::string> record_warnings() override {
    std::vector<std::string> warnings;
    for (const WifiRecordEntry& entry : read_wifi_records(context_))
      if (const auto* unusable = std::get_if<UnusableWifiRecord>(&entry))
        warnings.push_back(wifi_setup_again_message(*unusable));
    return warnings;
  }

  asio::awaitable<DeviceResult<std::vector<std::string>>> find_on_network() override {
    co_return std::vector<std::string>{};
  }

  asio::awaitable<DeviceResult<std::unique_ptr<core::Session>>> open(std::string) override {
    co_return std::unexpected(DeviceError::no_device());
  }

private:
  WifiContext context_;
};

}  // namespace

std::shared_ptr<WifiRoutes> make_record_routes(WifiContext context) {
  return std::make_shared<RecordRoutes>(std::move(context));
}

}  // namespace device::wifi
