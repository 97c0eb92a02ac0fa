/*
 * Drives the whole probe of one phone and holds the steps that share the main session.
 * probe_usb_device fills a UsbProbe, which carries the connector, target folder, report and
 * reference icon tree from stage to stage. Each step here starts a timer, awaits one request,
 * stores what came back and reports a line, so a failure is recorded and the run goes on. Order
 * matters in one place: the icon-state variants must run before icon_steps, which picks its icons
 * from the tree they leave in the UsbProbe.
 */
#include "device/probe/usb_probe.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "device-protocol/error.h"
#include "device/probe/files.h"
#include "device/probe/texts.h"
#include "device/probe/usb_probe_internal.h"
#include "device/services/installed_apps.h"
#include "device/services/springboard.h"

namespace device::probe {

using services::browse_apps;
using services::FrameForm;
using services::installed_app_from_record;
using services::springboard_command_name;
using services::springboard_exchange;
using services::SpringboardRequest;
using usb::UsbConnector;
using usb::UsbSession;

namespace {

namespace asio = boost::asio;
using usb_detail::UsbProbe;

// The two screen requests answer at once on a working phone; ten seconds
// leaves room for a slow one without holding the run up for long.
constexpr std::chrono::seconds screen_limit(10);

// Gives "true" or "false", the words that appear in the app table and in the icon lines.
std::string_view yes_no(bool value) { return value ? "true" : "false"; }

// Reads the device information and stores its debug form. The step counts as successful only if
// the file was written too, so a full disk shows up as a failed step even though the phone
// answered.
asio::awaitable<void> info_step(UsbProbe& probe, UsbSession& session) {
  StepTimer timer(probe.connector->clock());
  auto info = co_await session.info();
  if (!info) {
    report_step(*probe.report, timer, false, "Session::info", info.error().diagnostic_text());
    co_return;
  }
  auto written = write_probe_file(probe.folder, "device-info.txt", device_info_debug(*info) + "\n");
  report_step(*probe.report, timer, written.has_value(), "Session::info",
              written ? fmt::format("{} {} ({}) {}", info->device_class, info->product_type, info->product_version,
                                    info->build_version)
                      : written.error());
}

// Reads the raw PasswordProtected value and the lock state the session derives, so the two can be
// compared. Both go to the file as Ok or Err text, which means a failed read is still recorded
// there. A failed PasswordProtected read does not fail the step; a failed lock_state or file write
// does.
asio::awaitable<void> lock_state_step(UsbProbe& probe, UsbSession& session) {
  StepTimer timer(probe.connector->clock());
  std::string key = "PasswordProtected";
  auto protected_value = co_await session.read_lockdown_value(std::move(key), std::nullopt);
  auto state = co_await session.lock_state();
  const std::string first = value_result_debug(protected_value);
  auto written = write_probe_file(probe.folder, "lock-state.txt",
                                  "PasswordProtected: " + first + "\nlock_state: " + lock_result_debug(state) + "\n");
  // A locked phone is a valid answer, so the step can still succeed, but the report has to
  // remember it as a trust problem. This comes before the branches so that a failed file write
  // does not lose it.
  if (state && *state == LockState::locked) remember_trust_problem(*probe.report, DeviceError::locked());
  if (!state) {
    report_step(*probe.report, timer, false, "Session::lock_state", state.error().diagnostic_text());
  } else if (!written) {
    report_step(*probe.report, timer, false, "Session::lock_state", written.error());
  } else {
    report_step(*probe.report, timer, true, "Session::lock_state",
                fmt::format("{} (PasswordProtected = {})", lock_state_debug(*state), first));
  }
}

// Fetches whole lockdown domains by leaving the key out, and saves each as a property list. A
// domain that cannot be read is reported and the loop moves on to the next.
asio::awaitable<void> domain_steps(UsbProbe& probe, UsbSession& session) {
  struct Domain {
    const char* file;
    // Null stands for the root domain: the request then carries no domain and the label reads
    // "(root)".
    const char* domain;
  };
  static constexpr Domain domains[] = {{"lockdown-root", nullptr},
                                       {"lockdown-wireless", "com.apple.mobile.wireless_lockdown"},
                                       {"lockdown-itunes", "com.apple.mobile.iTunes"}};
  for (const Domain& d : domains) {
    StepTimer timer(probe.connector->clock());
    const std::string label = fmt::format("lockdown GetValue domain={}", d.domain ? d.domain : "(root)");
    std::optional<std::string> domain;
    if (d.domain) domain = d.domain;
    auto values = co_await session.read_lockdown_value(std::nullopt, std::move(domain));
    if (!values) {
      report_step(*probe.report, timer, false, label, values.error().diagnostic_text());
      continue;
    }
    const std::string file = std::string(d.file) + ".xml";
    auto written = write_probe_plist(probe.folder, file, *values);
    // A reply that is not a dictionary counts as 0 keys but is still saved, so "0 keys" can mean
    // either an empty dictionary or another type.
    const std::size_t keys = values->as_dict() ? values->as_dict()->size() : 0;
    report_step(*probe.report, timer, written.has_value(), label,
                written ? fmt::format("{} keys, saved {}", keys, file) : written.error());
  }
}

// Sends both screen requests over the shared session, then condenses the two replies into a single
// summary line.
asio::awaitable<void> screen_steps(UsbProbe& probe, UsbSession& session) {
  struct Screen {
    const char* file;
    SpringboardRequest::Kind kind;
  };
  static constexpr Screen screens[] = {{"icon-metrics", SpringboardRequest::Kind::GetHomeScreenIconMetrics},
                                       {"interface-orientation", SpringboardRequest::Kind::GetInterfaceOrientation}};
  // The slots follow the order of the table above: 0 is the metrics, 1 the orientation.
  // screen_summary takes them in that order, so reordering the table would swap its arguments.
  std::optional<plist::Value> replies[2];
  for (std::size_t i = 0; i < 2; ++i) {
    StepTimer timer(probe.connector->clock());
    SpringboardRequest request{.kind = screens[i].kind, .argument = std::nullopt};
    auto bytes = co_await springboard_exchange(session, screen_limit, std::move(request), FrameForm::binary);
    const std::string label(springboard_command_name(screens[i].kind));
    if (!bytes) {
      report_step(*probe.report, timer, false, label, bytes.error().diagnostic_text());
      continue;
    }
    auto value = save_reply(probe.folder, screens[i].file, *bytes);
    report_step(*probe.report, timer, value.has_value(), label, value ? value_text(*value) : value.error());
    // Moved only after value_text has described the reply for the report. A failed request leaves
    // its slot empty.
    if (value) replies[i] = std::move(*value);
  }
  // Built even when one or both requests failed; the missing numbers then appear as "?".
  const std::string summary = screen_summary(replies[0], replies[1]);
  report_probe_line(*probe.report, "screen: " + summary);
  (void)write_probe_file(probe.folder, "screen.txt", summary + "\n");
}

// Reads the icon state through the session and reports its shape, for comparison with the variant
// lines. The tree is not stored and does not replace the reference kept from variant "2".
asio::awaitable<void> icon_state_step(UsbProbe& probe, UsbSession& session) {
  StepTimer timer(probe.connector->clock());
  auto state = co_await session.icon_state();
  report_step(*probe.report, timer, state.has_value(), "Session::icon_state (the product's read path)",
              state ? describe_shape(*state) : state.error().diagnostic_text());
}

// Builds a tab-separated table with a header line and one line per app, in the order given. A user
// app without a name ends in an empty last column: its id, then User, false, false and nothing
// after the final tab.
std::string apps_table(const std::vector<core::InstalledApp>& apps) {
  std::string out = "bundle_id\tkind\thidden\tplaceholder\tname\n";
  for (const core::InstalledApp& app : apps)
    out += fmt::format("{}\t{}\t{}\t{}\t{}\n", app.bundle_id, app_kind_debug(app.kind), yes_no(app.hidden),
                       yes_no(app.placeholder), app.name.value_or(""));
  return out;
}

// Sums up a browse reply. The record count is passed separately because the vector holds only the
// records that could be mapped: 120 records of which 118 were mapped read "120 entries, 118
// mapped".
std::string apps_detail(std::size_t records, const std::vector<core::InstalledApp>& apps) {
  // An ordered map lists the kinds alphabetically, so the order in which the phone sent the apps
  // does not change the text.
  std::map<std::string, std::size_t> kinds;
  std::size_t hidden = 0;
  std::size_t placeholders = 0;
  for (const core::InstalledApp& app : apps) {
    ++kinds[app_kind_debug(app.kind)];
    hidden += app.hidden ? 1 : 0;
    placeholders += app.placeholder ? 1 : 0;
  }
  // The opening brace makes the length 1, so the "size() > 1" test below is false for the first
  // kind and true for later ones, which puts commas only between entries.
  std::string map = "{";
  for (const auto& [kind, count] : kinds)
    map += (map.size() > 1 ? ", " : "") + tethrix::quoted_for_diagnostic(kind) + fmt::format(": {}", count);
  map += "}";
  return fmt::format("{} entries, {} mapped; kinds {}; hidden {}; placeholders {}", records, apps.size(), map, hidden,
                     placeholders);
}

// Browses the installed apps twice, with and without placeholders, so the two counts and raw lists
// can be compared. Only the first pass maps the records and writes the table.
asio::awaitable<void> browse_steps(UsbProbe& probe, UsbSession& session) {
  {
    // This pass has a block of its own, so its timer and names end before the second pass declares
    // the same ones. It uses if and else rather than co_return, because returning on a failure
    // would skip the second browse.
    StepTimer timer(probe.connector->clock());
    const std::string label = "installation_proxy Browse (with placeholders)";
    auto records = co_await browse_apps(session, true);
    if (!records) {
      report_step(*probe.report, timer, false, label, records.error().diagnostic_text());
    } else {
      // Records that installed_app_from_record cannot map are left out here but remain in the raw
      // list.
      std::vector<core::InstalledApp> apps;
      for (const plist::Value& record : *records)
        if (auto app = installed_app_from_record(record)) apps.push_back(std::move(*app));
      // The raw list is written first and the table only if that worked, so the reported error is
      // that of the first write that failed. The list is built without moving from records, whose
      // size is needed below.
      FileOutcome written = write_probe_plist(probe.folder, "installed-apps-raw.xml", plist::Value(*records));
      if (written) written = write_probe_file(probe.folder, "installed-apps.tsv", apps_table(apps));
      report_step(*probe.report, timer, written.has_value(), label,
                  written ? apps_detail(records->size(), apps) : written.error());
    }
  }
  StepTimer timer(probe.connector->clock());
  const std::string label = "installation_proxy Browse (without placeholders)";
  auto records = co_await browse_apps(session, false);
  if (!records) {
    report_step(*probe.report, timer, false, label, records.error().diagnostic_text());
    co_return;
  }
  auto written = write_probe_plist(probe.folder, "installed-apps-raw-no-placeholders.xml", plist::Value(*records));
  report_step(*probe.report, timer, written.has_value(), label,
              written ? fmt::format("{} entries", records->size()) : written.error());
}

// Compares the first four bytes of the PNG signature, 0x89 and the letters PNG. The size test
// comes first so that an empty or very short reply gives false instead of being read past its end.
bool has_png_header(const core::Bytes& bytes) {
  return bytes.size() >= 4 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G';
}

// Fetches up to three icons: Settings in every run, plus the first Dock item and the first web
// clip when the reference tree has them.
asio::awaitable<void> icon_steps(UsbProbe& probe, UsbSession& session) {
  std::vector<std::pair<std::string, std::string>> icons{{"settings", "com.apple.Preferences"}};
  // Empty when variant "2" gave no decoded reply; only the Settings icon is requested then.
  if (probe.reference_icon_state) {
    if (auto dock = first_dock_item_id(*probe.reference_icon_state)) icons.emplace_back("first-dock-item", *dock);
    if (auto clip = first_web_clip_id(*probe.reference_icon_state)) icons.emplace_back("web-clip", *clip);
  }
  for (const auto& [name, bundle] : icons) {
    StepTimer timer(probe.connector->clock());
    const std::string label = fmt::format("getIconPNGData {} ({})", name, bundle);
    auto png = co_await session.icon_png(bundle);
    if (!png) {
      report_step(*probe.report, timer, false, label, png.error().diagnostic_text());
      continue;
    }
    auto written = write_probe_file(probe.folder, "icon-" + name + ".png", *png);
    // The header check is information only. Bytes without a PNG header are saved and the step
    // still succeeds, with "PNG header: false" in the line.
    report_step(
        *probe.report, timer, written.has_value(), label,
        written ? fmt::format("{} bytes, PNG header: {}", png->size(), yes_no(has_png_header(*png))) : written.error());
  }
}

}  // namespace

// Takes the entry and the folder by value and moves them into the probe, which lives in this
// coroutine's frame. The stages receive that probe by reference, so each must be awaited before
// this function ends.
asio::awaitable<void> probe_usb_device(const UsbConnector& connector, core::ListedDevice entry,
                                       std::filesystem::path folder, ProbeReport& report) {
  UsbProbe probe{.connector = &connector,
                 .entry = std::move(entry),
                 .folder = std::move(folder),
                 .report = &report,
                 .reference_icon_state = std::nullopt};
  // Runs before the main connection and returns no outcome: the connection below is tried even if
  // the raw stage stopped early.
  co_await usb_detail::run_raw_stage(probe);

  // connect: the product's own connection, kept for the session's reads.
  StepTimer timer(connector.clock());
  auto connected = co_await connector.connect_device(probe.entry);
  // Stays null when the connection fails, and that null is what the later checks use to leave out
  // the steps that need the session.
  std::unique_ptr<UsbSession> session;
  if (connected) {
    session = std::move(*connected);
    report_probe_line(report,
                      probe_step_prefix(true, timer.ms()) + " ms  connect: pair record, TLS session, identity checked");
  } else {
    report_probe_line(report,
                      probe_step_prefix(false, timer.ms()) + " ms  connect: " + connected.error().diagnostic_text());
    // Hands the error to the report as well as printing it, so the cause is kept apart from the
    // line of text.
    remember_trust_problem(report, connected.error());
  }
  if (session) {
    co_await info_step(probe, *session);
    co_await lock_state_step(probe, *session);
    co_await domain_steps(probe, *session);
    co_await screen_steps(probe, *session);
  }
  // Outside the session checks because every variant opens its own connection, so it is tried even
  // when the main one failed. It also has to come before icon_steps, which uses the tree it
  // stores.
  co_await usb_detail::run_icon_state_variants(probe);
  if (session) {
    co_await icon_state_step(probe, *session);
    co_await browse_steps(probe, *session);
    co_await icon_steps(probe, *session);
  }
  co_await usb_detail::run_wallpaper_requests(probe);
}

}  // namespace device::probe
