/*
 * Names the Mac's system version by asking sw_vers.
 */
#include "device/probe/host_system.h"

namespace device::probe {

std::string host_system_text() {
  return "macOS " + program_output("/usr/bin/sw_vers", {"-productVersion"}).value_or("unknown");
}

}  // namespace device::probe
