#pragma once
// The program's exit codes. The help text publishes the same table; every
// command keeps to it.

#include <cstdint>

namespace app {

enum class ExitCode : std::uint8_t {
  // The phone shows the new layout, or there was nothing to change; also
  // --help and --version.
  done = 0,
  // Something else went wrong, or the person answered no.
  failure = 1,
  // Wrong usage (bad arguments, an unreadable file, no such backup), or a
  // write that needs a yes where nobody can be asked.
  usage = 2,
  // The changes break Home Screen rules or cannot be made; nothing written.
  invalid_plan = 3,
  // The phone changed since the plan was made.
  stale_plan = 4,
  // No phone found, not trusted, locked, or not answering.
  no_device = 5,
  // The phone ignored the write (as a locked phone does).
  ignored_write = 6,
  // The write landed wrongly; the old layout was put back and checked.
  rolled_back = 7,
  // The write landed wrongly, and putting the old layout back was not confirmed.
  rollback_failed = 8,
  // The result of a write is unknown; `plinkora resolve` settles it.
  unknown = 9,
  // Reachable only over Wi-Fi with changes over Wi-Fi off; nothing was sent.
  wifi_changes_off = 10,
};

constexpr std::uint8_t exit_status(ExitCode code) { return static_cast<std::uint8_t>(code); }

}  // namespace app
