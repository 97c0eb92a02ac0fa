// The wifi forget command: this Mac forgets a phone's Wi-Fi pairing, and
// changes over Wi-Fi go off with it.

#include <filesystem>
#include <system_error>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "app/cli/dispatch_internal.h"
#include "app/cli/wifi_forget.h"
#include "app/cli/wifi_texts.h"
#include "app/output.h"
#include "app/wifi_changes.h"
#include "base/result.h"
#include "device/wifi/record.h"
#include "device/wifi/record_files.h"

namespace app {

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
  outcome.forgotten = *key_existed || file_existed;
  return outcome;
}

namespace {

// The udid the command acts on: --device, or the only record; none when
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

boost::asio::awaitable<CommandResult> run_wifi_forget(AppContext context, CommandOptions options) {
  const DeviceSource::WifiRecords* wifi = context.demo() ? nullptr : context.source().wifi_records();
  std::vector<std::string> forgotten;
  bool old_key = false;
  if (wifi) {
    CO_TRY(std::optional<std::string> udid, udid_to_forget(wifi->context, options.device));
    if (udid) {
      CO_TRY(WifiForgetOutcome outcome, forget_wifi_phone(wifi->context, *udid));
      CO_TRY_VOID(set_wifi_changes(context.data_folder(), *udid, false));
      if (outcome.forgotten) forgotten.push_back(*udid);
      old_key = outcome.old_key;
    }
  }
  if (options.json) {
    nlohmann::ordered_json view = nlohmann::ordered_json::object();
    view["forgotten"] = forgotten;
    view["revoked_on_phone"] = false;
    view["on_the_phone"] = wifi_reset_instructions;
    if (old_key) view["old_key_warning"] = wifi_old_key_warning;
    print_json_pretty(view);
    co_return exit_status(ExitCode::done);
  }
  if (forgotten.empty()) {
    write_stdout("No Wi-Fi key to forget.\n");
    co_return exit_status(ExitCode::done);
  }
  std::string text = fmt::format("This computer deleted its Wi-Fi key and record for {}.\n", fmt::join(forgotten, ", "));
  text += "The phone could not be told to forget this computer from here, so it still accepts the deleted key.\n";
  if (old_key) text += fmt::format("{}\n", wifi_old_key_warning);
  text += fmt::format("To make the phone forget it: {}\n", wifi_reset_instructions);
  text += "Run `plinkora wifi setup` with the cable to use Wi-Fi again.\n";
  write_stdout(text);
  co_return exit_status(ExitCode::done);
}

}  // namespace app
