// The bytes our HTTP/2 client wrote in one handshake, decoded by python3-h2
// (Debian's system python3) as an outside reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <boost/asio/io_context.hpp>

#include "device-protocol/xpc/remote_xpc.h"
#include "tests/support/drive.h"
#include "tests/device-protocol/sim_process.h"
#include "tests/device-protocol/tunnel_fixture.h"
#include "tests/sim/rsd_sim.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_folder.h"

namespace tethrix {
namespace {

using test_support::HasValue;

// The system interpreter, where Debian installs python3-h2; another python3
// earlier on PATH may lack it.
constexpr const char* system_python = "/usr/bin/python3";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST(Http2OutsideDecode, H2ReadsTheHandshakeBytesWithoutComplaint) {
  if (test_support::run_command(std::string(system_python) + " -c 'import h2; print(1)' 2>/dev/null") != "1\n") {
    GTEST_SKIP() << "python3-h2 is not installed for " << system_python << " (scripts/setup installs it)";
  }
  boost::asio::io_context io;
  const XpcUuid host_uuid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  phone_sim::RsdSim sim(io.get_executor(), {.empty_messages = 1, .frame_size = 100}, host_uuid);
  const std::uint16_t port = sim.listen();
  test_support::RecordingLoopbackStack stack(io.get_executor());
  auto result = test_support::run_until_done(io, rsd_handshake(stack, port, host_uuid));
  ASSERT_THAT(result, HasValue());

  test_support::TempFolder folder;
  {
    std::ofstream out(folder / "client.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(stack.written->data()), static_cast<std::streamsize>(stack.written->size()));
  }
  const std::string output =
      test_support::run_command(std::string(system_python) + " " +
                                test_support::fixture("device-protocol/h2_decode.py").string() + " " +
                                (folder / "client.bin").string() + " 2>&1");
  const std::vector<std::string> lines = lines_of(output);
  EXPECT_THAT(output, testing::Not(testing::HasSubstr("error:")));

  // The opening, in order, as h2's own frame parser reads it.
  const std::vector<std::string> opening = {
      "frame SettingsFrame stream=0 flags= length=12 3=100,4=1048576",
      "frame WindowUpdateFrame stream=0 flags= length=4 +983041",
      "frame HeadersFrame stream=1 flags=END_HEADERS length=0",
      "frame DataFrame stream=1 flags= length=44",
      "frame HeadersFrame stream=3 flags=END_HEADERS length=0",
      "frame DataFrame stream=3 flags= length=24",
      "frame DataFrame stream=1 flags= length=24",
  };
  ASSERT_GT(lines.size(), opening.size() + 1);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + opening.size()), opening);
  EXPECT_THAT(lines[opening.size()], testing::StartsWith("frame DataFrame stream=1 flags= length="));
  // Then only acknowledgements of the peer's SETTINGS and window updates.
  std::size_t updates = 0;
  std::size_t acks = 0;
  for (std::size_t i = opening.size() + 1; i < lines.size(); ++i) {
    if (!lines[i].starts_with("frame ")) continue;
    if (lines[i].starts_with("frame WindowUpdateFrame")) ++updates;
    else if (lines[i] == "frame SettingsFrame stream=0 flags=ACK length=0 ") ++acks;
    else ADD_FAILURE() << "unexpected frame: " << lines[i];
  }
  EXPECT_EQ(acks, 1u);
  EXPECT_GT(updates, 0u);
  EXPECT_EQ(updates % 2, 0u) << "every DATA frame is answered on the connection and on its stream";
  // h2's connection accepted it all: two streams opened, their data taken.
  EXPECT_THAT(lines, testing::Contains("event RequestReceived stream=1"));
  EXPECT_THAT(lines, testing::Contains("event RequestReceived stream=3"));
  EXPECT_THAT(lines, testing::Contains("event RemoteSettingsChanged stream=0"));
  EXPECT_THAT(lines, testing::Contains("event SettingsAcknowledged stream=0"));
}

}  // namespace
}  // namespace tethrix
