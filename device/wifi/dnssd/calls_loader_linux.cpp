// avahi's DNS-SD client as the program sees it: the DNS-SD module is opened
// the first time the calls are wanted, so that a command that never looks
// for a phone on the network never loads avahi and its D-Bus client.
#include <expected>

#include "base/module.h"
#include "device/wifi/dnssd/dnssd_module.h"

namespace device::wifi::dnssd {

const std::string_view bonjour_daemon_name = "avahi-daemon";

std::string_view discovery_setup_note() {
  return "Finding it over Wi-Fi needs the avahi-daemon service running on this computer (Debian's "
         "avahi-daemon package).";
}

std::shared_ptr<DnssdCalls> system_dnssd_calls() {
  static const auto module = base::load_module_as<DnssdModule>(dnssd_module_file, dnssd_module_entry);
  if (!module) return missing_dnssd_calls(module.error());
  return (*module)->make();
}

}  // namespace device::wifi::dnssd
