// The simulated usbmuxd checked by an independent client: Debian's
// libimobiledevice tools, run as black boxes against the standalone
// simulator. Skipped where the tools are not installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/device-protocol/sim_process.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::find_program;
using test_support::run_command;
using test_support::SimProgram;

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
    SimProgram sim(args);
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
