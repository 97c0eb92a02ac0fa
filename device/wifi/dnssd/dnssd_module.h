#pragma once
// The calls of the DNS-SD module (plinkora_dnssd.so), the only code that
// links avahi: the program opens it the first time it browses or resolves
// (base/module.h).

#include <memory>

#include "device/wifi/dnssd/calls.h"

namespace device::wifi::dnssd {

inline constexpr const char* dnssd_module_file = "plinkora_dnssd.so";
inline constexpr const char* dnssd_module_entry = "plinkora_dnssd_module";

struct DnssdModule {
  std::shared_ptr<DnssdCalls> (*make)();
};

}  // namespace device::wifi::dnssd
