#pragma once
// The standalone simulator (sim-usbmuxd) as a child process for black-box
// clients, and running those clients.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

// Started with `args`; waits for the line saying it listens. stop() ends it
// with SIGTERM and returns what it printed after that line.
class SimProgram {
public:
  explicit SimProgram(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    args.insert(args.begin(), SIM_USBMUXD_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
      close(fds[0]);
      throw std::runtime_error("cannot start the simulator");
    }
    out_ = fdopen(fds[0], "r");
    char line[512] = {};
    if (!std::fgets(line, sizeof line, out_)) throw std::runtime_error("the simulator did not start");
    ready_line_ = line;
  }
  ~SimProgram() { stop(); }
  SimProgram(const SimProgram&) = delete;
  SimProgram& operator=(const SimProgram&) = delete;

  const std::string& ready_line() const { return ready_line_; }

  std::string stop() {
    std::string rest;
    if (pid_ < 0) return rest;
    kill(pid_, SIGTERM);
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out_)) rest.append(buffer, n);
    int status = 0;
    waitpid(pid_, &status, 0);
    std::fclose(out_);
    out_ = nullptr;
    pid_ = -1;
    return rest;
  }

private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::string ready_line_;
};

}  // namespace test_support
