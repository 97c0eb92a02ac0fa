// The simulated lockdown service checked by an independent client: Debian's
// ideviceinfo (read-only) reads the simulated phone's values through the
// standalone simulator's usbmuxd, its pairing record, lockdown and a TLS
// session. Skipped where the tool is not installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/device-protocol/sim_process.h"
#include "tests/support/temp_folder.h"

namespace {

using testing::HasSubstr;

TEST(IndependentLockdownClient, IdeviceinfoReadsThePhoneThroughTls) {
  const auto ideviceinfo = test_support::find_program("ideviceinfo");
  if (ideviceinfo.empty()) GTEST_SKIP() << "ideviceinfo is not installed (libimobiledevice-utils)";
  const std::string udid = "00008030-001A2B3C4D5E6F70";
  const struct {
    const char* name;
    std::vector<std::string> flags;
    const char* version;
  } cases[] = {
      {"TLS 1.3", {}, "TLSv1.3"},
      {"TLS 1.2", {"--tls12"}, "TLSv1.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder folder;
    const auto socket = folder / "usbmuxd";
    // The tools' usbmuxd client reads only XML replies, the simulator's
    // default.
    std::vector<std::string> args = {"--socket", socket.string(), "--device", udid, "--lockdown"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    test_support::SimProgram sim(args);
    ASSERT_EQ(sim.ready_line(), "listening unix " + socket.string() + "\n");
    const std::string tool = "USBMUXD_SOCKET_ADDRESS='UNIX:" + socket.string() + "' '" + ideviceinfo.string() + "'";

    const std::string all = test_support::run_command(tool + " 2>&1");
    EXPECT_THAT(all, HasSubstr("DeviceName: Simulated iPhone\n"));
    EXPECT_THAT(all, HasSubstr("ProductType: iPhone14,2\n"));
    EXPECT_THAT(all, HasSubstr("UniqueDeviceID: " + udid + "\n"));
    EXPECT_EQ(test_support::run_command(tool + " -k ProductVersion 2>&1"), "17.4\n");
    EXPECT_EQ(test_support::run_command(tool + " -q com.apple.disk_usage -k TotalDiskCapacity 2>&1"), "128000000000\n");

    // The values were read inside the TLS session that StartSession opened.
    const std::string log = sim.stop();
    EXPECT_THAT(log, HasSubstr(std::string("request StartSession\ntls ") + c.version + "\nrequest GetValue\n"));
    EXPECT_THAT(log, testing::Not(HasSubstr("tls failed")));
  }
}

}  // namespace
