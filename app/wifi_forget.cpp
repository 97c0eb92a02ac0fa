#include "app/wifi_forget.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/wifi_changes.h"
#include "base/result.h"
#include "device/wifi/record.h"
#include "device/wifi/record_files.h"
#include "device/wifi/saved_addresses.h"

namespace app {
namespace {

// The udid to forget: the requested one, or the only record's; none when
// there is no record.
AppResult<std::optional<std::string>> udid_to_forget(const device::wifi::WifiContext& context,
                                                     std::optional<std::string> requested) {
  if (requested) return requested;
  std::vector<std::string> recorded = device::wifi::list_wifi_records(context.folder);
  if (recorded.size() > 1)
    return std::unexpected(app_error_several_wifi_phones(fmt::format("{}", fmt::join(recorded, ", "))));
  if (recorded.empty()) return std::nullopt;
  return std::move(recorded.front());
}

}  // namespace

AppResult<WifiForgetOutcome> forget_wifi_phone(const device::wifi::WifiContext& context, std::string_view udid) {
  auto path = device::wifi::record_file_name(context.folder, udid);
  if (!path) return std::unexpected(app_error_not_device_identifier(udid));

  WifiForgetOutcome outcome;
  // Only for the warning: a record that cannot be read is still deleted.
  if (auto entry = device::wifi::read_wifi_record(context, udid); entry && *entry) {
    if (const auto* unusable = std::get_if<device::wifi::UnusableWifiRecord>(&**entry))
      outcome.old_key = unusable->old_key;
  }
  auto key_existed = context.key_store->delete_key(udid);
  if (!key_existed) return std::unexpected(app_error_wifi_key_delete(key_existed.error()));
  std::error_code error;
  const bool file_existed = std::filesystem::remove(*path, error);
  if (error) {
    return std::unexpected(
        app_error_wifi_key_delete(fmt::format("cannot delete {}: {}", path->string(), error.message())));
  }
  // Where the phone last answered goes with it; a file that stays only
  // costs a later set-up one wasted try.
  (void)device::wifi::remove_saved_addresses(context.folder, udid);
  outcome.forgotten = *key_existed || file_existed;
  return outcome;
}

AppResult<WifiForgotten> forget_wifi(const AppContext& context, std::optional<std::string> requested) {
  const DeviceSource::WifiRecords* wifi = context.demo() ? nullptr : context.source().wifi_records();
  WifiForgotten done;
  if (!wifi) return done;
  const std::optional<std::string> udid = TRY(udid_to_forget(wifi->context, std::move(requested)));
  if (!udid) return done;
  const WifiForgetOutcome outcome = TRY(forget_wifi_phone(wifi->context, *udid));
  TRY_VOID(set_wifi_changes(context.data_folder(), *udid, false));
  if (outcome.forgotten) done.forgotten.push_back(*udid);
  done.old_key = outcome.old_key;
  return done;
}

}  // namespace app
