#include "app/output.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "base/json_write.h"

namespace app {
namespace {

void write_locked(std::FILE* stream, std::string_view text) {
  ::flockfile(stream);
  // Failures are dropped on purpose; see the header.
  (void)std::fwrite(text.data(), 1, text.size(), stream);
  (void)std::fflush(stream);
  ::funlockfile(stream);
}

}  // namespace

void write_stdout(std::string_view text) { write_locked(stdout, text); }

void write_stderr(std::string_view text) { write_locked(stderr, text); }

void print_json_pretty(const nlohmann::json& value) { write_stdout(base::pretty_json(value) + "\n"); }

void print_json_pretty(const nlohmann::ordered_json& value) { write_stdout(base::pretty_json(value) + "\n"); }

}  // namespace app
