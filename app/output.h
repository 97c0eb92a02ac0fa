#pragma once
// Writing to the standard streams. Each call is one write made while the
// stream's lock is held, so a JSON document never interleaves with another
// line. A failed write (a reader that went away) is ignored: SIGPIPE is
// ignored for the whole run, so it comes back as an error and is dropped.

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace app {

void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// The value as pretty JSON (two-space indent) and "\n" on standard output.
// Members print in the value's own order: by name for nlohmann::json, as
// inserted for nlohmann::ordered_json.
void print_json_pretty(const nlohmann::json& value);
void print_json_pretty(const nlohmann::ordered_json& value);

}  // namespace app
