#pragma once
// Writing to the standard streams. Each call is one write made while the
// stream's lock is held, so a JSON document never interleaves with another
// line. SIGPIPE is ignored for the whole run, so a reader that went away
// comes back as EPIPE, which is dropped: nobody is left to read. Any other
// failure on standard output (a full disk, an I/O error) is kept, so that
// the program can say at its end that the output was lost.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace app {

void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// The first failure of a write to standard output other than EPIPE.
std::optional<std::error_code> standard_output_error();

// The value as pretty JSON (two-space indent) and "\n". Members print in the
// value's own order: by name for nlohmann::json, as inserted for
// nlohmann::ordered_json. Text that is not valid UTF-8 (a path, a udid or a
// backup id as typed) is written lossily, each ill-formed part as U+FFFD, so
// the output is always valid JSON.
std::string output_json_text(const nlohmann::json& value);
std::string output_json_text(const nlohmann::ordered_json& value);

// output_json_text on standard output.
void print_json_pretty(const nlohmann::json& value);
void print_json_pretty(const nlohmann::ordered_json& value);

}  // namespace app
