#pragma once
// The standalone simulated phone (sim-phone) as a child process, with the
// environment that points plinkora at it: HOME in a folder of the test's
// own and USBMUXD_SOCKET_ADDRESS at the simulator's socket.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace cli_test {

class SimPhone {
public:
  // Waits for its "listening" line; throws when it does not come.
  SimPhone(const std::filesystem::path& folder, std::vector<std::string> args) {
    const std::string socket = (folder / "usbmuxd").string();
    args.insert(args.begin(), {SIM_PHONE_PROGRAM, "--socket", socket});
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
      close(fds[0]);
      pid_ = -1;
      throw std::runtime_error("cannot start sim-phone");
    }
    out_ = fdopen(fds[0], "r");
    char line[512] = {};
    if (!std::fgets(line, sizeof line, out_)) {
      stop();
      throw std::runtime_error("sim-phone did not start");
    }
    set_env("HOME", (folder / "home").string());
    set_env("USBMUXD_SOCKET_ADDRESS", socket);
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
  std::string stop() {
    std::string rest;
    if (pid_ < 0) return rest;
    kill(pid_, SIGTERM);
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out_)) rest.append(buffer, n);
    int status = 0;
    waitpid(pid_, &status, 0);
    std::fclose(out_);
    out_ = nullptr;
    pid_ = -1;
    return rest;
  }

private:
  void set_env(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace cli_test
