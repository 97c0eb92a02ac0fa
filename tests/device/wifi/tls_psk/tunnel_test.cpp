// open_tunnel against the simulated phone's tunnel endpoint (OpenSSL's PSK
// server, then the CDTunnel reply it is scripted with).

#include "device/wifi/tls_psk/tunnel.h"

#include <gtest/gtest.h>

#include "device/wifi/tls_psk/cdtunnel.h"
#include "tests/device/wifi/tls_psk/tunnel_fixture.h"
#include "tests/sim/tunnel_sim.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using device::DeviceError;
using device::wifi::Tunnel;

using TunnelResult = std::expected<Tunnel, DeviceError>;

// Both parameters are taken by value, so they live in the coroutine frame until it finishes and a
// caller may pass temporaries. The key goes straight on into the SecretBytes that open_tunnel
// takes over.
boost::asio::awaitable<TunnelResult> open_on(std::uint16_t port, Bytes psk) {
  tethrix::SecretBytes key(std::move(psk));
  co_return co_await device::wifi::open_tunnel(tunnel_test::loopback(port), std::move(key));
}

// Works only against a peer that sends back what it gets. The flush has to come before the read:
// if the stream still held some of the written bytes, the read would wait for an echo of data that
// never left. `data` is the frame's own copy, but `stream` is a reference and must outlive the
// coroutine.
boost::asio::awaitable<tethrix::Result<Bytes>> echo(device::wifi::TlsPskStream& stream, Bytes data) {
  CO_TRY_VOID(co_await tethrix::write_all(stream, data));
  CO_TRY_VOID(co_await stream.flush());
  Bytes back(data.size());
  CO_TRY_VOID(co_await tethrix::read_exact(stream, back));
  co_return back;
}

// What a tunnel opened on a context of its own reports; its stream goes
// with the context.
struct Opened {
  std::uint16_t mtu = 0;
  std::uint16_t rsd_port = 0;
};

// Runs a whole open against a simulator on a context that lives only for this call. A script
// without a key gets the client's test key, so a test that sets just a reply still gets through
// the handshake. Only the two numbers are copied out, because the Tunnel's stream must not outlive
// `io`; being declared later, `result` is destroyed before it.
std::expected<Opened, DeviceError> open_with(phone_sim::TunnelSimScript script,
                                             phone_sim::TunnelSimObservation* seen = nullptr) {
  boost::asio::io_context io;
  if (script.psk.empty()) script.psk = tunnel_test::test_psk();
  phone_sim::TunnelSim sim(io.get_executor(), std::move(script));
  const std::uint16_t port = sim.listen();
  TunnelResult result = test_support::run_until_done(io, open_on(port, tunnel_test::test_psk()));
  // Copied before the error check, so a caller can look at the simulator's side of a failed open
  // too.
  if (seen) *seen = sim.observation();
  if (!result) return std::unexpected(result.error());
  return Opened{.mtu = result->mtu, .rsd_port = result->rsd_port};
}

TEST(OpenTunnel, YieldsTheTunnelFromThePhonesEndpointForEachSuite) {
  // The first entry offers both suites and expects the AES-256 one to be chosen; the second leaves
  // the AES-128 suite as the single choice, so that path is exercised as well.
  const struct {
    const char* ciphers;
    const char* openssl_name;
  } cases[] = {
      {.ciphers = "PSK-AES256-CBC-SHA384:PSK-AES128-CBC-SHA", .openssl_name = "PSK-AES256-CBC-SHA384"},
      {.ciphers = "PSK-AES128-CBC-SHA", .openssl_name = "PSK-AES128-CBC-SHA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ciphers);
    boost::asio::io_context io;
    phone_sim::TunnelSim sim(io.get_executor(), {.psk = tunnel_test::test_psk(), .ciphers = c.ciphers});
    const std::uint16_t port = sim.listen();
    TunnelResult tunnel = test_support::run_until_done(io, open_on(port, tunnel_test::test_psk()));
    // Stops the test here on failure, because the lines below dereference `tunnel`.
    ASSERT_TRUE(tunnel) << tunnel.error().text();
    EXPECT_EQ(sim.observation().cipher, c.openssl_name);
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(sim.observation().problems.empty()) << sim.observation().problems.front();
    EXPECT_EQ(tunnel->client_address, "fd00::2");
    EXPECT_EQ(tunnel->server_address, "fd00::1");
    EXPECT_EQ(tunnel->mtu, 1280);
    EXPECT_EQ(tunnel->rsd_port, 58783);
    // Packets go through the same stream afterwards.
    const Bytes packet = tunnel_test::pattern(20000, 4);
    // 20000 bytes exceed the 16384 bytes of plaintext a TLS record can hold, so the data must be
    // split into several records and joined again in order. The same `io` has to be run again,
    // since the simulator and the stream both live on it.
    auto back = test_support::run_until_done(io, echo(*tunnel->stream, packet));
    ASSERT_TRUE(back) << tunnel_test::failure_text(back.error());
    EXPECT_EQ(*back, packet);
  }
}

TEST(OpenTunnel, TheRequestIsThe55ByteFrame) {
  const std::string json = R"({"mtu":16000,"type":"clientHandshakeRequest"})";
  // The header is the eight letters and a two-byte length, high byte first: 0x00, 45 for the 45
  // bytes of JSON, and 8 + 2 + 45 = 55. The comparison is byte for byte, so the order of the JSON
  // keys and the absence of spaces count too.
  Bytes expected = {'C', 'D', 'T', 'u', 'n', 'n', 'e', 'l', 0x00, 45};
  expected.insert(expected.end(), json.begin(), json.end());
  ASSERT_EQ(expected.size(), 55u);
  EXPECT_EQ(device::wifi::cdtunnel_request_frame(), expected);
}

// Pastes raw JSON text together, which lets a case leave a field out or give it the wrong type.
// `rest` follows the client object directly and so must bring its own leading comma.
std::string reply_with(const std::string& client_parameters, const std::string& rest) {
  return R"({"clientParameters":)" + client_parameters + rest + "}";
}

TEST(OpenTunnel, CdTunnelReplyTable) {
  const std::string client = R"({"address":"fd00::2","mtu":1280})";
  const std::string server = R"(,"serverAddress":"fd00::1","serverRSDPort":58783)";
  // The rows show two treatments. An MTU that is absent, not a number or too large falls back to
  // 1500 and the tunnel still opens, while a missing address or an unusable RSD port ends the
  // open. The values just past 16 bits catch silent truncation: 70000 would turn into 4464, 65536
  // into 0, and a port of -1 into 65535.
  const struct {
    const char* name;
    Bytes reply;
    std::string outcome;  // "mtu M port P" or the device error's text
  } cases[] = {
      {.name = "no header", .reply = [] {
         // Starts from the simulator's normal reply and changes one byte, so the header is the
         // only thing wrong with the frame.
         Bytes r = phone_sim::tunnel_reply_frame(phone_sim::tunnel_sim_reply_json());
         r[0] = 'X';
         return r;
       }(),
       .outcome = "the tunnel's reply has no CDTunnel header"},
      {.name = "bad JSON", .reply = phone_sim::tunnel_reply_frame("{\"clientParameters\":"),
       .outcome = "the tunnel's reply is unreadable"},
      {.name = "no client parameters", .reply = phone_sim::tunnel_reply_frame(R"({"serverAddress":"fd00::1","serverRSDPort":1})"),
       .outcome = "the tunnel's reply has no /clientParameters/address"},
      {.name = "client address not text", .reply = phone_sim::tunnel_reply_frame(reply_with(R"({"address":7})", server)),
       .outcome = "the tunnel's reply has no /clientParameters/address"},
      {.name = "no server address", .reply = phone_sim::tunnel_reply_frame(reply_with(client, R"(,"serverRSDPort":1)")),
       .outcome = "the tunnel's reply has no /serverAddress"},
      {.name = "MTU absent", .reply = phone_sim::tunnel_reply_frame(reply_with(R"({"address":"fd00::2"})", server)),
       .outcome = "mtu 1500 port 58783"},
      {.name = "MTU 70000", .reply = phone_sim::tunnel_reply_frame(reply_with(R"({"address":"fd00::2","mtu":70000})", server)),
       .outcome = "mtu 1500 port 58783"},
      {.name = "MTU 65536", .reply = phone_sim::tunnel_reply_frame(reply_with(R"({"address":"fd00::2","mtu":65536})", server)),
       .outcome = "mtu 1500 port 58783"},
      {.name = "MTU as text", .reply = phone_sim::tunnel_reply_frame(reply_with(R"({"address":"fd00::2","mtu":"1280"})", server)),
       .outcome = "mtu 1500 port 58783"},
      {.name = "MTU 1280", .reply = phone_sim::tunnel_reply_frame(reply_with(client, server)),
       .outcome = "mtu 1280 port 58783"},
      {.name = "MTU 16000", .reply = phone_sim::tunnel_reply_frame(reply_with(R"({"address":"fd00::2","mtu":16000})", server)),
       .outcome = "mtu 16000 port 58783"},
      {.name = "RSD port 65535", .reply = phone_sim::tunnel_reply_frame(reply_with(client, R"(,"serverAddress":"fd00::1","serverRSDPort":65535)")),
       .outcome = "mtu 1280 port 65535"},
      {.name = "RSD port 65536", .reply = phone_sim::tunnel_reply_frame(reply_with(client, R"(,"serverAddress":"fd00::1","serverRSDPort":65536)")),
       .outcome = "the tunnel's reply has no RSD port"},
      {.name = "RSD port as text", .reply = phone_sim::tunnel_reply_frame(reply_with(client, R"(,"serverAddress":"fd00::1","serverRSDPort":"58783")")),
       .outcome = "the tunnel's reply has no RSD port"},
      {.name = "RSD port 0: nothing could connect to it", .reply = phone_sim::tunnel_reply_frame(reply_with(client, R"(,"serverAddress":"fd00::1","serverRSDPort":0)")),
       .outcome = "the tunnel's reply has no RSD port"},
      {.name = "RSD port negative", .reply = phone_sim::tunnel_reply_frame(reply_with(client, R"(,"serverAddress":"fd00::1","serverRSDPort":-1)")),
       .outcome = "the tunnel's reply has no RSD port"},
      {.name = "no RSD port", .reply = phone_sim::tunnel_reply_frame(reply_with(client, R"(,"serverAddress":"fd00::1")")),
       .outcome = "the tunnel's reply has no RSD port"},
      {.name = "a JSON array", .reply = phone_sim::tunnel_reply_frame("[1,2]"),
       .outcome = "the tunnel's reply has no /clientParameters/address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    phone_sim::TunnelSimObservation seen;
    auto tunnel = open_with({.reply = c.reply}, &seen);
    // Success is turned into text of the same form as the table's, for example "mtu 1280 port
    // 58783", so one comparison covers tunnels and errors alike.
    const std::string got = tunnel ? "mtu " + std::to_string(tunnel->mtu) + " port " + std::to_string(tunnel->rsd_port)
                                   : tunnel.error().text();
    EXPECT_EQ(got, c.outcome);
    if (!tunnel) {
      // Whatever is wrong with the reply, its refusal is reported as kind io; the text alone tells
      // the cases apart.
      EXPECT_EQ(tunnel.error().kind(), DeviceError::Kind::io);
    }
    // Checked for refused replies as well: the handshake and the request should have gone normally
    // before the bad reply was sent.
    EXPECT_TRUE(seen.problems.empty()) << seen.problems.front();
  }
}

TEST(OpenTunnel, AnEarlyEndIsDisconnected) {
  const Bytes whole = phone_sim::tunnel_reply_frame(phone_sim::tunnel_sim_reply_json());
  // The cuts end the reply before its first byte, inside the header, right after a 10-byte header,
  // and one byte short of the whole frame. The last is the closest a cut reply can come to being
  // complete.
  for (std::size_t cut : {std::size_t{0}, std::size_t{4}, std::size_t{10}, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    // close_after_reply supplies the end of the connection that this test is about; the short
    // reply by itself is just data that has not all arrived yet.
    auto tunnel = open_with({.reply = Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)),
                                     .close_after_reply = true});
    ASSERT_FALSE(tunnel);
    // The whole error is compared, so a cut body may not surface as unreadable JSON, nor a cut
    // header as a missing one.
    EXPECT_EQ(tunnel.error(), DeviceError::disconnected());
  }
}

TEST(OpenTunnel, AWrongKeyAndAClosedPortAreDeviceErrors) {
  boost::asio::io_context io;
  // The simulator's key is built from another seed than the client's, so the TCP connect succeeds
  // and the failure comes from the handshake.
  phone_sim::TunnelSim sim(io.get_executor(), {.psk = tunnel_test::test_psk(0x55)});
  const std::uint16_t port = sim.listen();
  TunnelResult wrong_key = test_support::run_until_done(io, open_on(port, tunnel_test::test_psk()));
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error(), DeviceError::io("the phone refused the tunnel's keys"));

  // A port nobody listens on: taken from a listener that is gone again.
  std::uint16_t closed = 0;
  {
    // Port 0 lets the system pick a free port. The acceptor closes at the end of the block, before
    // the connect below, so that connect finds no listener.
    boost::asio::ip::tcp::acceptor acceptor(io, tunnel_test::loopback(0));
    closed = acceptor.local_endpoint().port();
  }
  TunnelResult refused = test_support::run_until_done(io, open_on(closed, tunnel_test::test_psk()));
  ASSERT_FALSE(refused);
  // Only the kind is compared here, since the text of a socket error depends on the platform.
  EXPECT_EQ(refused.error().kind(), DeviceError::Kind::io);
}

// An address must stand alone: the same text with a prefix length behind it is refused, and so is
// a host name, as nothing here resolves names.
TEST(OpenTunnel, TunnelAddressTable) {
  const struct {
    const char* text;
    bool parses;
  } cases[] = {
      {.text = "fd00::2", .parses = true},
      {.text = "fd7b:4f6b:3d2a::1", .parses = true},
      {.text = "192.168.2.1", .parses = true},
      {.text = "fd00::2/64", .parses = false},
      {.text = "192.168.2.1/24", .parses = false},
      {.text = "", .parses = false},
      {.text = "phone.local", .parses = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = device::wifi::parse_tunnel_address(c.text);
    if (c.parses) {
      ASSERT_TRUE(parsed) << parsed.error().text();
      // The round trip holds because the accepted rows are already in the shortest lower-case form
      // that to_string prints. A new row such as "FD00:0::2" would parse but print differently.
      EXPECT_EQ(parsed->to_string(), c.text);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), DeviceError::protocol(std::string("bad tunnel address ") + c.text));
    }
  }
}

}  // namespace
