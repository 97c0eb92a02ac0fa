/*
 * Runs the usbmuxd client against a simulated daemon in the same process, over a Unix socket and
 * over loopback TCP. Each request helper opens a connection, sends one request and passes on its
 * Result, while the fixture drives client and simulator on one io_context. A test sets up devices,
 * replies or faults, runs a request, then checks both the result and what the simulator recorded.
 * Tests that end with settle also require that the client has left no socket open.
 */
#include "device-protocol/usbmuxd/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/text.h"
#include "tests/support/drive.h"
#include "tests/device-protocol/pairing_fixture.h"
#include "tests/sim/usbmuxd_sim.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_folder.h"

namespace tethrix {
namespace {

namespace asio = boost::asio;
using phone_sim::Fault;
using test_support::FailsWith;
using test_support::HasValue;
using K = DeviceLibraryErrorKind;
using V = plist::Value;

constexpr const char* phone_udid = "00008030-001A2B3C4D5E6F70";
constexpr std::uint16_t lockdown_port = 62078;

// Each request on its own connection, as the library's callers do it.
asio::awaitable<Result<std::vector<UsbmuxdDevice>>> list(UsbmuxdAddr addr, std::uint32_t tag) {
  // The address is a by-value parameter, here and in the other helpers, because an awaitable
  // starts running only after the call has returned. The coroutine frame then owns it across
  // suspensions.
  CO_TRY(auto c, co_await connect_usbmuxd(std::move(addr), tag));
  co_return co_await get_devices(c);
}
asio::awaitable<Result<std::string>> buid(UsbmuxdAddr addr) {
  CO_TRY(auto c, co_await connect_usbmuxd(std::move(addr), 0));
  co_return co_await get_buid(c);
}
asio::awaitable<Result<PairingFile>> pair_record(UsbmuxdAddr addr, std::string udid) {
  CO_TRY(auto c, co_await connect_usbmuxd(std::move(addr), 0));
  co_return co_await get_pair_record(c, std::move(udid));
}
asio::awaitable<Result<void>> save(UsbmuxdAddr addr, std::string udid, Bytes record) {
  CO_TRY(auto c, co_await connect_usbmuxd(std::move(addr), 0));
  co_return co_await save_pair_record(c, std::move(udid), std::move(record));
}
asio::awaitable<Result<DeviceConnection>> connect(UsbmuxdAddr addr, std::uint32_t device_id, std::uint16_t port) {
  CO_TRY(auto c, co_await connect_usbmuxd(std::move(addr), device_id));
  // The connection is moved in because a successful Connect turns this same socket into the byte
  // stream to the phone's port. It can carry no further usbmuxd requests.
  co_return co_await connect_to_device(std::move(c), device_id, port, "plinkora");
}
// Sends `text` through the connection and reads as many bytes back.
asio::awaitable<Result<std::string>> echo(DeviceConnection& connection, std::string text) {
  CO_TRY_VOID(co_await write_all(*connection.stream(), base::as_bytes(text)));
  std::string back(text.size(), '\0');
  // Points straight into the storage of `back`, so the string must not be resized until the read
  // has finished.
  std::span<std::uint8_t> buffer(reinterpret_cast<std::uint8_t*>(back.data()), back.size());
  // The echo may arrive in pieces, so a single read_some could return only part of the text.
  CO_TRY_VOID(co_await read_exact(*connection.stream(), buffer));
  co_return back;
}

// A phone port that sends back whatever it receives.
asio::awaitable<void> echo_port(phone_sim::SimSocket socket) {
  std::array<char, 256> buffer{};
  for (;;) {
    auto [error, n] = co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    // End of stream is reported as an error too, so the client closing its side ends the loop and
    // destroys the socket.
    if (error) co_return;
    auto [write_error, written] =
        co_await asio::async_write(socket, asio::buffer(buffer.data(), n), asio::as_tuple(asio::use_awaitable));
    if (write_error) co_return;
  }
}

plist::Data bsd_ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  plist::Data out(16, 0);
  out[0] = 16;
  out[1] = 2;
  out[4] = a;
  out[5] = b;
  out[6] = c;
  out[7] = d;
  return out;
}

// Each test starts with one USB phone, device id 3, which has a stored pair record and echoes
// bytes on the lockdown port. Tests add devices or override single replies on top of that.
class UsbmuxdClient : public testing::Test {
protected:
  void SetUp() override {
    sim.listen_unix(folder / "usbmuxd");
    addr = UsbmuxdUnixSocket{(folder / "usbmuxd").string()};
    sim.add_device({.device_id = 3, .udid = phone_udid});
    sim.set_pair_record(phone_udid, test_support::pairing_record_bytes());
    sim.set_port_handler(3, lockdown_port, echo_port);
  }

  template <class T>
  T run(asio::awaitable<T> operation) {
    return test_support::run_until_done(io, std::move(operation));
  }
  // Lets the simulator notice closed sockets.
  void settle() {
    // The simulator sees a close only while the io_context runs, so the loop is driven until its
    // socket count reaches zero. A connection still held by the test keeps the count above zero,
    // so drop it before calling this.
    test_support::run_until(io, [&] { return sim.live_sockets() == 0; });
  }
  // Needs at least one recorded request whose payload was parsed. Call it again after each run
  // instead of keeping the reference, because later requests are added to the same record.
  const plist::Dictionary& last_message() const { return *sim.requests().back().message; }

  test_support::TempFolder folder;
  asio::io_context io;
  // Declared after `io` and `folder`, so it is destroyed first, while the executor it uses and the
  // directory of its Unix socket still exist.
  phone_sim::UsbmuxdSim sim{io.get_executor()};
  UsbmuxdAddr addr;
};

// Keeps the dictionary's own order, so the ElementsAre checks pin the order of the keys as well as
// the absence of extra ones. MessageType before ClientVersionString, for example, would fail if
// the keys were sorted.
std::vector<std::string> keys(const plist::Dictionary& d) {
  std::vector<std::string> out;
  for (const auto& [k, v] : d) out.push_back(k);
  return out;
}

TEST_F(UsbmuxdClient, ListsDevicesInBothEncodings) {
  sim.add_device({.device_id = 7,
                  .udid = "net-phone",
                  .connection_type = "Network",
                  .network_address = bsd_ipv4(192, 168, 1, 20)});
  sim.add_device({.device_id = 8, .udid = "lost-phone", .connection_type = "Network"});
  sim.add_device({.device_id = 9, .udid = "bt-phone", .connection_type = "Bluetooth"});
  for (auto encoding : {phone_sim::Encoding::xml, phone_sim::Encoding::binary}) {
    SCOPED_TRACE(encoding == phone_sim::Encoding::xml ? "xml" : "binary");
    // Changes only what the simulator sends. The request is expected to be XML in both rounds, as
    // the checks at the end of the loop show.
    sim.set_encoding(encoding);
    auto devices = run(list(addr, 42));
    // Four devices are registered but three are listed: lost-phone is a network device without an
    // address and is left out. An unfamiliar connection type does not drop a device; it is kept as
    // UsbmuxdUnknown with the type's name.
    ASSERT_THAT(devices, HasValue(testing::SizeIs(3)));
    EXPECT_EQ((*devices)[0], (UsbmuxdDevice{UsbmuxdUsb{}, phone_udid, 3}));
    EXPECT_EQ((*devices)[1],
              (UsbmuxdDevice{UsbmuxdNetwork{boost::asio::ip::make_address("192.168.1.20")}, "net-phone", 7}));
    EXPECT_EQ((*devices)[2], (UsbmuxdDevice{UsbmuxdUnknown{"Bluetooth"}, "bt-phone", 9}));

    const auto& request = sim.requests().back();
    EXPECT_EQ(request.version, 1u);
    EXPECT_EQ(request.message_type, 8u);
    EXPECT_EQ(request.tag, 42u);
    // The length field counts the 16-byte header as well as the payload, so a 300-byte plist is
    // announced as 316.
    EXPECT_EQ(request.length, request.payload.size() + 16);
    EXPECT_THAT(keys(*request.message),
                testing::ElementsAre("MessageType", "ClientVersionString", "kLibUSBMuxVersion"));
    EXPECT_EQ(*request.message->find_string("ClientVersionString"), "tethrix-rs");
    EXPECT_EQ(request.message->find("kLibUSBMuxVersion")->as_i64(), 3);
    const std::string xml(request.payload.begin(), request.payload.end());
    EXPECT_THAT(xml, testing::StartsWith("<?xml"));
    EXPECT_THAT(xml, testing::HasSubstr("\n\t<key>MessageType</key>"));
  }
  settle();
}

TEST_F(UsbmuxdClient, ListDevicesWithoutDeviceListIsPlist) {
  // The reply is well formed and reports success with Number 0, yet a missing device list must be
  // an error and not an empty result.
  sim.set_reply("ListDevices", plist::Dictionary{{"MessageType", V("Result")}, {"Number", V(0)}});
  auto devices = run(list(addr, 0));
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error().kind(), K::Plist);
}

TEST_F(UsbmuxdClient, ReadsTheBuid) {
  sim.set_buid("BUID-1");
  EXPECT_THAT(run(buid(addr)), HasValue(testing::Eq("BUID-1")));
  EXPECT_THAT(keys(last_message()), testing::ElementsAre("MessageType"));
  EXPECT_EQ(*last_message().find_string("MessageType"), "ReadBUID");
  // A delay that runs out still gets the answer.
  sim.set_fault("ReadBUID", Fault::delay, std::chrono::seconds(0));
  EXPECT_THAT(run(buid(addr)), HasValue(testing::Eq("BUID-1")));
  sim.set_fault("ReadBUID", Fault::none);
  // An absent BUID and one of the wrong type must give the same message.
  for (auto reply : {plist::Dictionary{}, plist::Dictionary{{"BUID", V(5)}}}) {
    sim.set_reply("ReadBUID", reply);
    EXPECT_THAT(run(buid(addr)), FailsWith(testing::Eq("unexpected response from device: missing BUID string in "
                                                       "ReadBUID response")));
  }
}

TEST_F(UsbmuxdClient, ReadsThePairRecord) {
  auto file = run(pair_record(addr, phone_udid));
  ASSERT_THAT(file, HasValue());
  EXPECT_EQ(file->host_id, "0C5E2A8B-7F11-4D3A-9E21-1234567890AB");
  EXPECT_EQ(file->udid, phone_udid);
  EXPECT_THAT(keys(last_message()), testing::ElementsAre("MessageType", "PairRecordID"));
  EXPECT_EQ(*last_message().find_string("PairRecordID"), phone_udid);

  // Covers an id without a record, a record that does not parse, and PairRecordData sent as a
  // string. The first and last share one message, because a value of the wrong type counts as
  // missing.
  EXPECT_THAT(
      run(pair_record(addr, "unknown-phone")),
      FailsWith(testing::Eq("unexpected response from device: missing PairRecordData in pair record response")));
  sim.set_pair_record("broken-phone", test_support::data_of("<plist>not one</plist>"));
  EXPECT_THAT(run(pair_record(addr, "broken-phone")),
              FailsWith(testing::Eq("unexpected response from device: failed to parse raw pairing file from bytes")));
  sim.set_reply("ReadPairRecord", plist::Dictionary{{"PairRecordData", V("text, not data")}});
  EXPECT_THAT(run(pair_record(addr, phone_udid)),
              FailsWith(testing::HasSubstr("missing PairRecordData in pair record response")));
  settle();
}

TEST_F(UsbmuxdClient, SavesAPairRecord) {
  const Bytes record = test_support::pairing_record_bytes();
  EXPECT_THAT(run(save(addr, "new-phone", record)), HasValue());
  EXPECT_EQ(sim.pair_record("new-phone"), record);
  EXPECT_THAT(keys(last_message()), testing::ElementsAre("MessageType", "PairRecordData", "PairRecordID"));

  // Success takes an integer Number equal to 0. A nonzero code, a missing Number and the string
  // "0" are all refusals.
  const plist::Dictionary refusals[] = {
      {{"MessageType", V("Result")}, {"Number", V(1)}},
      {{"MessageType", V("Result")}},
      {{"Number", V("0")}},
  };
  for (const auto& reply : refusals) {
    sim.set_reply("SavePairRecord", reply);
    EXPECT_THAT(run(save(addr, "new-phone", record)),
                FailsWith(testing::Eq("unexpected response from device: SavePairRecord did not return success")));
  }
}

TEST_F(UsbmuxdClient, ConnectRelaysBytesToThePhonesPort) {
  auto connection = run(connect(addr, 3, lockdown_port));
  ASSERT_THAT(connection, HasValue());
  EXPECT_EQ(connection->label(), "plinkora");
  EXPECT_THAT(keys(last_message()), testing::ElementsAre("MessageType", "DeviceID", "PortNumber"));
  // The port travels in network byte order inside a plain integer: 62078 is 0xF27E, and with its
  // bytes swapped it is 0x7EF2, or 32498.
  EXPECT_EQ(last_message().find("PortNumber")->as_i64(), 32498);
  EXPECT_EQ(last_message().find("DeviceID")->as_i64(), 3);
  // The `connect` helper passes the device id as the tag too, hence 3.
  EXPECT_EQ(sim.requests().back().tag, 3u);
  EXPECT_THAT(run(echo(*connection, "hello phone")), HasValue(testing::Eq("hello phone")));
  // The relay uses the socket that carried the Connect request, so there is still just one.
  EXPECT_EQ(sim.live_sockets(), 1u);
  connection = std::unexpected(DeviceLibraryError(K::NotFound));  // drops the connection
  settle();
}

TEST_F(UsbmuxdClient, ConnectRefusals) {
  // No device 99 is registered, and device 3 has no handler on port 1, so these two refusals come
  // from the simulator's own state and not from a canned reply.
  EXPECT_THAT(run(connect(addr, 99, lockdown_port)), FailsWith(testing::Eq("bad device")));
  EXPECT_THAT(run(connect(addr, 3, 1)), FailsWith(testing::Eq("device refused connection")));
  // The refused request was still recorded. Port 1 is 0x0001, which becomes 0x0100, or 256, after
  // the byte swap.
  EXPECT_EQ(last_message().find("PortNumber")->as_i64(), 256);

  // Codes without a text of their own, such as 4, 7 and -2, share one message. A real 0.0 counts
  // as a missing Number, so it cannot pass for the success code 0.
  const struct {
    const char* name;
    plist::Dictionary reply;
    std::string error;
  } cases[] = {
      {"1", {{"Number", V(1)}}, "bad command"},
      {"2", {{"Number", V(2)}}, "bad device"},
      {"3", {{"Number", V(3)}}, "device refused connection"},
      {"4", {{"Number", V(4)}}, "unexpected response from device: unknown usbmuxd connect error code"},
      {"5", {{"Number", V(5)}}, "unexpected response from device: unknown usbmuxd connect error code"},
      {"6", {{"Number", V(6)}}, "usb bad version"},
      {"7", {{"Number", V(7)}}, "unexpected response from device: unknown usbmuxd connect error code"},
      {"-2", {{"Number", V(-2)}}, "unexpected response from device: unknown usbmuxd connect error code"},
      {"absent",
       {{"MessageType", V("Result")}},
       "unexpected response from device: missing Number field in usbmuxd connect response"},
      {"real",
       {{"Number", V(0.0)}},
       "unexpected response from device: missing Number field in usbmuxd connect response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.set_reply("Connect", c.reply);
    EXPECT_THAT(run(connect(addr, 3, lockdown_port)), FailsWith(testing::Eq(c.error)));
  }
  settle();
}

// Crosses four faults with five requests, 20 runs in all, because the error kind must depend on
// the fault and not on which request met it.
TEST_F(UsbmuxdClient, FaultsOfEveryRequest) {
  const struct {
    const char* name;
    Fault fault;
    K kind;
  } faults[] = {
      {"close without reply", Fault::close_without_reply, K::Socket},
      {"truncated header", Fault::truncated_header, K::Socket},
      {"length 16", Fault::length_16, K::Usbmuxd},
      {"garbage payload", Fault::garbage, K::Plist},
  };
  const std::string requests[] = {"ListDevices", "ReadBUID", "ReadPairRecord", "SavePairRecord", "Connect"};
  for (const auto& f : faults) {
    for (const auto& request : requests) {
      SCOPED_TRACE(std::string(f.name) + " on " + request);
      sim.set_fault(request, f.fault);
      // The helpers return different Result types, so only the error, which they have in common,
      // is kept for the checks.
      std::optional<DeviceLibraryError> error;
      if (request == "ListDevices") error = run(list(addr, 0)).error();
      if (request == "ReadBUID") error = run(buid(addr)).error();
      if (request == "ReadPairRecord") error = run(pair_record(addr, phone_udid)).error();
      if (request == "SavePairRecord") error = run(save(addr, "x", {1})).error();
      if (request == "Connect") error = run(connect(addr, 3, lockdown_port)).error();
      ASSERT_TRUE(error);
      EXPECT_EQ(error->kind(), f.kind) << error->diagnostic();
      // A length of 16 announces a header with no payload. The client reports that as a usbmuxd
      // error, not as a plist that failed to parse.
      if (f.kind == K::Usbmuxd) {
        EXPECT_EQ(error->text(), "bad command");
      }
      sim.set_fault(request, Fault::none);
    }
  }
  settle();
}

TEST_F(UsbmuxdClient, UnreachableDaemonIsSocket) {
  // The second path cannot even be turned into a socket address, since those hold little more than
  // 100 characters. It must still come back as a Socket error, like a daemon that is not running.
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"no socket at the path", (folder / "absent").string()},
      {"path longer than a socket address holds", (folder / std::string(200, 'x')).string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto devices = run(list(UsbmuxdUnixSocket{c.path}, 0));
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error().kind(), K::Socket);
  }
  auto off_machine = run(list(UsbmuxdTcpSocket{boost::asio::ip::make_address("192.0.2.1"), 27015}, 0));
  ASSERT_FALSE(off_machine);
  // Checks the exact code, because a connection attempt that merely failed would also be an error.
  // Permission denied shows that a TCP address outside loopback is refused.
  EXPECT_EQ(*off_machine.error().io_error(), boost::system::errc::permission_denied);
}

TEST_F(UsbmuxdClient, WorksOverLoopbackTcp) {
  // The listener reports its own port, so the test depends on no fixed number. The Unix socket
  // from SetUp stays open beside it.
  const std::uint16_t port = sim.listen_tcp();
  const UsbmuxdAddr tcp = UsbmuxdTcpSocket{boost::asio::ip::make_address("127.0.0.1"), port};
  EXPECT_THAT(run(list(tcp, 0)), HasValue(testing::SizeIs(1)));
  auto connection = run(connect(tcp, 3, lockdown_port));
  ASSERT_THAT(connection, HasValue());
  EXPECT_THAT(run(echo(*connection, "over tcp")), HasValue(testing::Eq("over tcp")));
}

TEST_F(UsbmuxdClient, CancelledRequestClosesItsSocket) {
  // With the answer held back, the request is still waiting when the cancellation is sent.
  sim.set_fault("ListDevices", Fault::delay);
  asio::cancellation_signal cancel;
  std::optional<Result<std::vector<UsbmuxdDevice>>> outcome;
  // co_spawn only queues the work, and nothing runs until run_until drives `io`. The signal must
  // outlive the operation bound to its slot. An exception from the coroutine is rethrown out of
  // the io_context, so it cannot pass unnoticed.
  asio::co_spawn(io, list(addr, 0), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, auto result) {
                   if (e) std::rethrow_exception(e);
                   outcome = std::move(result);
                 }));
  // Waiting until the simulator has the request makes the cancellation hit the wait for the reply
  // and not the connect.
  test_support::run_until(io, [&] { return sim.requests().size() == 1; });
  EXPECT_EQ(sim.live_sockets(), 1u);
  cancel.emit(asio::cancellation_type::terminal);
  test_support::run_until(io, [&] { return outcome.has_value(); });
  // Cancellation arrives as an ordinary Socket error in the Result, so callers need no separate
  // path for it.
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().kind(), K::Socket);
  settle();
  // One accepted socket in total shows that the client did not connect again after being
  // cancelled.
  EXPECT_EQ(sim.accepted_sockets(), 1u);
}

}  // namespace
}  // namespace tethrix
