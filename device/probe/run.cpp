/*
 * Runs the probe from the host's side and picks the phone to examine. Three steps run in order,
 * each leaving a text file and a timed line: the usbmuxd list, the Wi-Fi records, and a Bonjour
 * browse matched against those records. They share one HostFindings, from which run_probe then
 * chooses a route: the tunnel when the network is asked for and a recorded phone answered, else an
 * entry of the usbmuxd list. The chosen phone goes to the Wi-Fi or USB probe, and a failed step
 * becomes a report line while the run goes on.
 */
#include "device/probe/run.h"

#include <chrono>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/store.h"
#include "device-protocol/error.h"
#include "device/probe/files.h"
#include "device/probe/texts.h"
#include "device/probe/usb_probe.h"
#include "device/probe/wifi_link.h"
#include "device/wifi/advert_match.h"

namespace device::probe {
namespace {

namespace asio = boost::asio;
namespace dnssd = wifi::dnssd;

// The browse lasts this long whatever answers: a phone that is slow to
// announce itself is exactly what the probe is for.
constexpr std::chrono::seconds browse_length(4);

std::string debug_quoted(std::string_view text) { return tethrix::quoted_for_diagnostic(text); }

std::string endpoint_text(const dnssd::Endpoint& endpoint) {
  const auto address = endpoint.address();
  if (address.is_v6()) {
    const auto v6 = address.to_v6();
    // Rebuilding the address from its bytes drops the scope, which to_string would otherwise add
    // itself; the zone is then written once, as a number. Address fe80::1 with scope 4 and port 5
    // gives "[fe80::1%4]:5".
    const boost::asio::ip::address_v6 bare(v6.to_bytes());
    std::string zone = v6.scope_id() != 0 ? fmt::format("%{}", v6.scope_id()) : std::string();
    return fmt::format("[{}{}]:{}", bare.to_string(), zone, endpoint.port());
  }
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

// What the host steps hand to the choice of route. A list stays empty when its step failed or did
// not run, and the later code treats that as nothing found.
struct HostFindings {
  std::vector<core::ListedDevice> usable;
  std::vector<wifi::WifiPairing> records;
  std::vector<std::string> matched;
};

// Asks usbmuxd twice under one timer: the raw records go to the file for comparison, the usable
// devices go on to the choice of phone. Either query failing ends the step with a FAIL line and
// leaves the usable list empty.
asio::awaitable<void> list_step(const ProbeHost& host, const std::filesystem::path& folder, ProbeReport& report,
                                HostFindings& found) {
  const std::string label = "usbmuxd ListDevices";
  StepTimer timer(host.usb.clock());
  auto records = co_await host.usb.usbmuxd_list_devices();
  if (!records) {
    report_step(report, timer, false, label, records.error().diagnostic_text());
    co_return;
  }
  auto usable = co_await host.usb.list_usb_devices();
  if (!usable) {
    report_step(report, timer, false, label, usable.error().diagnostic_text());
    co_return;
  }
  // Stored before the file is written, so a write error gives a FAIL line but the phones can still
  // be probed.
  found.usable = std::move(*usable);
  auto written = write_probe_file(folder, "devices.txt", devices_text(*records, found.usable));
  report_step(
      report, timer, written.has_value(), label,
      written ? fmt::format("{} raw entries, {} usable", records->size(), found.usable.size()) : written.error());
}

void records_step(const wifi::WifiContext& context, const std::filesystem::path& folder, ProbeReport& report,
                  core::Clock& clock, HostFindings& found) {
  StepTimer timer(clock);
  std::vector<wifi::WifiRecordEntry> entries = wifi::read_wifi_records(context);
  std::string text = fmt::format("folder: {}\nkeys: {}\n", context.folder.string(),
                                 context.key_store ? context.key_store->location() : std::string("none"));
  for (wifi::WifiRecordEntry& entry : entries) {
    // The line of text has to be built before the record is moved into the findings, since it
    // reads the record's fields.
    if (auto* usable = std::get_if<wifi::WifiPairing>(&entry)) {
      text += fmt::format("{} created {} name {}: usable (phone key recorded)\n", usable->udid, usable->created,
                          usable->device_name.value_or(""));
      found.records.push_back(std::move(*usable));
    } else {
      const auto& unusable = std::get<wifi::UnusableWifiRecord>(entry);
      text += fmt::format("{} created {} name {}: needs setup again ({})\n", unusable.udid, unusable.created,
                          unusable.device_name.value_or(""), unusable.reason);
    }
  }
  auto written = write_probe_file(folder, "wifi-records.txt", text);
  // The count covers the records that need setup again as well as the usable ones.
  report_step(report, timer, written.has_value(), "Wi-Fi records held by this computer",
              written ? fmt::format("{} record(s)", entries.size()) : written.error());
}

// Needs records_step to have run first: adverts are compared with the records it collected, and
// with none of them every advert counts as another's.
asio::awaitable<void> browse_step(const wifi::Bonjour& bonjour, const std::filesystem::path& folder,
                                  ProbeReport& report, core::Clock& clock, HostFindings& found) {
  const std::string label = "Bonjour browse _remotepairing._tcp (4 s, contacts nothing)";
  StepTimer timer(clock);
  // The deadline is taken from the Bonjour calls' own clock, while the step's duration is measured
  // on the probe's clock.
  const auto deadline = bonjour.calls->now() + browse_length;
  dnssd::StopTest stop = never_stop_early;
  auto adverts = co_await wifi::run_discovery_blocking(bonjour, deadline, std::move(stop));
  if (!adverts) {
    report_step(report, timer, false, label, adverts.error().diagnostic_text());
    co_return;
  }
  std::string text;
  std::vector<std::string> matched;
  std::size_t others = 0;
  for (const dnssd::Advert& advert : *adverts) {
    std::vector<std::string> matches = records_matching_advert(found.records, advert);
    // Adverts that match no record are counted but their contents are left out of the file.
    if (matches.empty()) {
      ++others;
      continue;
    }
    text += advert_text(advert, matches);
    // A phone seen in two matching adverts is entered twice, so the number reported below counts
    // matches rather than distinct phones.
    matched.insert(matched.end(), matches.begin(), matches.end());
  }
  text += fmt::format("{} other advert(s) on this network, not recorded (not ours)\n", others);
  auto written = write_probe_file(folder, "wifi-adverts.txt", text);
  // Matches are passed on when the file was written; after a write error the route choice sees no
  // matching phone.
  if (written) found.matched = std::move(matched);
  report_step(report, timer, written.has_value(), label,
              written ? fmt::format("{} advert(s), {} matching our records", adverts->size(), found.matched.size())
                      : written.error());
}

}  // namespace

const std::string_view no_device_advice =
    "No iPhone or iPad found.\n"
    "\n"
    "  1. Connect the device to this computer with a USB data cable.\n"
    "  2. Unlock it and stay on the Home Screen.\n"
    "  3. If it asks \"Trust This Computer?\", tap Trust and enter the passcode.\n"
    "  4. Run the probe again.\n"
    "\n"
    "(For Wi-Fi: with the cable in, run `plinkora wifi setup` once; then unplug and run the probe\n"
    "with --network.)";

ProbeHost probe_host_from_environment(base::BlockingExecutor blocking) {
  ProbeHost host{
      .usb = usb::UsbConnector::from_environment(),
      .wifi = std::nullopt,
      .bonjour = std::nullopt,
      .wifi_link = nullptr};
  // Without a data folder the three Wi-Fi members stay empty, and run_probe then skips the records
  // and the browse. The link is built last because it needs both the context and the Bonjour
  // client.
  if (const std::optional<core::StoreRoot> root = core::open_store_root()) {
    host.wifi = wifi::WifiContext::make(root->path / "wifi");
    host.bonjour = wifi::Bonjour{.calls = dnssd::system_dnssd_calls(), .pool = std::move(blocking)};
    host.wifi_link = tunnel_probe_link(tunnel_connect_call(*host.wifi, *host.bonjour, wifi::WifiConnectEnv{}));
  }
  return host;
}

std::vector<core::ListedDevice> usb_filter(const std::vector<core::ListedDevice>& usable,
                                           const std::optional<std::string>& device) {
  std::vector<core::ListedDevice> out;
  for (const core::ListedDevice& entry : usable)
    if (!device || entry.udid == *device) out.push_back(entry);
  return out;
}

std::vector<std::string> records_matching_advert(std::span<const wifi::WifiPairing> records,
                                                 const dnssd::Advert& advert) {
  std::vector<std::string> out;
  for (const wifi::WifiPairing& record : records) {
    // A record whose key cannot be made is passed over, and the remaining records are still tried.
    const auto key = tethrix::tag_key(record.alt_irk.bytes());
    if (key && wifi::advert_matches_record(advert, *key)) out.push_back(record.udid);
  }
  return out;
}

bool never_stop_early(const std::vector<dnssd::Advert>&) { return false; }

std::string devices_text(const std::vector<tethrix::UsbmuxdDevice>& records,
                         const std::vector<core::ListedDevice>& usable) {
  std::string out;
  for (const tethrix::UsbmuxdDevice& record : records) out += usbmuxd_record_debug(record) + "\n";
  out += "\nas seen by Plinkora:\n";
  for (const core::ListedDevice& entry : usable)
    out += fmt::format("{} {}\n", entry.udid, core::to_string(entry.transport));
  return out;
}

std::string advert_text(const dnssd::Advert& advert, const std::vector<std::string>& matches) {
  std::string txt = "{";
  // The opening bracket is one character, so a size above 1 means an entry is already there and a
  // separator is due. Two addresses a and b give "[a, b]", none gives "[]". The same test serves
  // the three lists.
  for (const auto& [key, value] : advert.txt)
    txt += (txt.size() > 1 ? ", " : "") + debug_quoted(key) + ": " + debug_quoted(value);
  txt += "}";
  std::string addresses = "[";
  for (const dnssd::Endpoint& endpoint : advert.addresses)
    addresses += (addresses.size() > 1 ? ", " : "") + endpoint_text(endpoint);
  addresses += "]";
  std::string udids = "[";
  for (const std::string& udid : matches) udids += (udids.size() > 1 ? ", " : "") + debug_quoted(udid);
  udids += "]";
  return fmt::format("instance {} host {} port {}\n  txt {}\n  addresses {}\n  matches record: {}\n", advert.name,
                     advert.host, advert.port, txt, addresses, udids);
}

// The arguments, folder and host are taken by value and so live in the coroutine's frame across
// every suspension. The report is a reference, and the caller must keep it alive until the
// coroutine ends.
asio::awaitable<void> run_probe(ProbeArgs args, std::filesystem::path folder, ProbeReport& report, ProbeHost host) {
  core::Clock& clock = host.usb.clock();
  HostFindings found;
  co_await list_step(host, folder, report, found);
  if (host.wifi) {
    records_step(*host.wifi, folder, report, clock, found);
    if (host.bonjour) co_await browse_step(*host.bonjour, folder, report, clock, found);
  }

  core::Transport wanted = core::Transport::usb;
  if (args.network) {
    std::optional<std::string> chosen;
    // The first match in browse order wins. With a device named, matches for other phones are
    // passed over, so a named phone that did not answer leaves nothing chosen.
    for (const std::string& udid : found.matched)
      if (!args.device || udid == *args.device) {
        chosen = udid;
        break;
      }
    if (host.wifi && chosen) {
      report_probe_line(report, fmt::format("device: {} over Wi-Fi (RemotePairing tunnel)", *chosen));
      // A host given without a link of its own reaches the phone through
      // the real tunnel, on the probe's clock.
      if (!host.wifi_link && host.bonjour) {
        wifi::WifiConnectEnv env;
        env.clock = &clock;
        host.wifi_link = tunnel_probe_link(tunnel_connect_call(*host.wifi, *host.bonjour, std::move(env)));
      }
      // Once a phone is chosen for the tunnel the run ends here, however its probe went; the
      // usbmuxd entries are not tried after it.
      if (host.wifi_link) co_await probe_device(*chosen, *host.wifi_link, clock, folder, report);
      co_return;
    }
    report_probe_line(report, "no RemotePairing device on the network; trying the usbmuxd Wi-Fi entry");
    wanted = core::Transport::network;
  }

  const std::vector<core::ListedDevice> candidates = usb_filter(found.usable, args.device);
  const core::ListedDevice* entry = nullptr;
  for (const core::ListedDevice& candidate : candidates)
    if (candidate.transport == wanted) {
      entry = &candidate;
      break;
    }
  // The wanted transport is a preference. If USB is wanted and the list holds just a network
  // entry, that entry is used, and the line below names its real transport.
  if (!entry && !candidates.empty()) entry = &candidates.front();
  if (!entry) {
    report_probe_line(report, "");
    // The advice goes in as a single report entry with line breaks inside it.
    report_probe_line(report, std::string(no_device_advice));
    co_return;
  }
  report_probe_line(report, fmt::format("device: {} over {}", entry->udid, core::to_string(entry->transport)));
  if (entry->transport == core::Transport::network)
    report_probe_line(report, "(Wi-Fi sync route: this run doubles as experiment E7c)");
  // The entry points into the candidates vector, which stays in this frame until the awaited probe
  // is done.
  co_await probe_usb_device(host.usb, *entry, folder, report);
}

}  // namespace device::probe
