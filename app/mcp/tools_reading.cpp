// list_devices and read_layout: the tools that look at phones.
#include <fmt/format.h>

#include "app/mcp/agent_text.h"
#include "app/mcp/layout.h"
#include "app/mcp/tools_internal.h"
#include "core/grid.h"

namespace app::mcp {
namespace {

using nlohmann::json;

// Takes the place of the usual next step when the list is empty, so an agent has something
// concrete to tell the person.
constexpr std::string_view no_device_next_step =
    "Ask the person to connect the iPhone or iPad to this computer with a USB cable and unlock it, then call list_devices "
    "again. To use Wi-Fi instead of the cable, the person must do a one-time setup first: plug the phone into this "
    "computer, unlock it, and run `plinkora wifi setup` in a terminal; after that the phone can be listed over Wi-Fi when it "
    "is on the same network as this computer. Reading works over Wi-Fi; writing changes needs the cable unless the person "
    "turned on changes over Wi-Fi.";

// Completes a sentence that ends in "ask the person to", so it has to start with a verb and carry
// no final full stop.
constexpr std::string_view trust_steps = "unlock the phone, tap Trust on “Trust This Computer?” and enter their passcode";

// Gives at most one step per phone, the first that applies: a running write, then the connection
// status, then the cable needed for writing. An empty result means the phone is ready and nothing
// stands in the way.
std::optional<std::string> device_next_step(const DeviceEntry& entry) {
  if (entry.writing)
    return "A write to this phone is running. Wait for it (write_status), then call list_devices again.";
  // Each status but ready returns its own step from inside the switch.
  switch (entry.status) {
    case DeviceStatus::untrusted:
      return fmt::format("This phone does not trust this computer yet. Call pair_device, then ask the person to {}.",
                         trust_steps);
    case DeviceStatus::trust_pending:
      return fmt::format("Waiting for the person: ask them to {}, then call list_devices again.",
                         "unlock the phone, tap Trust on “Trust This Computer?” and enter their passcode");
    case DeviceStatus::locked:
      return "Ask the person to unlock the phone.";
    case DeviceStatus::error: {
      using Kind = device::DeviceError::Kind;
      // The two Wi-Fi errors come before the general advice, because checking the cable and
      // unlocking would not solve them. entry.error can be empty even with this status, hence the
      // test before each use.
      if (entry.error && entry.error->kind() == Kind::wifi_not_trusted)
        return "Wi-Fi must be set up again for this phone (pair_device does not fix this). Ask the person to plug it "
               "into this computer with the USB cable, unlock it, and run `plinkora wifi setup` in a terminal.";
      if (entry.error && entry.error->kind() == Kind::wifi_identity)
        return "The device that answered on the network could not prove it is this phone, so nothing was sent to "
               "it. Ask the person to use the USB cable.";
      // Carries its own leading space and brackets, so an entry without error details reads "Not
      // answering." with no gap or empty brackets.
      const std::string why = entry.error ? " (" + clean_text(entry.error->text()) + ")" : "";
      return fmt::format(
          "Not answering{}. Ask the person to check the cable (over Wi-Fi: that the phone is on the same network as "
          "this computer) and unlock the phone, then call list_devices again.",
          why);
    }
    // Leaves the switch for the cable check below, which therefore only concerns phones that can
    // already be read.
    case DeviceStatus::ready:
      break;
  }
  if (entry.changes_need_cable)
    return "Ready to read over Wi-Fi. Writing changes to it needs the USB cable: changes over Wi-Fi are off for this "
           "phone (only the person can turn them on, with `plinkora wifi changes on`).";
  return std::nullopt;
}

// The separator goes between parts only, so a single item has none and an empty list gives an
// empty string.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(separator) : "") + parts[i];
  return out;
}

// True when the outcome is unknown or the rollback failed. Both parts of read_layout's answer use
// this test: unfinished_write in the structure and the pointer to resolve_unknown_write in the
// text.
bool unsettled(const core::ApplyReport& report) {
  return report.outcome == core::Outcome::unknown || report.outcome == core::Outcome::rollback_failed;
}

}  // namespace

// Phones that are locked, untrusted or failing are listed as well, each with its own next step;
// only a failure to get the list itself ends the call with an error.
boost::asio::awaitable<ToolOutcome<ToolAnswer>> list_devices(std::shared_ptr<McpServer> server, json arguments) {
  // `device` is accepted and not used: every phone is listed.
  if (auto read = read_text_arguments(arguments, {"device"}); !read) co_return std::unexpected(read.error());
  AppResult<StateView> view = co_await device_list_view(server->app());
  if (!view) co_return std::unexpected(next_step_for_error(view.error()));

  json devices = json::array();
  std::string text;
  for (const DeviceEntry& entry : view->devices) {
    json device = {{"udid", entry.udid},
                   {"transport", entry.transport == core::Transport::network ? "network" : "usb"},
                   {"status", std::string(to_string(entry.status))}};
    // This flag and the next are present only when true; a missing member means false.
    if (entry.writing) device["writing"] = true;
    if (entry.changes_need_cable) device["changes_need_cable"] = true;
    // Stands in for the name while the phone has given no details, so the line still reads well:
    // "iPhone or iPad [udid …]: locked".
    std::string label = "iPhone or iPad";
    // Name, model, iOS version and class come together or not at all.
    if (entry.info) {
      device["name"] = clean_name(entry.info->name);
      device["model"] = entry.info->product_type;
      device["ios"] = entry.info->product_version;
      device["class"] = entry.info->device_class;
      label = fmt::format("{} ({}, iOS {})", quoted_name(entry.info->name), entry.info->device_class,
                          entry.info->product_version);
    }
    // The same step goes into the structure and, after a full stop, at the end of the phone's line
    // in the text.
    const std::optional<std::string> next = device_next_step(entry);
    if (next) device["next_step"] = *next;
    text += fmt::format("{} [udid {}]: {}{}\n", label, escape_id(entry.udid), to_string(entry.status),
                        next ? ". " + *next : "");
    devices.push_back(std::move(device));
  }
  // Advice for the whole list, beside the steps for single phones. An empty list swaps it for the
  // connection steps.
  std::string next_step = "Call read_layout for a device that is ready.";
  if (view->devices.empty()) {
    text += "No iPhone or iPad found.\n";
    next_step = no_device_next_step;
  }
  for (const std::string& warning : view->warnings) text += "Note: " + clean_text(warning) + "\n";
  text += "Next step: " + next_step;

  json structured = {{"devices", std::move(devices)}, {"next_step", next_step}};
  if (!view->warnings.empty()) structured["warnings"] = view->warnings;
  co_return ToolAnswer{std::move(text), std::move(structured)};
}

// Takes a fresh read of the phone and answers it twice, as a structured object and as text. The
// text adds what an agent needs for writing ops: the fingerprint, the ids in brackets and the
// counting from 0.
boost::asio::awaitable<ToolOutcome<ToolAnswer>> read_layout(std::shared_ptr<McpServer> server, json arguments) {
  auto args = read_text_arguments(arguments, {"device", "detail"});
  if (!args) co_return std::unexpected(args.error());
  // A missing detail means summary. Any other word than the two known ones is refused before the
  // phone is contacted, so a typing error does not quietly give the short answer.
  Detail detail = Detail::summary;
  if (auto it = args->find("detail"); it != args->end()) {
    if (it->second == "full")
      detail = Detail::full;
    else if (it->second != "summary")
      co_return std::unexpected(
          invalid_arguments(fmt::format("detail must be \"summary\" or \"full\", not \"{}\".", it->second)));
  }
  // Left empty when not given, which makes resolve_device_argument look for the only connected
  // phone.
  std::optional<std::string> device;
  if (auto it = args->find("device"); it != args->end()) device = it->second;
  ToolOutcome<ToolDevice> phone = co_await resolve_device_argument(server, std::move(device));
  if (!phone) co_return std::unexpected(phone.error());
  // Refers into `phone`, which lives as long as this coroutine. It is the resolved udid, so it is
  // right even when the caller named no device.
  const std::string& udid = phone->udid;
  // The read is remembered, so a later plan_changes or preview_layout that passes the fingerprint
  // below can work from this same read.
  ToolOutcome<ReadView> read = co_await read_and_remember(server, *phone);
  if (!read) co_return std::unexpected(read.error());

  // App Library apps are handed over by id and name together with the layout, so that one set of
  // names serves the whole answer.
  std::vector<LibraryName> library;
  for (const LibraryApp& app : read->library) library.push_back({app.id, app.name});
  const DisplayNames names = display_names(read->layout, library);
  const core::DeviceInfo& info = read->device;
  const core::Grid& grid = read->grid;

  json structured;
  structured["device"] = {{"udid", udid},
                          {"name", clean_name(info.name)},
                          {"model", info.product_type},
                          {"ios", info.product_version},
                          {"class", info.device_class},
                          {"lock_state", std::string(device::to_string(read->lock_state))}};
  structured["fingerprint"] = read->fingerprint;
  structured["grid"] = {{"columns", grid.columns},
                        {"rows", grid.rows},
                        {"dock_max", grid.dock_max},
                        {"folder_columns", grid.folder_columns},
                        {"folder_rows", grid.folder_rows},
                        {"fallback", grid.fallback ? json(*grid.fallback) : json(nullptr)}};
  structured["layout"] = agent_layout_json(read->layout, grid, names, detail);
  // The count is given at both levels of detail, the list of apps only with full.
  json app_library = {{"count", read->library.size()}};
  if (detail == Detail::full) {
    json apps = json::array();
    for (const LibraryApp& app : read->library) apps.push_back({{"id", app.id}, {"name", clean_name(app.name)}});
    app_library["apps"] = std::move(apps);
  }
  structured["app_library"] = std::move(app_library);
  structured["warnings"] = findings_json(read->warnings);

  // Looked up by the resolved udid, so it concerns this phone's last write through this server and
  // no other phone's.
  const std::optional<WriteTaskEntry> last = server->write_tasks().find(udid);
  // Stays null when no write is recorded for the phone.
  json last_write = nullptr;
  if (last) {
    // A report exists only once the write is over, so its presence decides between running and
    // finished. While it is missing, outcome is null and unfinished_write is false, and the
    // conditions below keep the absent report from being read.
    const bool finished = last->report.has_value();
    last_write = {{"kind", last->kind},
                  {"state", finished ? "finished" : "running"},
                  {"outcome", finished ? json(std::string(core::to_string(last->report->outcome))) : json(nullptr)},
                  {"started_at", last->started_at},
                  {"finished_at", last->finished_at ? json(*last->finished_at) : json(nullptr)},
                  {"confirmed_by", std::string(to_string(last->confirmed_by))},
                  {"unfinished_write", finished && unsettled(*last->report)}};
  }
  structured["last_write"] = last_write;

  std::string text = fmt::format("{} ({}, iOS {}, {}). Grid: {} columns x {} rows per page; the Dock holds {}; folder "
                                 "pages hold {} x {}.{}\n",
                                 quoted_name(info.name), core::product_marketing_name(info), info.product_version,
                                 device::to_string(read->lock_state), grid.columns, grid.rows, grid.dock_max,
                                 grid.folder_columns, grid.folder_rows,
                                 grid.fallback ? fmt::format(" (Guessed: {}.)", *grid.fallback) : "");
  text += fmt::format(
      "Fingerprint for plan_changes: {}\nIds are in [brackets]. In ops, pages, positions and folder pages count from "
      "0.\n\n",
      read->fingerprint);
  // Joins the items of the Dock or a page on one line, or says "(empty)". A folder's contents do
  // not fit there and come from folders_of.
  auto item_texts = [&](const std::vector<core::ItemView>& items) {
    std::vector<std::string> parts;
    for (const core::ItemView& item : items) parts.push_back(item_text(item, names));
    return parts.empty() ? std::string("(empty)") : join(parts, " · ");
  };
  // Gives the lines for each folder in a container, in item order, and an empty string when it has
  // none.
  auto folders_of = [&](const std::vector<core::ItemView>& items) {
    std::string out;
    for (const core::ItemView& item : items)
      if (item.kind == core::ItemKind::folder) out += folder_lines(item, names);
    return out;
  };
  text += fmt::format("Dock ({} of {}): {}\n", read->layout.dock.size(), grid.dock_max, item_texts(read->layout.dock));
  for (std::size_t p = 0; p < read->layout.pages.size(); ++p) {
    const auto& items = read->layout.pages[p];
    // May have no value; the page line then leaves the free cells out instead of showing a wrong
    // number.
    const std::optional<std::uint64_t> free = count_free_cells(items, grid.columns, grid.rows);
    // Shows both ways of counting, so that the number to use in ops is beyond doubt: the first
    // page reads "Page 1 (page 0 in ops, 5 free cells)" when 5 cells are free.
    text += fmt::format("Page {} (page {} in ops{}): {}\n", p + 1, p,
                        free ? fmt::format(", {} free cells", *free) : "", item_texts(items));
    // Full detail adds a line per position under the page, ahead of the lines for its folders.
    if (detail == Detail::full)
      for (const std::string& line : page_position_lines(items, grid, names)) text += "    " + line + "\n";
    text += folders_of(items);
  }
  // Folders in the Dock are spelled out after the last page, although the Dock's own line comes
  // first.
  text += folders_of(read->layout.dock);
  // A summary gives just the number of apps and says how to get the rest, which keeps a large App
  // Library from filling the answer.
  if (detail == Detail::summary) {
    text += fmt::format("\nApp Library only: {} apps (read_layout with detail \"full\" lists them).\n",
                        read->library.size());
  } else {
    std::vector<std::string> apps;
    for (const LibraryApp& app : read->library)
      apps.push_back(fmt::format("{} [{}]", clean_name(app.name), escape_id(app.id)));
    text += fmt::format("\nApp Library only ({}): {}\n", read->library.size(), apps.empty() ? "none" : join(apps, " · "));
  }
  if (!read->warnings.empty()) {
    text += "\nGood to know:\n";
    for (const core::Issue& issue : read->warnings) text += "  - " + clean_text(issue.message) + "\n";
  }
  // Tells the agent about an earlier write before it plans a new one: a running write points to
  // write_status, an unsettled one to resolve_unknown_write. A finished entry without an end time
  // shows "?".
  if (last) {
    if (!last->report)
      text += fmt::format("\nLast write through this server: {} started at {} is still running (write_status follows "
                          "it)\n",
                          last->kind, last->started_at);
    else
      text += fmt::format("\nLast write through this server: {} finished at {}: {}{}\n", last->kind,
                          last->finished_at.value_or("?"), core::to_string(last->report->outcome),
                          unsettled(*last->report) ? " (unsettled: call resolve_unknown_write)" : "");
  }
  co_return ToolAnswer{std::move(text), std::move(structured)};
}

}  // namespace app::mcp
