#pragma once
// The standalone simulated phone (sim-phone) as a child process, with the
// environment that points plinkora at it: HOME in a folder of the test's
// own (the XDG base folders unset, so the data folder follows it) and
// USBMUXD_SOCKET_ADDRESS at the simulator's socket.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_program.h"

namespace cli_test {

class SimPhone {
public:
  // Waits for its "listening" line; throws when it does not come.
  SimPhone(const std::filesystem::path& folder, std::vector<std::string> args)
      : program_(with_program(socket_of(folder), std::move(args)), "sim-phone") {
    set_env("HOME", (folder / "home").string());
    set_env("USBMUXD_SOCKET_ADDRESS", socket_of(folder));
    // The data folder follows HOME, here and in the runs it starts.
    set_env("XDG_DATA_HOME", std::nullopt);
    set_env("XDG_CACHE_HOME", std::nullopt);
  }
  ~SimPhone() {
    stop();
    for (auto& [name, value] : saved_)
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
  }
  SimPhone(const SimPhone&) = delete;
  SimPhone& operator=(const SimPhone&) = delete;

  // Ends it with SIGTERM; what it printed after its first line.
  std::string stop() { return program_.stop(); }

private:
  static std::string socket_of(const std::filesystem::path& folder) { return (folder / "usbmuxd").string(); }
  static std::vector<std::string> with_program(std::string socket, std::vector<std::string> args) {
    std::vector<std::string> argv{SIM_PHONE_PROGRAM, "--socket", std::move(socket)};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  void set_env(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

  test_support::ChildProgram program_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace cli_test
