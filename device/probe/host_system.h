#pragma once
// What the probe's summary says about the computer it ran on, and the small
// programs it asks. Programs are run by absolute path with fixed arguments,
// never through a shell.

#include <optional>
#include <string>
#include <vector>

namespace device::probe {

// The program's standard output, white space trimmed at both ends; none
// when it cannot be run, fails, or prints something that is not UTF-8.
std::optional<std::string> program_output(const std::string& program, const std::vector<std::string>& args);

// The current UTC time from `date -u +%Y-%m-%dT%H:%M:%SZ`, or "unknown".
std::string probe_start_time();

// The system and its version, "macOS 14.5" on the Mac; on Linux the
// distribution's name from os-release. "unknown" in place of a version
// that cannot be learnt.
std::string host_system_text();

}  // namespace device::probe
