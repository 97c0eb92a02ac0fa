/*
 * Runs the probe's steps one after another against one phone and records each outcome in the
 * report, with most replies also saved as files in the probe's folder. Connection attempts come
 * first and yield the session that the following steps share; the wallpaper and read-back steps
 * open tunnels of their own through the link. A step that fails reports its error and the run goes
 * on, except that without any session the run ends at once. The steps share a WifiProbe, through
 * which the icon state read by one step reaches the later icon step.
 */
#include "device/probe/wifi_probe.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "device/probe/files.h"
#include "device/probe/texts.h"
#include "device/services/installed_apps.h"

namespace device::probe {

using services::installed_app_from_record;
using services::springboard_command_name;
using services::SpringboardRequest;

namespace {

namespace asio = boost::asio;

// Limits of the probe's own for the requests it makes directly.
constexpr std::chrono::seconds screen_limit(10);
constexpr std::chrono::seconds icon_state_limit(20);

// These names are both looked up in the phone's service table and passed to open_service, so they
// have to match the table's spelling exactly.
constexpr const char* springboard_shim = "com.apple.springboardservices.shim.remote";
constexpr const char* proxy_shim = "com.apple.mobile.installation_proxy.shim.remote";
constexpr const char* lockdown_trusted = "com.apple.mobile.lockdown.remote.trusted";

// What the steps have in common. The link, clock and report are borrowed from the caller of
// probe_device and must outlive the run, while the udid and folder are the probe's own copies.
struct WifiProbe {
  std::string udid;
  WifiProbeLink* link;
  core::Clock* clock;
  std::filesystem::path folder;
  ProbeReport* report;
  // Empty until icon_state_step has parsed a reply. icon_steps reads it to find the first dock
  // item, so that step has to run later.
  std::optional<plist::Value> reference_icon_state;
};

void step(WifiProbe& probe, const StepTimer& timer, bool ok, std::string_view label, std::string_view detail) {
  report_step(*probe.report, timer, ok, label, detail);
}

// Two phases "a" of 12 and "b" of 30 give "a 12 ms, b 30 ms"; the separator is left out while the
// text is still empty. No phases give an empty text.
std::string phases_text(const std::vector<WifiPhase>& phases) {
  std::string out;
  for (const WifiPhase& phase : phases) out += fmt::format("{}{} {} ms", out.empty() ? "" : ", ", phase.name, phase.ms);
  return out;
}

// Makes up to three connections and stops at the first failure. The session returned is the last
// one opened: if #3 fails, it is that of #2, and if #1 fails, it is null.
asio::awaitable<std::unique_ptr<WifiProbeSession>> connection_attempts(WifiProbe& probe) {
  std::unique_ptr<WifiProbeSession> session;
  for (int n = 1; n <= 3; ++n) {
    StepTimer timer(*probe.clock);
    auto connected = co_await probe.link->discover_and_connect(probe.udid);
    if (!connected) {
      report_probe_line(*probe.report, fmt::format("{} ms  Wi-Fi connect #{}: {}", probe_step_prefix(false, timer.ms()),
                                                   n, connected.error().diagnostic_text()));
      remember_trust_problem(*probe.report, connected.error());
      break;
    }
    report_probe_line(*probe.report,
                      fmt::format("{} ms  Wi-Fi connect #{} (new tunnel): {}", probe_step_prefix(true, timer.ms()), n,
                                  phases_text(connected->phases)));
    // The assignment destroys the session of the attempt before, which closes its tunnel. Attempt
    // #2 therefore connects while tunnel #1 is still open.
    session = std::move(connected->session);
  }
  co_return session;
}

bool offers(const std::vector<RsdService>& services, std::string_view name) {
  return std::any_of(services.begin(), services.end(), [&](const RsdService& s) { return s.name == name; });
}

// The two files are written in turn and the second is skipped when the first fails, so the error
// reported is that of the first write that went wrong.
void services_step(WifiProbe& probe, WifiProbeSession& session) {
  StepTimer timer(*probe.clock);
  std::vector<RsdService> services = session.services();
  // Equal names are ordered by port, so the same table gives the same file text whatever order the
  // session lists it in.
  std::sort(services.begin(), services.end(), [](const RsdService& a, const RsdService& b) {
    return a.name != b.name ? a.name < b.name : a.port < b.port;
  });
  std::string text;
  for (const RsdService& service : services) text += rsd_service_line(service.name, service.port);
  FileOutcome written = write_probe_file(probe.folder, "wifi-rsd-services.txt", text);
  if (written) written = write_probe_plist(probe.folder, "wifi-rsd-properties.xml", session.rsd_properties());
  step(probe, timer, written.has_value(), "RSD services and properties",
       written ? fmt::format("{} services; springboard shim {}, installation_proxy shim {}, lockdown {}",
                             services.size(), offers(services, springboard_shim), offers(services, proxy_shim),
                             offers(services, lockdown_trusted))
               : written.error());
}

// No file is written when the read fails. The step passes only if both the read and the write of
// its file succeed.
asio::awaitable<void> info_step(WifiProbe& probe, WifiProbeSession& session) {
  StepTimer timer(*probe.clock);
  auto info = co_await session.info();
  if (!info) {
    step(probe, timer, false, "Wi-Fi Session::info", info.error().diagnostic_text());
    co_return;
  }
  auto written = write_probe_file(probe.folder, "wifi-device-info.txt", device_info_debug(*info) + "\n");
  step(probe, timer, written.has_value(), "Wi-Fi Session::info",
       written ? fmt::format("{} {} ({})", info->device_class, info->product_type, info->product_version)
               : written.error());
}

// Both reads are made before either is judged, and the file records both outcomes, failures
// included. The verdict rests on lock_state and on the file write; a failed PasswordProtected read
// only shows up in the text.
asio::awaitable<void> lock_state_step(WifiProbe& probe, WifiProbeSession& session) {
  StepTimer timer(*probe.clock);
  const std::string label = "Wi-Fi Session::lock_state";
  std::string key = "PasswordProtected";
  auto protected_value = co_await session.read_lockdown_value(std::move(key));
  auto state = co_await session.lock_state();
  const std::string first = value_result_debug(protected_value);
  auto written = write_probe_file(probe.folder, "wifi-lock-state.txt",
                                  "PasswordProtected: " + first + "\nlock_state: " + lock_result_debug(state) + "\n");
  // A locked phone is a successful read, so the step can still pass; the locked state is noted in
  // the report separately.
  if (state && *state == LockState::locked) remember_trust_problem(*probe.report, DeviceError::locked());
  if (!state)
    step(probe, timer, false, label, state.error().diagnostic_text());
  else if (!written)
    step(probe, timer, false, label, written.error());
  else
    step(probe, timer, true, label, fmt::format("{} (PasswordProtected = {})", lock_state_debug(*state), first));
}

// Each service gets its own timer and its own step, and a refusal of one does not keep the next
// from being tried.
asio::awaitable<void> open_service_steps(WifiProbe& probe, WifiProbeSession& session) {
  static constexpr const char* services[] = {lockdown_trusted, springboard_shim, proxy_shim};
  for (const char* service : services) {
    StepTimer timer(*probe.clock);
    auto opened = co_await session.open_service(service);
    step(probe, timer, opened.has_value(), fmt::format("Wi-Fi open service {}", service),
         opened ? std::string("opened (RSDCheckin done), then closed") : opened.error().diagnostic_text());
  }
}

asio::awaitable<void> screen_steps(WifiProbe& probe, WifiProbeSession& session) {
  struct Screen {
    const char* file;
    SpringboardRequest::Kind kind;
  };
  static constexpr Screen screens[] = {
      {"wifi-icon-metrics", SpringboardRequest::Kind::GetHomeScreenIconMetrics},
      {"wifi-interface-orientation", SpringboardRequest::Kind::GetInterfaceOrientation}};
  // Replies keep the index of their screen: 0 for the icon metrics, 1 for the orientation. A
  // request that failed or could not be read leaves its slot empty, and the summary is made from
  // whatever is there.
  std::optional<plist::Value> replies[2];
  for (std::size_t i = 0; i < 2; ++i) {
    StepTimer timer(*probe.clock);
    const std::string label = "Wi-Fi " + std::string(springboard_command_name(screens[i].kind));
    SpringboardRequest request{.kind = screens[i].kind, .argument = std::nullopt};
    auto bytes = co_await session.springboard_exchange(screen_limit, std::move(request));
    if (!bytes) {
      step(probe, timer, false, label, bytes.error().diagnostic_text());
      continue;
    }
    auto value = save_reply(probe.folder, screens[i].file, *bytes);
    step(probe, timer, value.has_value(), label, value ? value_text(*value) : value.error());
    // Moved only after the step has used the value for its text.
    if (value) replies[i] = std::move(*value);
  }
  const std::string summary = screen_summary(replies[0], replies[1]);
  report_probe_line(*probe.report, "screen: " + summary);
  (void)write_probe_file(probe.folder, "wifi-screen.txt", summary + "\n");
}

// The reply is saved before its keys are listed, so a failure to write the key file still leaves
// the raw reply behind. A failed exchange or an unusable reply ends the step and leaves the
// reference icon state empty.
asio::awaitable<void> icon_state_step(WifiProbe& probe, WifiProbeSession& session) {
  StepTimer timer(*probe.clock);
  const std::string label = "Wi-Fi getIconState";
  SpringboardRequest request{.kind = SpringboardRequest::Kind::GetIconState, .argument = std::string("2")};
  auto bytes = co_await session.springboard_exchange(icon_state_limit, std::move(request));
  if (!bytes) {
    step(probe, timer, false, label, bytes.error().diagnostic_text());
    co_return;
  }
  auto value = save_reply(probe.folder, "wifi-icon-state-fv-2", *bytes);
  if (!value) {
    step(probe, timer, false, label, value.error());
    co_return;
  }
  auto keys = write_probe_file(probe.folder, "wifi-icon-state-fv-2.keys.txt", inspect_icon_state(*value));
  step(probe, timer, keys.has_value(), label, keys ? fmt::format("{} bytes", bytes->size()) : keys.error());
  // Kept even when the key file could not be written, since the value itself was read. The move
  // comes last because inspect_icon_state needs the value first.
  probe.reference_icon_state = std::move(*value);
}

asio::awaitable<void> browse_step(WifiProbe& probe, WifiProbeSession& session) {
  StepTimer timer(*probe.clock);
  const std::string label = "Wi-Fi installation_proxy Browse (with placeholders)";
  auto records = co_await session.browse_apps_raw();
  if (!records) {
    step(probe, timer, false, label, records.error().diagnostic_text());
    co_return;
  }
  std::size_t mapped = 0;
  // Counts the records that convert to an installed app. The file still holds them all, so 10
  // records of which 8 convert are reported as "10 entries, 8 mapped", and the difference does not
  // fail the step.
  for (const plist::Value& record : *records) mapped += installed_app_from_record(record) ? 1 : 0;
  auto written = write_probe_plist(probe.folder, "wifi-installed-apps-raw.xml", plist::Value(*records));
  step(probe, timer, written.has_value(), label,
       written ? fmt::format("{} entries, {} mapped", records->size(), mapped) : written.error());
}

asio::awaitable<void> icon_steps(WifiProbe& probe, WifiProbeSession& session) {
  // The first text goes into the file name, the second is the bundle asked for: "settings" becomes
  // wifi-icon-settings.png. The dock entry is added only when an icon state was read and has a
  // first dock item, so one or two icons are fetched.
  std::vector<std::pair<std::string, std::string>> icons{{"settings", "com.apple.Preferences"}};
  if (probe.reference_icon_state)
    if (auto dock = first_dock_item_id(*probe.reference_icon_state)) icons.emplace_back("first-dock-item", *dock);
  for (const auto& [name, bundle] : icons) {
    StepTimer timer(*probe.clock);
    const std::string label = fmt::format("Wi-Fi getIconPNGData {} ({})", name, bundle);
    auto png = co_await session.icon_png(bundle);
    if (!png) {
      step(probe, timer, false, label, png.error().diagnostic_text());
      continue;
    }
    auto written = write_probe_file(probe.folder, "wifi-icon-" + name + ".png", *png);
    step(probe, timer, written.has_value(), label, written ? fmt::format("{} bytes", png->size()) : written.error());
  }
}

asio::awaitable<void> wallpaper_step(WifiProbe& probe) {
  StepTimer timer(*probe.clock);
  const std::string label = "Wi-Fi Session::wallpaper_png (new tunnel)";
  auto session = co_await probe.link->open_wifi_session(probe.udid);
  if (!session) {
    step(probe, timer, false, label, session.error().diagnostic_text());
    co_return;
  }
  auto picture = co_await (*session)->wallpaper_png();
  // This resets the unique_ptr inside the result, not the result itself, and so closes the tunnel
  // before the picture is judged or written.
  session->reset();
  if (!picture) {
    step(probe, timer, false, label, picture.error().diagnostic_text());
    co_return;
  }
  // With kind none there is no picture to save, so the outcome keeps its initial value and that
  // decides the step.
  FileOutcome written;
  if (picture->kind != core::WallpaperPicture::Kind::none)
    written = write_probe_file(probe.folder, "wifi-wallpaper.png", picture->png);
  step(probe, timer, written.has_value(), label, written ? wallpaper_detail(*picture) : written.error());
}

// Repeats the whole round three times on separate tunnels. A round that fails is reported and the
// next still runs; leaving the round early destroys its session as well.
asio::awaitable<void> readback_steps(WifiProbe& probe) {
  for (int n = 1; n <= 3; ++n) {
    StepTimer timer(*probe.clock);
    const std::string label = fmt::format("Wi-Fi readback-shaped read #{} (connect + info + icon state)", n);
    auto session = co_await probe.link->open_wifi_session(probe.udid);
    // Taken from the same timer as the total, which includes it: a connect of 800 ms and reads of
    // 400 ms give "connect 800 ms, total 1200 ms".
    const std::uint64_t connect_ms = timer.ms();
    if (!session) {
      step(probe, timer, false, label, session.error().diagnostic_text());
      continue;
    }
    auto info = co_await (*session)->info();
    if (!info) {
      step(probe, timer, false, label, info.error().diagnostic_text());
      continue;
    }
    auto state = co_await (*session)->icon_state();
    session->reset();
    step(probe, timer, state.has_value(), label,
         state ? fmt::format("connect {} ms, total {} ms, {}", connect_ms, timer.ms(), describe_shape(*state))
               : state.error().diagnostic_text());
  }
}

}  // namespace

// The order matters: icon_state_step has to come before icon_steps, which uses its result. The
// shared session lives until this coroutine ends, so its tunnel is still open while the last two
// steps open theirs.
asio::awaitable<void> probe_device(std::string udid, WifiProbeLink& link, core::Clock& clock,
                                   std::filesystem::path folder, ProbeReport& report) {
  WifiProbe probe{.udid = std::move(udid),
                  .link = &link,
                  .clock = &clock,
                  .folder = std::move(folder),
                  .report = &report,
                  .reference_icon_state = std::nullopt};
  std::unique_ptr<WifiProbeSession> session = co_await connection_attempts(probe);
  if (!session) co_return;
  services_step(probe, *session);
  co_await info_step(probe, *session);
  co_await lock_state_step(probe, *session);
  co_await open_service_steps(probe, *session);
  co_await screen_steps(probe, *session);
  co_await icon_state_step(probe, *session);
  co_await browse_step(probe, *session);
  co_await icon_steps(probe, *session);
  co_await wallpaper_step(probe);
  co_await readback_steps(probe);
}

}  // namespace device::probe
