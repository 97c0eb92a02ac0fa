#pragma once
// run_probe: the host-side checks (what usbmuxd lists, the Wi-Fi records
// this Mac holds, which phones answer on the local network), the choice of
// one phone and one route, and the hand-over to the USB or Wi-Fi probe of
// that phone. It cannot fail as a whole: every finding is a report line,
// most leave a file in the folder.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/blocking.h"
#include "core/device_access.h"
#include "device/probe/report.h"
#include "device/probe/wifi_probe.h"
#include "device/usb/connector.h"
#include "device/wifi/context.h"
#include "device/wifi/discovery.h"
#include "device/wifi/record.h"

namespace device::probe {

struct ProbeArgs {
  std::filesystem::path out;
  std::string note;  // the command line's; the probe does not use it
  std::optional<std::string> device;
  bool network = false;  // the Wi-Fi tunnel instead of USB
};

// What the probe reaches the host and the phones through.
struct ProbeHost {
  usb::UsbConnector usb;
  // Without a data folder there are no Wi-Fi records and no browse.
  std::optional<wifi::WifiContext> wifi;
  std::optional<wifi::Bonjour> bonjour;
  // The way to a phone over the Wi-Fi tunnel; none: the real tunnel over
  // `wifi` and `bonjour`.
  std::shared_ptr<WifiProbeLink> wifi_link;
};

// usbmuxd from the environment, the Wi-Fi records under the data folder,
// the system's DNS-SD client on `blocking`, which must outlive the probe.
ProbeHost probe_host_from_environment(base::BlockingExecutor blocking);

// The nine-line advice for a run that found no phone.
extern const std::string_view no_device_advice;

boost::asio::awaitable<void> run_probe(ProbeArgs args, std::filesystem::path folder, ProbeReport& report,
                                       ProbeHost host);

// The entries of `device`, or all without one, in list order.
std::vector<core::ListedDevice> usb_filter(const std::vector<core::ListedDevice>& usable,
                                           const std::optional<std::string>& device);
// The udids of the records whose identity key makes the advert theirs.
std::vector<std::string> records_matching_advert(std::span<const wifi::WifiPairing> records,
                                                 const wifi::dnssd::Advert& advert);
// The browse's stop test: never, so that it runs to its deadline.
bool never_stop_early(const std::vector<wifi::dnssd::Advert>& adverts);

// The texts of the host files.
std::string devices_text(const std::vector<tethrix::UsbmuxdDevice>& records,
                         const std::vector<core::ListedDevice>& usable);
std::string advert_text(const wifi::dnssd::Advert& advert, const std::vector<std::string>& matches);

}  // namespace device::probe
