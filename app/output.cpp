#include "app/output.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "base/json_write.h"
#include "base/platform.h"
#include "base/text.h"

namespace app {
namespace {

std::mutex& error_mutex() {
  static std::mutex m;
  return m;
}

std::optional<std::error_code>& first_stdout_error() {
  static std::optional<std::error_code> error;
  return error;
}

// Straight to the descriptor: nothing is buffered, so a failure belongs to
// this write and is seen at once.
base::SysResult<void> write_locked(std::FILE* stream, std::string_view text) {
  ::flockfile(stream);
  auto written = base::write_all(::fileno(stream), base::as_bytes(text));
  ::funlockfile(stream);
  return written;
}

}  // namespace

void write_stdout(std::string_view text) {
  auto written = write_locked(stdout, text);
  if (written || written.error() == std::errc::broken_pipe) return;
  std::lock_guard lock(error_mutex());
  if (!first_stdout_error()) first_stdout_error() = written.error();
}

// Standard error is where failures are told; one that cannot be written has
// nowhere else to go.
void write_stderr(std::string_view text) { (void)write_locked(stderr, text); }

std::optional<std::error_code> standard_output_error() {
  std::lock_guard lock(error_mutex());
  return first_stdout_error();
}

std::string output_json_text(const nlohmann::json& value) {
  return base::write_json(value, base::JsonStyle::pretty, base::InvalidText::replaced) + "\n";
}

std::string output_json_text(const nlohmann::ordered_json& value) {
  return base::write_json(value, base::JsonStyle::pretty, base::InvalidText::replaced) + "\n";
}

void print_json_pretty(const nlohmann::json& value) { write_stdout(output_json_text(value)); }

void print_json_pretty(const nlohmann::ordered_json& value) { write_stdout(output_json_text(value)); }

}  // namespace app
