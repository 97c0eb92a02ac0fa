#include "device-protocol/provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "tests/support/drive.h"
#include "tests/device-protocol/pairing_fixture.h"
#include "tests/sim/usbmuxd_sim.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_folder.h"

namespace tethrix {
namespace {

namespace asio = boost::asio;
using test_support::FailsWith;
using test_support::HasValue;

constexpr const char* phone_udid = "00008030-001A2B3C4D5E6F70";
constexpr std::uint16_t lockdown_port = 62078;

// A phone port that greets each connection with the number of connections
// it has seen, so two connections can be told apart.
struct GreetingPort {
  std::shared_ptr<int> seen = std::make_shared<int>(0);
  asio::awaitable<void> operator()(phone_sim::SimSocket socket) const {
    const std::string greeting = "connection " + std::to_string(++*seen);
    (void)co_await asio::async_write(socket, asio::buffer(greeting), asio::as_tuple(asio::use_awaitable));
    std::array<char, 1> byte{};
    // Holds the connection open until the client closes it.
    (void)co_await socket.async_read_some(asio::buffer(byte), asio::as_tuple(asio::use_awaitable));
  }
};

asio::awaitable<Result<std::string>> read_text(DeviceConnection& connection, std::size_t size) {
  std::string text(size, '\0');
  std::span<std::uint8_t> buffer(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
  CO_TRY_VOID(co_await read_exact(*connection.stream(), buffer));
  co_return text;
}

class Provider : public testing::Test {
protected:
  void SetUp() override {
    sim.listen_unix(folder / "usbmuxd");
    sim.add_device({.device_id = 5, .udid = phone_udid});
    sim.set_pair_record(phone_udid, test_support::pairing_record_bytes());
    sim.set_port_handler(5, lockdown_port, GreetingPort{});
  }
  template <class T>
  T run(asio::awaitable<T> operation) {
    return test_support::run_until_done(io, std::move(operation));
  }
  std::unique_ptr<DeviceProvider> provider(std::uint32_t device_id = 5) {
    const UsbmuxdDevice device{UsbmuxdUsb{}, phone_udid, device_id};
    return std::make_unique<UsbmuxdProvider>(
        to_provider(device, UsbmuxdUnixSocket{(folder / "usbmuxd").string()}, "plinkora"));
  }

  test_support::TempFolder folder;
  asio::io_context io;
  phone_sim::UsbmuxdSim sim{io.get_executor()};
};

TEST_F(Provider, ToProviderTakesTheDevice) {
  const UsbmuxdProvider p =
      to_provider(UsbmuxdDevice{UsbmuxdUsb{}, "abc", 12}, UsbmuxdUnixSocket{"/tmp/mux"}, "plinkora");
  EXPECT_EQ(p.tag(), 12u);
  EXPECT_EQ(p.device_id(), 12u);
  EXPECT_EQ(p.udid(), "abc");
  EXPECT_EQ(p.label(), "plinkora");
  EXPECT_EQ(
      p.diagnostic(),
      "UsbmuxdProvider { addr: UnixSocket(/tmp/mux), tag: 12, udid: \"abc\", device_id: 12, label: \"plinkora\" }");
}

TEST_F(Provider, ConnectSendsConnectTaggedWithTheDeviceId) {
  auto p = provider();
  auto connection = run(p->connect(lockdown_port));
  ASSERT_THAT(connection, HasValue());
  EXPECT_EQ(connection->label(), "plinkora");
  const auto& request = sim.requests().back();
  EXPECT_EQ(request.tag, 5u);
  EXPECT_EQ(request.message->find("DeviceID")->as_i64(), 5);
  EXPECT_EQ(request.message->find("PortNumber")->as_i64(), 32498);
  EXPECT_THAT(run(read_text(*connection, 12)), HasValue(testing::Eq("connection 1")));
}

TEST_F(Provider, TwoConnectsAreIndependent) {
  auto p = provider();
  auto first = run(p->connect(lockdown_port));
  auto second = run(p->connect(lockdown_port));
  ASSERT_THAT(first, HasValue());
  ASSERT_THAT(second, HasValue());
  EXPECT_EQ(sim.accepted_sockets(), 2u);
  EXPECT_EQ(sim.live_sockets(), 2u);
  EXPECT_THAT(run(read_text(*second, 12)), HasValue(testing::Eq("connection 2")));
  EXPECT_THAT(run(read_text(*first, 12)), HasValue(testing::Eq("connection 1")));
  first = std::unexpected(DeviceLibraryError(DeviceLibraryErrorKind::NotFound));
  test_support::run_until(io, [&] { return sim.live_sockets() == 1; });
  second = std::unexpected(DeviceLibraryError(DeviceLibraryErrorKind::NotFound));
  test_support::run_until(io, [&] { return sim.live_sockets() == 0; });
}

TEST_F(Provider, OperationsOutliveTheProvider) {
  auto p = provider();
  auto pending_connect = p->connect(lockdown_port);
  auto pending_record = p->get_pairing_file();
  p.reset();
  EXPECT_THAT(run(std::move(pending_connect)), HasValue());
  auto file = run(std::move(pending_record));
  ASSERT_THAT(file, HasValue());
  EXPECT_EQ(file->udid, phone_udid);
}

TEST_F(Provider, DroppedPendingConnectLeavesNoSocket) {
  sim.set_fault("Connect", phone_sim::Fault::delay);
  auto p = provider();
  {
    // Started, then dropped while the daemon has not answered: destroying
    // the coroutine frame closes its socket.
    asio::cancellation_signal cancel;
    bool done = false;
    asio::co_spawn(io, p->connect(lockdown_port),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, auto) { done = true; }));
    test_support::run_until(io, [&] { return sim.requests().size() == 1; });
    cancel.emit(asio::cancellation_type::terminal);
    test_support::run_until(io, [&] { return done; });
  }
  test_support::run_until(io, [&] { return sim.live_sockets() == 0; });
  EXPECT_EQ(sim.accepted_sockets(), 1u);
}

TEST_F(Provider, Failures) {
  EXPECT_THAT(run(provider(77)->connect(lockdown_port)), FailsWith(testing::Eq("bad device")));
  EXPECT_THAT(run(provider()->connect(1)), FailsWith(testing::Eq("device refused connection")));
  sim.set_reply("ReadPairRecord",
                plist::Dictionary{{"MessageType", plist::Value("Result")}, {"Number", plist::Value(2)}});
  EXPECT_THAT(
      run(provider()->get_pairing_file()),
      FailsWith(testing::Eq("unexpected response from device: missing PairRecordData in pair record response")));
  const UsbmuxdProvider nowhere(UsbmuxdUnixSocket{(folder / "absent").string()}, 5, phone_udid, 5, "plinkora");
  auto unreachable = run(nowhere.connect(lockdown_port));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind(), DeviceLibraryErrorKind::Socket);
  test_support::run_until(io, [&] { return sim.live_sockets() == 0; });
}

}  // namespace
}  // namespace tethrix
