// The raw stage of the USB probe: the exchanges of a connection one at a
// time, on the protocol library directly, each with its own line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/platform.h"
#include "device-protocol/lockdown/client.h"
#include "device-protocol/usbmuxd/client.h"
#include "device/probe/files.h"
#include "device/probe/run_limited.h"
#include "device/probe/texts.h"
#include "device/probe/usb_probe.h"
#include "device/probe/usb_probe_internal.h"
#include "device/value_debug.h"

namespace device::probe::usb_detail {
namespace {

namespace asio = boost::asio;

// Where the Mac keeps lockdown's own pair records; only root may read them.
constexpr const char* lockdown_records_folder = "/var/db/lockdown";

// Adapts a library call to the probe's Detailed type by turning the library's error into its
// diagnostic text. Time limits, library errors and file errors can then share one reporting path.
template <class T>
asio::awaitable<Detailed<T>> library_detail(asio::awaitable<tethrix::Result<T>> op) {
  auto result = co_await std::move(op);
  if (!result) co_return std::unexpected(result.error().diagnostic());
  // A void result has no value to move out. The compile-time branch keeps the move in the else
  // part from being compiled for that case.
  if constexpr (std::is_void_v<T>)
    co_return Detailed<void>{};
  else
    co_return std::move(*result);
}

// Opens a usbmuxd connection for this one request and keeps it in the coroutine frame until the
// reply is in. CO_TRY passes a failed connect on as this function's own error.
asio::awaitable<tethrix::Result<std::string>> read_buid(tethrix::UsbmuxdAddr address) {
  CO_TRY(tethrix::UsbmuxdConnection connection, co_await tethrix::connect_usbmuxd(std::move(address), 0));
  co_return co_await tethrix::get_buid(connection);
}

// Same pattern as read_buid, with a connection of its own, so a failed BUID request cannot affect
// it. The udid is taken by value because the coroutine may outlive the caller's expression.
asio::awaitable<tethrix::Result<tethrix::PairingFile>> read_pair_record_raw(tethrix::UsbmuxdAddr address,
                                                                            std::string udid) {
  CO_TRY(tethrix::UsbmuxdConnection connection, co_await tethrix::connect_usbmuxd(std::move(address), 0));
  co_return co_await tethrix::get_pair_record(connection, std::move(udid));
}

// The BUID and the pair record hold what lets this Mac in: only their
// presence and sizes reach the report.
asio::awaitable<void> usbmuxd_steps(UsbProbe& probe, const DeviceResult<tethrix::UsbmuxdAddr>& address) {
  core::Clock& clock = probe.connector->clock();
  // Applied to each request separately, so a slow BUID request does not use up the time of the
  // pair record request.
  const auto limit = probe.connector->timeouts().connect;
  {
    StepTimer timer(clock);
    // Starts as an error. Without a usable address it keeps that address's error text and is
    // reported as it stands; with one, the empty text is replaced by the result of the request.
    Detailed<std::string> buid = std::unexpected(address ? std::string() : address.error().diagnostic_text());
    if (address) buid = co_await run_limited(clock, limit, library_detail(read_buid(*address)));
    report_step(*probe.report, timer, buid.has_value(), "usbmuxd ReadBUID",
                buid ? fmt::format("host BUID present ({} chars)", buid->size()) : buid.error());
  }
  {
    StepTimer timer(clock);
    Detailed<tethrix::PairingFile> record =
        std::unexpected(address ? std::string() : address.error().diagnostic_text());
    if (address)
      record = co_await run_limited(clock, limit, library_detail(read_pair_record_raw(*address, probe.entry.udid)));
    std::string detail = record ? fmt::format("record present; HostID set: {}; EscrowBag: {}", !record->host_id.empty(),
                                              record->escrow_bag.has_value())
                                : record.error();
    report_step(*probe.report, timer, record.has_value(), "usbmuxd ReadPairRecord", detail);
  }
}

// Accepts ASCII letters, digits and hyphens only. "00008030-001A" passes, while "../x" fails at
// its first character. An empty udid is refused too, since it would yield a file named just
// ".plist".
bool is_device_identifier(std::string_view udid) {
  if (udid.empty()) return false;
  for (char c : udid) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A udid is whatever usbmuxd said: it becomes part of a path only once it
// is known to hold no separator or dot.
void lockdown_file_step(UsbProbe& probe) {
  // Tries to open the pair record as the current user, to show whether that is permitted. Both
  // outcomes are informative, so a failed line here does not stop the stage.
  StepTimer timer(probe.connector->clock());
  const std::string label = "read /var/db/lockdown/<UDID>.plist directly (expected to fail)";
  if (!is_device_identifier(probe.entry.udid)) {
    report_step(*probe.report, timer, false, label,
                "not a device identifier: " + tethrix::quoted_for_diagnostic(probe.entry.udid));
    return;
  }
  const std::filesystem::path path = std::filesystem::path(lockdown_records_folder) / (probe.entry.udid + ".plist");
  // Opened read-only and not read from: being able to open it is the whole test. O_CLOEXEC keeps
  // the descriptor from passing to a program started meanwhile.
  const base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    // errno is captured before any text is built, because later calls may overwrite it.
    const std::error_code error(errno, std::generic_category());
    report_step(*probe.report, timer, false, label, io_error_text(error));
    return;
  }
  report_step(*probe.report, timer, true, label, "readable by this user");
}

// Puts success and failure into one line of text, so a refused key can be listed next to the
// values that were read.
std::string get_value_text(const tethrix::Result<plist::Value>& result) {
  if (result) return "Ok(" + value_debug(*result) + ")";
  return "Err(" + result.error().diagnostic() + ")";
}

// Asks for five root values without a session. A refused key becomes an Err line and the loop goes
// on, so the body itself returns no error; the caller sees one only if run_limited supplies it.
// The time limit covers all five requests together.
asio::awaitable<Detailed<std::string>> read_presession_values(tethrix::LockdownClient& client) {
  std::string text;
  static constexpr const char* keys[] = {"ProductType", "ProductVersion", "BuildVersion", "DeviceClass",
                                         "PasswordProtected"};
  for (const char* key : keys) {
    auto value = co_await client.get_value(std::string(key), std::nullopt);
    text += fmt::format("{}: {}\n", key, get_value_text(value));
  }
  co_return text;
}

// Reads the pair record by way of the provider, with library errors turned into text. The provider
// is held by reference and must stay alive until this completes; run_raw_stage keeps it in its own
// frame.
asio::awaitable<Detailed<tethrix::PairingFile>> read_record_through(const tethrix::UsbmuxdProvider& provider) {
  co_return co_await library_detail(provider.get_pairing_file());
}

// Lockdown in the clear, then the session and the service starts inside it.
asio::awaitable<void> lockdown_steps(UsbProbe& probe, const tethrix::UsbmuxdProvider& provider) {
  core::Clock& clock = probe.connector->clock();
  const auto limit = probe.connector->timeouts().connect;
  ProbeReport& report = *probe.report;

  StepTimer connect_timer(clock);
  auto connected = co_await run_limited(clock, limit, library_detail(tethrix::connect_lockdown(provider)));
  report_step(report, connect_timer, connected.has_value(), "lockdown connect (port 62078 through usbmuxd)",
              connected ? std::string("connected") : connected.error());
  if (!connected) co_return;
  // The steps that follow share this one client, so the session started further down applies to
  // the service starts as well.
  tethrix::LockdownClient client = std::move(*connected);

  {
    StepTimer timer(clock);
    // A failure here is reported but does not end the stage; the value requests and the session
    // are still attempted.
    auto type = co_await run_limited(clock, limit, library_detail(client.query_type()));
    report_step(report, timer, type.has_value(), "lockdown QueryType", type ? *type : type.error());
  }
  {
    StepTimer timer(clock);
    auto values = co_await run_limited(clock, limit, read_presession_values(client));
    // Carries a failed read over into the file outcome, so one check covers both a read that ran
    // out of time and a file that could not be written.
    FileOutcome written = values ? write_probe_file(probe.folder, "e1-presession-values.txt", *values)
                                 : FileOutcome(std::unexpected(values.error()));
    report_step(report, timer, written.has_value(), "lockdown GetValue without a session",
                written ? std::string("saved e1-presession-values.txt") : written.error());
  }
  // The record is read before the session step's clock starts.
  auto record = co_await run_limited(clock, limit, read_record_through(provider));
  StepTimer session_timer(clock);
  // Begins as an error holding the reason the record could not be read. If the record is there,
  // the result of the session start replaces it.
  Detailed<bool> session = std::unexpected(record ? std::string() : record.error());
  // The record is moved into the client here and must not be used afterwards.
  if (record) session = co_await library_detail(client.start_session(std::move(*record)));
  report_step(report, session_timer, session.has_value(), "lockdown StartSession (TLS)",
              session ? fmt::format("SessionID present: {}", client.session_id().has_value()) : session.error());
  // The service starts are meant to run inside the session, so without one they are not tried and
  // get no lines.
  if (!session) co_return;

  static constexpr const char* services[] = {"com.apple.springboardservices", "com.apple.mobile.installation_proxy",
                                             "com.apple.dt.remotepairingdeviced.lockdown"};
  // Each start has its own timer and limit, and a refused service does not keep the others from
  // being tried. Only the returned port and SSL flag are reported; no connection to the port is
  // opened.
  for (const char* service : services) {
    StepTimer timer(clock);
    auto started = co_await run_limited(clock, limit, library_detail(client.lockdown_start_service(service)));
    report_step(report, timer, started.has_value(), fmt::format("lockdown StartService {}", service),
                started ? fmt::format("port {}, EnableServiceSSL {}", started->port, started->ssl) : started.error());
  }
}

}  // namespace

// Runs the steps that need no listed device first: the usbmuxd requests, which report an address
// error themselves, and the file test, which needs only the udid. After that it looks the phone up
// again and runs the lockdown steps on it.
asio::awaitable<void> run_raw_stage(UsbProbe& probe) {
  const DeviceResult<tethrix::UsbmuxdAddr> address = probe.connector->address();
  co_await usbmuxd_steps(probe, address);
  lockdown_file_step(probe);

  // The phone may have gone since the first listing; any connection type
  // will do for the raw stage.
  auto records = co_await probe.connector->usbmuxd_list_devices();
  // Points into records, so that list must stay alive and unchanged until the provider has been
  // made from the entry.
  const tethrix::UsbmuxdDevice* record = nullptr;
  if (records)
    for (const tethrix::UsbmuxdDevice& candidate : *records)
      if (candidate.udid == probe.entry.udid) {
        // The first entry with the udid wins. A phone listed twice, for instance by cable and by
        // network, is probed through whichever entry comes first.
        record = &candidate;
        break;
      }
  // Covers three cases: the listing failed, the phone is no longer in it, or there is no usable
  // address. The lockdown steps are then replaced by a single skip line.
  if (!record || !address) {
    report_probe_line(*probe.report, std::string(skip_line));
    co_return;
  }
  // Kept in this frame while lockdown_steps runs, since that coroutine holds it by reference.
  const tethrix::UsbmuxdProvider provider = tethrix::to_provider(*record, *address, probe_label);
  co_await lockdown_steps(probe, provider);
}

}  // namespace device::probe::usb_detail
