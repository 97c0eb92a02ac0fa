// The lockdown client against the simulated phone behind the simulated
// usbmuxd: a typical USB session, then each refusal and failure.
#include "device-protocol/lockdown/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/local/connect_pair.hpp>

#include "device-protocol/plist_frame.h"
#include "device-protocol/socket_stream.h"
#include "device-protocol/tls/tls_session.h"
#include "device-protocol/usbmuxd/client.h"
#include "tests/device-protocol/lockdown_fixture.h"
#include "tests/support/matchers.h"

namespace tethrix {
namespace {

namespace asio = boost::asio;
using test_support::FailsWith;
using test_support::HasValue;
using test_support::LockdownTest;
using K = DeviceLibraryErrorKind;

using LockdownSession = LockdownTest;

// One message to a started service and its echo back.
asio::awaitable<Result<plist::Dictionary>> ping(DeviceConnection& connection) {
  // The message has no Service entry, so one found in the answer was added by the peer. The
  // connection is held by reference across suspensions and must outlive the coroutine.
  plist::Dictionary message;
  message.set("Command", plist::Value("Ping"));
  CO_TRY_VOID(co_await send_plist(connection, std::move(message)));
  co_return co_await read_plist(connection);
}

// Follows the order a real user needs: find the phone, fetch its pairing record, open a lockdown
// session, ask for a service, then connect to the port it was given. The two rows vary TLS version
// and service kind together, so two rounds cover both values of each without running all four
// combinations.
TEST_F(LockdownSession, TypicalUsbSession) {
  const struct {
    const char* name;
    phone_sim::TlsVersion version;
    const char* negotiated;
    bool service_ssl;
  } cases[] = {
      {"TLS 1.3, plain service", phone_sim::TlsVersion::tls13, "TLSv1.3", false},
      {"TLS 1.2, TLS service", phone_sim::TlsVersion::tls12, "TLSv1.2", true},
  };
  // The returned record is ignored because each round fetches its own through the provider, as a
  // real client would. One call covers both rounds.
  trust_host();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must be set before the client connects, as it limits what the coming handshake can agree on.
    // It is only an upper bound, so the version actually negotiated is checked further down.
    phone.set_tls_max_version(c.version);
    // The second round registers the same name again with TLS on, and the flag in the StartService
    // reply has to follow the new setting.
    phone.add_service("com.apple.springboardservices", {.ssl = c.service_ssl});

    // The phone is listed and its pairing record handed out.
    auto mux = run(connect_usbmuxd(UsbmuxdUnixSocket{(folder / "usbmuxd").string()}, 1));
    ASSERT_THAT(mux, HasValue());
    auto devices = run(get_devices(*mux));
    ASSERT_THAT(devices, HasValue(testing::SizeIs(1)));
    EXPECT_EQ((*devices)[0].udid, test_support::sim_udid);
    const UsbmuxdProvider phone_provider = provider();
    auto file = run(phone_provider.get_pairing_file());
    ASSERT_THAT(file, HasValue());

    LockdownClient client = connect();
    EXPECT_THAT(run(client.query_type()), HasValue(std::string("com.apple.mobile.lockdown")));
    // No id exists until the phone has answered StartSession.
    EXPECT_FALSE(client.session_id());
    // The false inside the result is the legacy flag, not a failure: the simulated phone reports
    // version 17.4, and 17 is not below 5.
    EXPECT_THAT(run(client.start_session(*file)), HasValue(false));
    EXPECT_THAT(client.session_id(), testing::Optional(testing::StartsWith("SIM-SESSION-")));

    // Inside TLS now; the phone's side of the handshake has finished once it
    // answers.
    EXPECT_THAT(run(client.get_value("DeviceName", std::nullopt)), HasValue(plist::Value("Simulated iPhone")));
    EXPECT_EQ(phone.last_tls_version(), c.negotiated);
    // With a domain and no key the answer is a whole dictionary instead of a single value, hence
    // the check on its type before looking inside.
    auto disk = run(client.get_value(std::nullopt, "com.apple.disk_usage"));
    ASSERT_THAT(disk, HasValue());
    ASSERT_TRUE(disk->as_dict());
    EXPECT_TRUE(disk->as_dict()->contains("TotalDiskCapacity"));

    auto started = run(client.lockdown_start_service("com.apple.springboardservices"));
    ASSERT_THAT(started, HasValue());
    EXPECT_EQ(started->ssl, c.service_ssl);
    auto service = run(phone_provider.connect(started->port));
    ASSERT_THAT(service, HasValue());
    // The service connection is separate from the lockdown one and does not inherit its TLS. The
    // handshake has to come before the first message and only when the reply asked for it,
    // otherwise one side would send plist bytes where the other expects TLS records. The same
    // pairing record serves both connections.
    if (started->ssl) {
      ASSERT_THAT(run(start_tls_session(*service, *file)), HasValue());
    }
    auto echo = run(ping(*service));
    ASSERT_THAT(echo, HasValue());
    EXPECT_EQ(*echo->find("Service"), plist::Value("com.apple.springboardservices"));
    EXPECT_EQ(*echo->find_dict("Echo")->find("Command"), plist::Value("Ping"));

    // The port served one connection only.
    auto again = run(phone_provider.connect(started->port));
    // The refusal must already show at connect, as a usbmuxd error, not later as a failed read.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), K::Usbmuxd);
  }
  // Counts over both rounds, one request per row. The refused second connect adds none, because it
  // goes to the port directly without asking lockdown again.
  EXPECT_THAT(request_names(), testing::Contains("StartService").Times(2));
}

TEST_F(LockdownSession, StartSessionSendsTheRecordsIdentifiersAfterTheVersionProbe) {
  const PairingFile file = trust_host();
  LockdownClient client = connect();
  ASSERT_THAT(run(client.start_session(file)), HasValue(false));
  // Exactly two requests: the version probe and StartSession. Stopping here on any other count
  // also protects the indexing below.
  ASSERT_EQ(phone.requests().size(), 2u);
  const plist::Dictionary& probe = phone.requests()[0];
  EXPECT_EQ(*probe.find("Request"), plist::Value("GetValue"));
  EXPECT_EQ(*probe.find("Key"), plist::Value("ProductVersion"));
  // Comparing the whole dictionary also catches an entry that should not be sent.
  const plist::Dictionary expected{
      {"Label", plist::Value("plinkora")},
      {"Request", plist::Value("StartSession")},
      {"HostID", plist::Value(test_support::sim_host_id)},
      {"SystemBUID", plist::Value(test_support::sim_buid)},
  };
  EXPECT_EQ(phone.requests()[1], expected);
}

// The value returned by start_session is the legacy flag worked out from the probe: "4.3.5" has
// major version 4, below 5, so it is true. The integer 4 is not text and gives false despite being
// below 5, and a refused read gives false too.
TEST_F(LockdownSession, VersionProbeGivesTheLegacyFlagAndNeverFailsTheSession) {
  const struct {
    const char* name;
    std::optional<plist::Value> version;  // nullopt: the phone refuses the read
    bool legacy;
  } cases[] = {
      {"old phone", plist::Value("4.3.5"), true},
      {"current phone", plist::Value("17.4"), false},
      {"not text", plist::Value(4), false},
      {"refused", std::nullopt, false},
  };
  const PairingFile file = trust_host();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.version) {
      phone.set_value("ProductVersion", *c.version);
      // An empty fault lifts one set by an earlier row. All rows share the same phone, so this
      // keeps them independent of their order.
      phone.set_fault("GetValue", {});
    } else {
      phone.set_fault("GetValue", {.kind = phone_sim::LockdownFault::Kind::error_text, .text = "GetProhibited"});
    }
    LockdownClient client = connect();
    EXPECT_THAT(run(client.start_session(file)), HasValue(c.legacy));
    // Shows that the session request still went out after a probe that gave nothing usable.
    EXPECT_EQ(request_names().back(), "StartSession");
  }
}

// The first two rows rely on the phone's own refusals, the others on canned replies. The test
// never takes a canned reply back, so rows without one belong ahead of those that set one. The
// integer 7 in Error cannot match a known error name, yet it still counts as an error reply and
// not as a missing Value.
TEST_F(LockdownSession, GetValueRefusals) {
  phone.prohibit("SecretValue");
  const struct {
    const char* name;
    const char* key;
    std::optional<plist::Dictionary> reply;
    K kind;
  } cases[] = {
      {"prohibited", "SecretValue", std::nullopt, K::GetProhibited},
      {"missing", "NoSuchKey", std::nullopt, K::UnknownErrorType},
      {"integer error", "DeviceName", plist::Dictionary{{"Error", plist::Value(7)}}, K::UnknownErrorType},
      {"no Value", "DeviceName", plist::Dictionary{{"Request", plist::Value("GetValue")}}, K::UnexpectedResponse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply) phone.set_reply("GetValue", *c.reply);
    LockdownClient client = connect();
    auto value = run(client.get_value(c.key, std::nullopt));
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().kind(), c.kind) << value.error().diagnostic();
    // An error reply leaves the connection usable.
    if (c.kind != K::UnexpectedResponse) {
      EXPECT_THAT(run(client.query_type()), HasValue());
    }
  }
}

// Each row must fail with both the right kind and the complete text, prefix included, and must
// leave the client without a session id. As with GetValue, the row that needs the phone's own
// answer stands before the canned ones.
TEST_F(LockdownSession, StartSessionRefusals) {
  const struct {
    const char* name;
    bool trusted;
    std::optional<plist::Dictionary> reply;
    K kind;
    const char* text;
  } cases[] = {
      {"unknown host", false, std::nullopt, K::InvalidHostID, "device does not have pairing file"},
      {"SSL flag false", true, plist::Dictionary{{"EnableSessionSSL", plist::Value(false)}}, K::UnexpectedResponse,
       "unexpected response from device: EnableSessionSSL is false in StartSession response"},
      {"SSL flag as text", true, plist::Dictionary{{"EnableSessionSSL", plist::Value("true")}}, K::UnexpectedResponse,
       "unexpected response from device: missing EnableSessionSSL in StartSession response"},
      {"unknown error text", true, plist::Dictionary{{"Error", plist::Value("BrandNewError")}}, K::UnknownErrorType,
       "unknown error `BrandNewError` returned from device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PairingFile file = trust_host();
    // Changes only this row's copy of the record. The phone still trusts the original id, so it
    // does not know the host that introduces itself.
    if (!c.trusted) file.host_id = "11111111-2222-3333-4444-555555555555";
    if (c.reply) phone.set_reply("StartSession", *c.reply);
    LockdownClient client = connect();
    auto started = run(client.start_session(file));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind(), c.kind);
    EXPECT_EQ(started.error().text(), c.text);
    EXPECT_FALSE(client.session_id());
  }
}

// The SSL flag alone decides the switch to TLS; the session id is merely stored when there is one.
// A value read after the switch proves that both ends changed over, since a client still sending
// plain text would get no valid answer.
TEST_F(LockdownSession, SessionWithoutSessionIdStillSwitchesToTls) {
  const PairingFile file = trust_host();
  phone.set_reply("StartSession", plist::Dictionary{{"EnableSessionSSL", plist::Value(true)}});
  LockdownClient client = connect();
  ASSERT_THAT(run(client.start_session(file)), HasValue(false));
  EXPECT_FALSE(client.session_id());
  EXPECT_THAT(run(client.get_value("ProductVersion", std::nullopt)), HasValue(plist::Value("17.4")));
  EXPECT_EQ(phone.last_tls_version(), "TLSv1.3");
}

// The canned rows name a service the phone does not have. Its own answer would be InvalidService,
// so the different error shows that the canned reply was the one read. Port 70000 must be refused,
// not cut to 16 bits, which would give 4464.
TEST_F(LockdownSession, StartServiceRefusals) {
  phone.add_service("com.apple.locked", {.refusal = "PasswordProtected"});
  const struct {
    const char* name;
    const char* service;
    std::optional<plist::Dictionary> reply;
    K kind;
    const char* text;
  } cases[] = {
      {"unknown service", "com.apple.none", std::nullopt, K::UnknownErrorType,
       "unknown error `InvalidService` returned from device"},
      {"refused while locked", "com.apple.locked", std::nullopt, K::PasswordProtected, "device is locked"},
      {"port out of range", "com.apple.none", plist::Dictionary{{"Port", plist::Value(70000)}}, K::UnexpectedResponse,
       "unexpected response from device: Port is out of range in StartService response"},
      {"negative port", "com.apple.none", plist::Dictionary{{"Port", plist::Value(-1)}}, K::UnexpectedResponse,
       "unexpected response from device: Port is not an unsigned integer in StartService response"},
      {"port as text", "com.apple.none", plist::Dictionary{{"Port", plist::Value("49152")}}, K::UnexpectedResponse,
       "unexpected response from device: missing Port in StartService response"},
  };
  const PairingFile file = trust_host();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply) phone.set_reply("StartService", *c.reply);
    LockdownClient client = connect();
    // Needed first, because without a session the phone answers SessionInactive and none of these
    // refusals would be reached.
    ASSERT_THAT(run(client.start_session(file)), HasValue());
    auto started = run(client.lockdown_start_service(c.service));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind(), c.kind);
    EXPECT_EQ(started.error().text(), c.text);
  }
  // The request carries no Label.
  const plist::Dictionary& last = phone.requests().back();
  // This is the request of the table's last row, so the service name expected next depends on
  // which row stands there.
  EXPECT_FALSE(last.contains("Label"));
  EXPECT_EQ(*last.find("Service"), plist::Value("com.apple.none"));
}

TEST_F(LockdownSession, StartServiceWithoutSessionIsRefusedByThePhone) {
  // The service is registered, so the missing session is the only reason left for a refusal.
  phone.add_service("com.apple.afc", {});
  LockdownClient client = connect();
  auto started = run(client.lockdown_start_service("com.apple.afc"));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), K::SessionInactive);
}

TEST_F(LockdownSession, PhoneClosingBeforeItsReplyIsASocketError) {
  const PairingFile file = trust_host();
  const char* requests[] = {"QueryType", "StartSession"};
  for (const char* request : requests) {
    SCOPED_TRACE(request);
    // The fault is tied to one request name. In the StartSession round the version probe is
    // therefore answered normally, and the connection closes only at the session request itself.
    phone.set_fault(request, {.kind = phone_sim::LockdownFault::Kind::close_before_reply});
    LockdownClient client = connect();
    // The two calls return results with different value types, a string and a flag, so only their
    // common error type can come out of one conditional expression.
    auto failed = std::string(request) == "QueryType" ? run(client.query_type()).error()
                                                      : run(client.start_session(file)).error();
    EXPECT_EQ(failed.kind(), K::Socket);
    phone.set_fault(request, {});
  }
}

TEST_F(LockdownSession, ConnectFailureComesBackUnchanged) {
  // With no handler on the lockdown port the connect itself is refused, before any lockdown
  // request could be sent.
  usbmuxd.clear_port_handler(test_support::sim_device_id, lockdown_port);
  auto client = run(connect_lockdown(provider()));
  ASSERT_FALSE(client);
  // Has to stop the test on another kind, since the usbmuxd details are dereferenced next.
  ASSERT_EQ(client.error().kind(), K::Usbmuxd);
  EXPECT_EQ(client.error().usbmuxd()->kind, UsbmuxdError::Kind::ConnectionRefused);
}

}  // namespace
}  // namespace tethrix

namespace tethrix {
namespace {

// A service peer that reads the check-in and answers with `replies`.
asio::awaitable<std::optional<plist::Dictionary>> answer_checkin(asio::local::stream_protocol::socket socket,
                                                                 std::vector<plist::Dictionary> replies) {
  // Socket and replies are taken by value so that they live in the coroutine's frame; it runs
  // after the spawning expression has ended, when references to temporaries would dangle.
  DeviceConnection peer(make_socket_stream(std::move(socket)), "peer");
  std::array<std::uint8_t, plist_frame_header_size> header{};
  if (!co_await read_exact(*peer.stream(), header)) co_return std::nullopt;
  auto length = decode_plist_frame_length(header);
  // The header gives the body's size; one that does not decode leaves the body empty.
  std::vector<std::uint8_t> body(length ? *length : 0);
  if (!co_await read_exact(*peer.stream(), body)) co_return std::nullopt;
  auto request = decode_plist_reply(body);
  // The replies go out whether or not the request decoded, so the client is not left waiting. Send
  // results are dropped because the test judges the exchange by what the client returns, and a
  // client may stop after a bad first reply.
  for (auto& reply : replies) (void)co_await send_plist(peer, std::move(reply));
  co_return request ? std::optional<plist::Dictionary>(*request) : std::nullopt;
}

// In the mismatch row the second reply is correct, so the error can only stem from the first. In
// the last row the first is correct, which shows that the second is checked as well.
TEST(RsdCheckin, SendsTheCheckInAndReadsBothReplies) {
  const plist::Dictionary checkin{{"Request", plist::Value("RSDCheckin")}};
  const plist::Dictionary start{{"Request", plist::Value("StartService")}};
  const plist::Dictionary other{{"Request", plist::Value("Other")}};
  const struct {
    const char* name;
    std::vector<plist::Dictionary> replies;
    const char* error;
  } cases[] = {
      {"both replies", {checkin, start}, nullptr},
      {"first mismatched", {other, start}, "RSDCheckin request field mismatch"},
      {"second missing its field", {checkin, plist::Dictionary{}}, "missing Request field in StartService response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the sockets and the connection so that it is destroyed after them; they
    // depend on it.
    asio::io_context io;
    asio::local::stream_protocol::socket ours(io);
    asio::local::stream_protocol::socket theirs(io);
    asio::local::connect_pair(ours, theirs);
    std::optional<plist::Dictionary> received;
    // Only queues the peer. It makes progress once the context is run for the client below, and
    // the two then take turns on the same thread.
    asio::co_spawn(io, answer_checkin(std::move(theirs), c.replies),
                   [&](std::exception_ptr, std::optional<plist::Dictionary> request) { received = std::move(request); });
    DeviceConnection connection(make_socket_stream(std::move(ours)), "plinkora");
    auto checked = test_support::run_until_done(io, rsd_checkin(connection));
    if (c.error) {
      EXPECT_THAT(checked, FailsWith(testing::EndsWith(c.error)));
    } else {
      EXPECT_THAT(checked, HasValue());
    }
    // The client can finish while the peer is still sending, for instance after a mismatched first
    // reply. The context is run on until the peer has handed over the request, which is
    // dereferenced next.
    test_support::run_until(io, [&] { return received.has_value(); });
    // The label in the request has to be the name the connection was created with.
    EXPECT_EQ(*received, rsd_checkin_request("plinkora"));
  }
}

}  // namespace
}  // namespace tethrix
