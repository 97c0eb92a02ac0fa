// The simulated usbmuxd checked by an independent client: Debian's
// libimobiledevice tools, run as black boxes against the standalone
// simulator. Skipped where the tools are not installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_folder.h"

extern char** environ;

namespace {

std::filesystem::path find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t end = std::min(rest.find(':', start), rest.size());
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(start, end - start)) / name;
    if (!candidate.parent_path().empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// The standalone simulator as a child process; stopped with SIGTERM.
class SimProcess {
public:
  explicit SimProcess(std::vector<std::string> args) {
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
    // Blocks until the simulator says it listens (or exits).
    out_ = fdopen(fds[0], "r");
    char line[512] = {};
    if (!std::fgets(line, sizeof line, out_)) throw std::runtime_error("the simulator did not start");
    ready_line_ = line;
  }
  ~SimProcess() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    if (out_) std::fclose(out_);
  }
  const std::string& ready_line() const { return ready_line_; }

private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::string ready_line_;
};

// Runs a shell command and returns its standard output.
std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(IndependentClient, IdeviceIdListsTheSimulatedPhone) {
  const auto idevice_id = find_program("idevice_id");
  if (idevice_id.empty()) GTEST_SKIP() << "idevice_id is not installed (libimobiledevice-utils)";
  const std::string udid = "00008030-001A2B3C4D5E6F70";
  const struct {
    const char* name;
    bool tcp;
  } cases[] = {
      // The tools' client reads only XML replies, so the binary form of the
      // answers is left to the library's own tests.
      {"unix socket", false},
      {"loopback TCP", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder folder;
    const auto socket = folder / "usbmuxd";
    std::vector<std::string> args = {"--device", udid};
    if (c.tcp) {
      args.push_back("--tcp");
    } else {
      args.insert(args.end(), {"--socket", socket.string()});
    }
    SimProcess sim(args);
    std::string address;
    if (c.tcp) {
      const std::string prefix = "listening tcp 127.0.0.1 ";
      ASSERT_THAT(sim.ready_line(), testing::StartsWith(prefix));
      address = "127.0.0.1:" + sim.ready_line().substr(prefix.size(), sim.ready_line().size() - prefix.size() - 1);
    } else {
      ASSERT_EQ(sim.ready_line(), "listening unix " + socket.string() + "\n");
      address = "UNIX:" + socket.string();
    }
    const std::string output =
        run_command("USBMUXD_SOCKET_ADDRESS='" + address + "' '" + idevice_id.string() + "' -l 2>&1");
    EXPECT_EQ(output, udid + "\n");
  }
}

}  // namespace
