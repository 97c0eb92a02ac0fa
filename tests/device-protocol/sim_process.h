#pragma once
// The standalone simulator (sim-usbmuxd) as a child process for black-box
// clients, and running those clients.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/child_program.h"

namespace test_support {

// The program's path when it is on PATH, else empty.
inline std::filesystem::path find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string rest = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t end = std::min(rest.find(':', start), rest.size());
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(start, end - start)) / name;
    if (!candidate.parent_path().empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Runs a shell command and returns its standard output.
inline std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// sim-usbmuxd started with `args`, ready once it says where it listens.
class SimProgram {
public:
  explicit SimProgram(std::vector<std::string> args) : program_(with_program(std::move(args)), "the simulator") {}

  const std::string& ready_line() const { return program_.first_line(); }
  std::string stop() { return program_.stop(); }

private:
  static std::vector<std::string> with_program(std::vector<std::string> args) {
    args.insert(args.begin(), SIM_USBMUXD_PROGRAM);
    return args;
  }

  ChildProgram program_;
};

}  // namespace test_support
