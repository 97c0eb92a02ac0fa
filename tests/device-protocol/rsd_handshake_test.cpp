// The service handshake against the simulated service-discovery peer, whose
// nghttp2 session checks our HTTP/2 from outside, and against scripted
// replies for the shapes the peer does not produce.
#include "device-protocol/xpc/remote_xpc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "device-protocol/socket_stream.h"
#include "tests/support/drive.h"
#include "tests/device-protocol/tunnel_fixture.h"
#include "tests/sim/rsd_sim.h"
#include "tests/sim/sim_xpc.h"
#include "tests/support/matchers.h"

namespace tethrix {
namespace {

namespace asio = boost::asio;
using phone_sim::RsdRaw;
using phone_sim::RsdScript;
using phone_sim::RsdSim;
using test_support::FailsWith;
using test_support::HasValue;
using test_support::run_until;
using test_support::run_until_done;
using Bytes = std::vector<std::uint8_t>;

// Drives rsd_handshake over a loopback connection to a simulated peer, and over a scripted stream
// for replies that peer does not send. PeerRun starts the peer, runs one handshake and keeps the
// result; finish() then drops the client and waits for the peer's closing checks. Tests read the
// result first, call finish(), and look at the peer's list of problems last, joined into one text
// so that a failure prints them. The last test goes below the handshake and uses Http2Connection
// directly to check flow control.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// PeerRun gives the same value to the peer and to the handshake, so the peer knows which
// identifier to expect.
const XpcUuid host_uuid = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// Copied into an ordered map, so the comparison does not depend on how the handshake stores its
// services.
std::map<std::string, std::uint16_t> services_of(const RsdHandshake& h) {
  return {h.services.begin(), h.services.end()};
}

// One handshake against a fresh peer with `script`; the client is dropped
// afterwards and the peer's closing checks run.
struct PeerRun {
  // The peer must be listening before the handshake starts, because its port is known only then.
  // The constructor returns when the handshake has succeeded or failed.
  explicit PeerRun(RsdScript script) : sim(io.get_executor(), script, host_uuid), stack(io.get_executor()) {
    port = sim.listen();
    result = run_until_done(io, rsd_handshake(stack, port, host_uuid));
  }
  void finish() {
    result = std::unexpected(RsdError{});  // drops the client and its socket
    // The peer notices the closed connection only while the io runs. Its observation is complete
    // once finished is set, so problems are read after this.
    run_until(io, [&] { return sim.observation().finished; });
  }

  // Declared first, so it is built before the peer and the stack that use its executor and
  // destroyed after them and the result.
  asio::io_context io;
  RsdSim sim;
  test_support::LoopbackStack stack;
  std::uint16_t port = 0;
  std::expected<RsdHandshake, RsdError> result;
};

TEST(RsdHandshake, ReadsTheServicesAndPropertiesFromThePeer) {
  PeerRun run({});
  ASSERT_THAT(run.result, HasValue());
  EXPECT_EQ(services_of(*run.result), phone_sim::rsd_sim_services);
  const plist::Dictionary& properties = run.result->properties;
  EXPECT_EQ(*properties.find("UniqueDeviceID"), plist::Value(phone_sim::rsd_sim_udid));
  EXPECT_EQ(*properties.find("BootSessionUUID"), plist::Value("abcdef01-2345-6789-abcd-ef0123456789"));
  // A property without content is kept as an empty string and not left out.
  EXPECT_EQ(*properties.find("Unset"), plist::Value(""));

  // A reference, so the check after finish() also sees problems that were recorded while the
  // connection closed.
  const auto& seen = run.sim.observation();
  // The host's opening is three messages on stream 1 and a single one on stream 3.
  EXPECT_EQ(seen.messages.at(1).size(), 3u);
  EXPECT_EQ(seen.messages.at(3).size(), 1u);
  run.finish();
  EXPECT_EQ(joined(seen.problems), "");
}

TEST(RsdHandshake, PeerScriptsThatMustNotMatter) {
  // Each script changes only the transport: how much the host may send at once, or how the reply
  // is cut, padded and delayed. The services and properties read must therefore be the same in
  // every row.
  const struct {
    const char* name;
    RsdScript script;
  } cases[] = {
      {"initial window 100", {.initial_window = 100}},
      {"settings change after the streams exist", {.change_settings = true}},
      {"empty messages before the reply", {.empty_messages = 3}},
      {"reply cut into 7-byte frames", {.frame_size = 7}},
      {"everything written in 5-byte pieces", {.frame_size = 40, .trickle = true}},
      {"padded frames", {.frame_size = 50, .padding = 9}},
      {"padded, empty messages, small window", {.initial_window = 100, .empty_messages = 2, .frame_size = 33,
                                                .padding = 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeerRun run(c.script);
    ASSERT_THAT(run.result, HasValue());
    EXPECT_EQ(services_of(*run.result), phone_sim::rsd_sim_services);
    EXPECT_EQ(run.result->properties.size(), 4u);
    run.finish();
    EXPECT_EQ(joined(run.sim.observation().problems), "");
  }
}

// Phones send their list without waiting for a Handshake; the host takes it
// whenever it comes, and whatever follows it.
TEST(RsdHandshake, TakesTheServiceListWheneverItArrives) {
  using phone_sim::ServiceListAt;
  const struct {
    const char* name;
    ServiceListAt at;
    bool followed;
  } cases[] = {
      {"once stream 1 is open", ServiceListAt::stream_opened, false},
      {"after the opening messages", ServiceListAt::after_opening, false},
      {"after the Handshake", ServiceListAt::after_handshake, false},
      {"once stream 1 is open, then another message", ServiceListAt::stream_opened, true},
      {"after the opening messages, then another message", ServiceListAt::after_opening, true},
      {"after the Handshake, then another message", ServiceListAt::after_handshake, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The list can reach the host before, between or after its own opening messages, and a further
    // message may follow it in the stream.
    PeerRun run({.service_list_at = c.at, .message_after_list = c.followed});
    ASSERT_THAT(run.result, HasValue());
    EXPECT_EQ(services_of(*run.result), phone_sim::rsd_sim_services);
    EXPECT_EQ(run.result->properties.size(), 4u);
    // The host announces itself all the same, in its place.
    run_until(run.io, [&] { return run.sim.observation().handshake_seen; });
    run.finish();
    // An early list must not shorten the opening: the host still sends its three messages on
    // stream 1.
    EXPECT_EQ(run.sim.observation().messages.at(1).size(), 3u);
    EXPECT_EQ(joined(run.sim.observation().problems), "");
  }
}

TEST(RsdHandshake, SettingsChangeMovesTheOpenStreamsWindows) {
  PeerRun run({.change_settings = true});
  ASSERT_THAT(run.result, HasValue());
  // Refers into run.result, so it must not be used after finish(), which destroys the client.
  const Http2Connection& h2 = run.result->client.http2();
  EXPECT_EQ(h2.peer_initial_window(), 2097152);
  const auto& seen = run.sim.observation();
  // Each stream's window is the new initial window less what was sent on it.
  EXPECT_EQ(h2.stream_send_window(1), 2097152 - static_cast<std::int64_t>(seen.received_bytes.at(1)));
  // The single message on stream 3 took 24 bytes, which leaves 2097128.
  EXPECT_EQ(h2.stream_send_window(3), 2097152 - 24);
  run.finish();
  EXPECT_EQ(joined(seen.problems), "");
}

// Each raw answer must end the handshake with a library error of exactly this text. Frame and
// setting types the host does not handle are refused by number, and the XPC tag is printed in
// decimal, so 0x6000 appears as 24576.
TEST(RsdHandshake, RefusedAnswersFromThePeer) {
  const struct {
    RsdRaw raw;
    const char* text;
  } cases[] = {
      {RsdRaw::rst_stream, "stream reset"},
      {RsdRaw::goaway_short, "go away packet received: <MISSING>"},
      {RsdRaw::goaway_full, "go away packet received: going away"},
      {RsdRaw::ping, "unknown http frame type: 6"},
      {RsdRaw::priority, "unknown http frame type: 2"},
      {RsdRaw::settings_id5, "unknown http setting type: 5"},
      {RsdRaw::window_update_3, "unexpected response from device: HTTP/2 window update frame body was not 4 bytes"},
      {RsdRaw::bad_magic, "malformed XPC message"},
      {RsdRaw::body_length_4, "not enough bytes, expected 8, got 4"},
      {RsdRaw::tag_6000, "unknown XPC type: 24576"},
      {RsdRaw::close_mid_frame, "unexpected response from device: HTTP/2 connection closed by peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PeerRun run({.raw = c.raw});
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().kind, RsdError::Kind::library);
    EXPECT_EQ(run.result.error().text(), c.text);
    run.finish();
    // The fault is the peer's, so everything the host sent before it must still be valid HTTP/2.
    EXPECT_EQ(joined(run.sim.observation().problems), "");
  }
}

TEST(RsdHandshake, ConnectionRefusedByTheTunnelIsItsOwnStage) {
  asio::io_context io;
  std::uint16_t closed_port = 0;
  {
    // Binding to port 0 lets the system pick a free port. The acceptor closes at the end of the
    // block, so nothing listens there when the handshake connects.
    asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed_port = probe.local_endpoint().port();
  }
  test_support::LoopbackStack stack(io.get_executor());
  auto result = run_until_done(io, rsd_handshake(stack, closed_port, XpcUuid{}));
  ASSERT_FALSE(result);
  // A connection that was never made has its own kind and carries the system error, unlike faults
  // found after connecting, which are reported as library errors.
  EXPECT_EQ(result.error().kind, RsdError::Kind::connect);
  EXPECT_EQ(result.error().io, boost::system::errc::connection_refused);
}

// Replies the peer never gives, played from a scripted stream: the frames
// are the phone's SETTINGS and DATA on stream 1 carrying `reply`.
std::expected<RsdHandshake, RsdError> handshake_with_reply(const Bytes& reply) {
  asio::io_context io;
  // An empty SETTINGS frame: three length bytes, type 4, no flags and stream 0.
  Bytes input = {0, 0, 0, 4, 0, 0, 0, 0, 0};
  // The header of one DATA frame, with the length as 24 bits, high byte first. A reply of 300
  // bytes gives 0, 1, 44, then type 0, no flags and stream 1.
  const Bytes header = {static_cast<std::uint8_t>(reply.size() >> 16), static_cast<std::uint8_t>(reply.size() >> 8),
                        static_cast<std::uint8_t>(reply.size()), 0, 0, 0, 0, 0, 1};
  input.insert(input.end(), header.begin(), header.end());
  input.insert(input.end(), reply.begin(), reply.end());
  // The script holds nothing after the reply, so a host that keeps reading finds the stream ended.
  test_support::ScriptedStack stack({input});
  return run_until_done(io, rsd_handshake(stack, 58783, XpcUuid{}));
}

TEST(RsdHandshake, ReplyShapes) {
  namespace sx = phone_sim::xpc;
  // Wraps an object as one XPC message, so the rows differ only in the object they carry.
  const auto reply = [](Bytes object) { return sx::message(0x1, 1, object); };
  const struct {
    const char* name;
    Bytes reply;
    std::optional<RsdError::Kind> kind;  // nullopt: a table comes back
  } cases[] = {
      {"an array", reply(Bytes{0x00, 0xE0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}), RsdError::Kind::not_a_dictionary},
      {"a string", reply(sx::string_object("Handshake")), RsdError::Kind::not_a_dictionary},
      {"no Services", reply(sx::dict_object({{"Properties", sx::dict_object({})}})), RsdError::Kind::no_services},
      {"Services not a dictionary", reply(sx::dict_object({{"Services", sx::string_object("x")}})),
       RsdError::Kind::no_services},
      {"Services without Properties", reply(sx::dict_object({{"Services", sx::dict_object({})}})), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = handshake_with_reply(c.reply);
    // Services may be empty and Properties may be missing altogether; both then come back empty
    // without an error.
    if (!c.kind) {
      ASSERT_THAT(result, HasValue());
      EXPECT_TRUE(result->services.empty());
      EXPECT_TRUE(result->properties.empty());
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, *c.kind);
  }
  auto shape = handshake_with_reply(reply(sx::string_object("x")));
  ASSERT_FALSE(shape);
  EXPECT_EQ(shape.error().text(), "the service list is not a dictionary");
  // An empty dictionary is not taken for a list without Services. It is passed over like an empty
  // message, so the error is the end of the stream.
  shape = handshake_with_reply(reply(sx::dict_object({})));
  ASSERT_FALSE(shape) << "an empty dictionary is skipped, then the stream ends";
  EXPECT_EQ(shape.error().text(), "unexpected response from device: HTTP/2 connection closed by peer");
  // This dictionary has another shape from the empty one: Services is there but is a number, which
  // is reported in the same words as if it were absent.
  shape = handshake_with_reply(reply(sx::dict_object({{"Services", sx::int64_object(1)}})));
  ASSERT_FALSE(shape);
  EXPECT_EQ(shape.error().text(), "the service list has no Services");
}

TEST(RsdHandshake, ManyEmptyMessagesInOneFrameAreAllSkipped) {
  namespace sx = phone_sim::xpc;
  Bytes reply;
  // Even turns add a message with an empty dictionary and odd turns one with no object at all. All
  // 20000 lie in one DATA frame, so a reader that called itself for each skipped message would go
  // that deep here.
  for (int i = 0; i < 20000; ++i) {
    const Bytes empty = i % 2 ? sx::message(0x1, 1, std::nullopt) : sx::message(0x1, 1, sx::dict_object({}));
    reply.insert(reply.end(), empty.begin(), empty.end());
  }
  const Bytes list = sx::message(
      0x1, 1, sx::dict_object({{"Services", sx::dict_object({{"s", sx::dict_object({{"Port", sx::int64_object(1)}})}})}}));
  reply.insert(reply.end(), list.begin(), list.end());
  auto result = handshake_with_reply(reply);
  ASSERT_THAT(result, HasValue());
  // The one real list comes last, so it is found only if every message before it was passed over
  // at its exact length.
  EXPECT_EQ(services_of(*result), (std::map<std::string, std::uint16_t>{{"s", 1}}));
}

TEST(Http2AgainstThePeer, FlowControlHoldsUnderASmallWindow) {
  // The peer allows 100 bytes per stream; 70000 bytes in 100-byte pieces wait
  // for its updates on the stream and, past 65535, on the connection.
  asio::io_context io;
  // The peer runs as a sink here, and the test opens the connection itself in place of the
  // handshake.
  RsdSim sim(io.get_executor(), {.initial_window = 100, .sink = true}, {});
  const std::uint16_t port = sim.listen();
  test_support::LoopbackStack stack(io.get_executor());
  auto stream = run_until_done(io, stack.connect_tcp(port));
  ASSERT_TRUE(stream);
  auto connection = run_until_done(io, Http2Connection::connect(std::move(*stream)));
  ASSERT_THAT(connection, HasValue());
  // The loop that follows reads frames until the peer's window of 100 has arrived. Sending earlier
  // would use the larger default window and would not test the limit.
  ASSERT_THAT(run_until_done(io, connection->open_stream(1)), HasValue());
  while (connection->peer_initial_window() != 100) ASSERT_THAT(run_until_done(io, connection->read_http2_frame()), HasValue());
  // Each piece fills the stream's window completely, so the next one has to wait for an update.
  // After 655 pieces, 65500 bytes, only 35 are left of the connection's first 65535, so the 656th
  // needs an update there too.
  for (int i = 0; i < 700; ++i) {
    ASSERT_THAT(run_until_done(io, connection->send_stream_data(1, Bytes(100, static_cast<std::uint8_t>(i)))),
                HasValue());
  }
  // Also stops at the first problem, so a breach of the window is reported below and does not
  // leave the test waiting for bytes that may not come.
  run_until(io, [&] {
    if (!sim.observation().problems.empty()) return true;
    auto it = sim.observation().received_bytes.find(1);
    return it != sim.observation().received_bytes.end() && it->second == 70000;
  });
  EXPECT_EQ(joined(sim.observation().problems), "");
}

}  // namespace
}  // namespace tethrix
