// The wifi status command: the phones set up for Wi-Fi on this computer, whether
// each answers on the network now, and whether changes over Wi-Fi are on.

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/cli/dispatch_internal.h"
#include "app/cli/wifi_status.h"
#include "app/cli/wifi_texts.h"
#include "app/output.h"

namespace app {

// Builds the text from the entries alone, without printing or looking at the network, so the same
// entries give the same text.
std::string wifi_status_text(const std::vector<WifiStatusEntry>& entries) {
  if (entries.empty()) {
    return "No phone is set up for Wi-Fi on this computer. Plug it in with a USB cable, unlock it, and run "
           "`plinkora wifi setup`.\n";
  }
  std::string text;
  for (const WifiStatusEntry& entry : entries) {
    const std::string label = entry.name.value_or("iPhone or iPad");
    // The order of these tests decides which message wins. An unreadable key comes first, because
    // the phone was not looked for and "not seen on this network" would mislead. A needed setup
    // comes next, and on_network counts only when neither is set.
    if (entry.key_unreadable) {
      text += fmt::format("{}: set up, but not looked for on the network: {}\n", label, *entry.key_unreadable);
    } else if (entry.setup_needed) {
      text += fmt::format(
          "{}: Wi-Fi needs to be set up again ({}). Plug it in, unlock it, and run `plinkora wifi setup`.\n", label,
          *entry.setup_needed);
    } else {
      text += fmt::format("{}: {}\n", label,
                          entry.on_network ? "on this network now"
                                           : "not seen on this network (check it is on the same Wi-Fi and unlock it; "
                                             "if it was erased or reset, run `plinkora wifi setup` with the cable)");
    }
    // Printed whichever branch was taken above, so the setting can be seen even for a phone that
    // is not reachable.
    text += fmt::format("    changes over Wi-Fi: {}\n",
                        entry.changes_over_wifi
                            ? "on (new; the cable is the tested route)"
                            : "off (reading works over Wi-Fi; changes need the cable, or `plinkora wifi changes on`)");
    if (entry.old_key) text += fmt::format("    Important: {}\n", wifi_old_key_warning);
    text += fmt::format("    UDID {}, set up {}\n", entry.udid, entry.created_at);
  }
  return text;
}

// Unlike the text, this does not pick one message: an entry with both an unreadable key and a
// needed setup gets both keys, beside its on_network value.
nlohmann::ordered_json wifi_status_json(const std::vector<WifiStatusEntry>& entries) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const WifiStatusEntry& entry : entries) {
    nlohmann::ordered_json view = nlohmann::ordered_json::object();
    view["udid"] = entry.udid;
    // The name key is written even when unknown, as null, while setup_needed, old_key_warning and
    // warnings are left out when they do not apply.
    view["name"] = entry.name ? nlohmann::ordered_json(*entry.name) : nlohmann::ordered_json(nullptr);
    view["created_at"] = entry.created_at;
    view["on_network"] = entry.on_network;
    if (entry.setup_needed) view["setup_needed"] = *entry.setup_needed;
    view["changes_over_wifi"] = entry.changes_over_wifi;
    if (entry.old_key) view["old_key_warning"] = wifi_old_key_warning;
    // An array although it holds a single string here, so readers should loop over it.
    if (entry.key_unreadable) view["warnings"] = nlohmann::ordered_json::array({*entry.key_unreadable});
    list.push_back(std::move(view));
  }
  return list;
}

// wifi_status hands back plain entries and no error, so this ends with the done status even when
// no phone is set up or none answers.
boost::asio::awaitable<CommandResult> run_wifi_status(AppContext context, CommandOptions options) {
  const std::vector<WifiStatusEntry> entries = co_await wifi_status(std::move(context));
  if (options.json)
    print_json_pretty(wifi_status_json(entries));
  else
    write_stdout(wifi_status_text(entries));
  co_return exit_status(ExitCode::done);
}

}  // namespace app
