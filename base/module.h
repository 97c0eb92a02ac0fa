#pragma once
// The program's own optional modules: shared objects that carry the code
// needing a large system library (pictures, the key store, DNS-SD), opened
// on first use so that a command which never needs them never maps them.
//
// A module exports one C function, `entry`, returning its table of calls.
// When the module is linked into the process (the tests, the Mac build)
// that function is used as it is; otherwise the module is opened beside the
// program (the build tree) or from ../lib/plinkora beside its folder (an
// install).

#include <expected>
#include <string>

namespace base {

// The value `entry` returns, or a text for people saying why the module
// could not be opened ("plinkora_picture.so could not be loaded: ...").
// Never closed; each call opens again when it must, so callers keep the
// outcome.
std::expected<const void*, std::string> load_module(const char* file, const char* entry);

// The same, as the module's own table of calls.
template <class Calls>
std::expected<const Calls*, std::string> load_module_as(const char* file, const char* entry) {
  const auto loaded = load_module(file, entry);
  if (!loaded) return std::unexpected(loaded.error());
  return static_cast<const Calls*>(*loaded);
}

}  // namespace base
