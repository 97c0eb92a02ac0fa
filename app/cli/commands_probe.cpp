// `plinkora probe`: read-only diagnostics from a real phone into a folder,
// one line per step, live and in summary.txt.
#include "app/cli/probe_command.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <utility>

#include "app/cli/dispatch_internal.h"
#include "app/output.h"
#include "device/probe/files.h"
#include "device/probe/host_system.h"
#include "device/probe/run.h"

namespace app {
namespace {

// Runs the device probe and gathers its text lines in one ProbeReport, which feeds the live
// output, summary.txt and the JSON result. The folder is made first and the header lines are
// reported before run_probe gets the same report. Advice, when needs_attention is set, and the
// redaction reminder close the list. summary.txt is built from the finished list, so a line
// reported after that point would be missing from it.
constexpr std::string_view trust_advice =
    "The device does not trust this computer yet.\n\n  1. Unlock the device.\n  2. On the computer, unplug the cable and "
    "plug it back in.\n  3. On the device, tap Trust and enter the passcode.\n  4. Run the probe again.\n\n"
    "The probe never pairs by itself, because pairing changes the device.";
constexpr std::string_view locked_advice =
    "The device reported that it is locked.\n\n  1. Unlock it and stay on the Home Screen.\n  2. Optional: Settings "
    "> Display & Brightness > Auto-Lock > Never, for the duration of the probe.\n  3. Run the probe again (keep this "
    "run's folder too: what fails while locked is data).";
constexpr std::string_view redaction_line =
    "These files hold the device's UDID, name and app list, and may hold its serial number and network (MAC) "
    "address (a USB run's lockdown-root.xml holds both too): redact them before sharing or committing.";

// Every kind other than locked gets the trust steps, so a further kind that ends up in
// needs_attention needs its own case here.
std::string_view advice_for(const device::DeviceError& problem) {
  return problem.kind() == device::DeviceError::Kind::locked ? locked_advice : trust_advice;
}

}  // namespace

boost::asio::awaitable<CommandResult> run_probe_command(command::Probe probe, ProbeCommandOptions options) {
  // Refused before the folder is made, so a demo run leaves nothing on disk.
  if (options.demo)
    co_return std::unexpected(AppError::bad_request(
        "The probe collects diagnostics from a real phone; there is nothing to probe in demo mode."));
  const std::filesystem::path folder = probe.out;
  if (auto made = device::probe::make_probe_folder(folder); !made)
    co_return std::unexpected(
        AppError::bad_request("cannot create " + path_text(folder) + ": " + made.error().message()));

  device::probe::ProbeReport report;
  // With --json the callback stays unset, which keeps these lines from mixing with the JSON
  // document on standard output.
  if (!options.json) report.on_line = [](const std::string& line) { write_stdout(line + "\n"); };
  device::probe::report_probe_line(report, "Plinkora hardware probe (read-only: nothing is written to the device)");
  device::probe::report_probe_line(report, "started: " + device::probe::probe_start_time());
  device::probe::report_probe_line(report, "host: " + device::probe::host_system_text());
  device::probe::report_probe_line(report, "note: " + probe.note);

  device::probe::ProbeArgs args{
      .out = probe.out, .note = probe.note, .device = options.device, .network = probe.network};
  // A host passed in the options is moved from and so serves one run. Without one,
  // options.blocking is dereferenced and must be set.
  device::probe::ProbeHost host =
      options.host ? std::move(*options.host) : device::probe::probe_host_from_environment(*options.blocking);
  co_await device::probe::run_probe(std::move(args), folder, report, std::move(host));

  if (report.needs_attention) {
    device::probe::report_probe_line(report, "");
    device::probe::report_probe_line(report, std::string(advice_for(*report.needs_attention)));
  }
  device::probe::report_probe_line(report, "");
  device::probe::report_probe_line(report, std::string(redaction_line));

  std::string summary;
  for (const std::string& line : report.lines) summary += line + "\n";
  // Written before the output modes part, so --json leaves a summary too. If the write fails, the
  // command ends with an error and prints no result.
  if (auto written = device::probe::write_probe_file(folder, "summary.txt", summary); !written)
    co_return std::unexpected(AppError::bad_request(written.error()));

  if (!options.json) {
    write_stdout("\nResults in " + path_text(folder) + "\n");
    // The status is 0 even when needs_attention is set; a script has to look at that field in the
    // JSON.
    co_return 0;
  }
  nlohmann::json out = nlohmann::json::object();
  out["lines"] = report.lines;
  out["needs_attention"] =
      report.needs_attention ? nlohmann::json(device::device_error_json(*report.needs_attention)) : nlohmann::json();
  out["out"] = path_text(folder);
  print_json_pretty(out);
  co_return 0;
}

}  // namespace app
