// Pair set-up against the simulated phone's side, which runs its own SRP
// server and checks everything the host sends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>

#include "base/text.h"
#include "device-protocol/remote_pairing/pair_setup.h"
#include "device-protocol/socket_stream.h"
#include "tests/support/drive.h"
#include "tests/sim/pair_setup_sim.h"
#include "tests/support/matchers.h"

namespace tethrix {
namespace {

namespace asio = boost::asio;
using phone_sim::PairSetupReport;
using phone_sim::PairSetupScript;
using test_support::FailsWith;
using test_support::HasValue;

// Runs the host's pair set-up and a simulated phone against each other on one io_context, over a
// connected pair of local sockets, and compares what the two sides end up with. A test fills a
// PairSetupScript; run_setup starts the phone as a coroutine, drives the host to its outcome,
// copies the client's state, closes the client and then waits for the phone's report. SetupRun
// carries both halves, so a test can hold the host's outcome, keys and peer info against what the
// phone saw. The closing comes before the wait because a phone still reading ends only when the
// host's socket does.
constexpr std::string_view host_identifier = "5C1A9E3B-4D2F-4A6B-8C7D-9E0F1A2B3C4D";

// The script is taken by value, so it lives in the coroutine's own frame. The socket and out are
// references, which run_setup keeps alive until out has a value.
asio::awaitable<void> run_phone(phone_sim::SimSocket& socket, PairSetupScript script,
                                std::optional<PairSetupReport>& out) {
  auto stream = phone_sim::plain_stream(socket);
  PairSetupReport report = co_await phone_sim::serve_pair_setup(*stream, std::move(script));
  boost::system::error_code ignored;
  // Closing the sending side lets a host that still reads see the end of the stream instead of
  // waiting. The error is ignored, since the host may already have closed its end.
  socket.shutdown(phone_sim::SimSocket::shutdown_send, ignored);
  // Set last, because run_setup waits for this value and takes the report as soon as it is there.
  out = std::move(report);
}

// The outcome has three layers: the optional is empty until pair_setup returns, the Result tells
// whether the exchange ran to its end, and the PhoneIdentityOutcome inside tells whether the phone
// proved who it is. A Result with a value can still hold an unproven phone.
struct SetupRun {
  std::optional<Result<PhoneIdentityOutcome>> outcome;
  PairSetupReport report;
  // pair_setup works on this object itself: the tests read back the key pair the phone was sent
  // and the phone's alt IRK from it.
  PairingIdentity identity{.identifier = std::string(host_identifier)};
  // This and the next fields are copied out of the client before it is destroyed. Each optional
  // stays empty when the run ended before the client had that value.
  std::optional<SecretBytes> session_key;
  std::optional<PairingStreamKeys> stream_keys;
  std::optional<PeerDeviceInfo> peer;
  std::uint64_t sequence_number = 0;
};

// The host's side with the default settings but for the code, and its
// identifier.
struct HostSide {
  // Taken from the default settings rather than written out, so that a test which names no code
  // also exercises the default.
  std::string setup_code = PairSetupSettings{}.setup_code;
  std::string identifier = std::string(host_identifier);
};

// Both sides share one thread and one io_context, so the phone moves on only while the host's run
// or the final wait drives the io.
SetupRun run_setup(PairSetupScript script, HostSide host = {}) {
  asio::io_context io;
  asio::local::stream_protocol::socket ours(io);
  asio::local::stream_protocol::socket theirs(io);
  asio::local::connect_pair(ours, theirs);
  phone_sim::SimSocket phone_socket(std::move(theirs));
  std::optional<PairSetupReport> report;
  // This only queues the phone's coroutine; it first runs when pair_setup is driven below. The
  // socket and the report belong to this function, which does not return before the report is set.
  asio::co_spawn(io, run_phone(phone_socket, std::move(script), report), asio::detached);

  SetupRun run;
  run.identity.identifier = host.identifier;
  {
    // The client owns the host's end of the socket pair, so the end of this block is what closes
    // it. The name given here is the one the phone later finds as "name" in the host's info.
    RemotePairingClient client(std::make_unique<RemotePairingSocket>(make_socket_stream(std::move(ours)), "host"),
                               "Test-Mac");
    PairSetupSettings settings;
    settings.setup_code = host.setup_code;
    run.outcome = test_support::run_until_done(io, pair_setup(client, run.identity, settings));
    // Copied here because the client does not outlive the block. The copies are made after
    // failures too, so that tests can check what a failed run leaves behind.
    run.session_key = client.srp_session_key();
    run.stream_keys = client.stream_keys();
    run.peer = client.peer_device_info();
    run.sequence_number = client.sequence_number();
  }  // the client's socket closes here, so a waiting phone sees the end
  // The host can be done before the phone is, for instance when it refuses a message while the
  // phone waits for the next one. The report may be dereferenced only after this wait.
  test_support::run_until(io, [&] { return report.has_value(); });
  run.report = std::move(*report);
  return run;
}

// A std::span has no equality operator, so keys are copied into vectors before they are compared
// with the simulator's.
std::vector<std::uint8_t> to_vector(std::span<const std::uint8_t> b) { return {b.begin(), b.end()}; }

TEST(PairSetup, CompletesWithTheSameKeysOnBothSides) {
  // With consent the phone first answers M1 with a request to wait for the person and sends M2
  // later; without it M2 comes at once. Both paths must end in the same state.
  for (const bool consent : {true, false}) {
    SCOPED_TRACE(consent ? "after consent" : "direct M2");
    PairSetupScript script;
    script.ask_consent = consent;
    // plinkora is held to the exact info form, which phones do not demand.
    script.exact_info_keys = true;
    const SetupRun run = run_setup(script);
    // An ASSERT, since the lines below dereference the Result and would have nothing to read after
    // a failure.
    ASSERT_THAT(*run.outcome, HasValue());
    EXPECT_THAT(run.report.problems, testing::IsEmpty());
    EXPECT_TRUE(run.report.finished);
    EXPECT_FALSE(run.report.code_refused);
    EXPECT_EQ(run.report.m5_refused, "");

    ASSERT_TRUE((*run.outcome)->verified());
    ASSERT_TRUE((*run.outcome)->phone);
    EXPECT_EQ((*run.outcome)->phone->identifier, phone_sim::sim_phone_identifier);
    EXPECT_EQ(to_vector((*run.outcome)->phone->public_key), phone_sim::sim_phone_public_key());

    ASSERT_TRUE(run.session_key);
    // The phone worked out this key with its own SRP code, so equality shows that the two
    // computations agree and not merely that the host is consistent with itself.
    EXPECT_EQ(to_vector(run.session_key->bytes()), run.report.session_key);
    ASSERT_TRUE(run.stream_keys);
    // A block sealed with a stream key opens on the other side.
    const std::vector<std::uint8_t> message = {'t', 'u', 'n', 'n', 'e', 'l'};
    // Each direction is tried with the host's key on one end and the phone's on the other, so
    // swapped direction keys would fail to open here.
    const auto to_phone = seal_chacha(run.stream_keys->client_to_phone.bytes(), "PS-Msg05", message);
    ASSERT_THAT(to_phone, HasValue());
    EXPECT_EQ(phone_sim::sim_open(run.report.client_to_phone, "PS-Msg05", *to_phone), message);
    const auto from_phone = phone_sim::sim_seal(run.report.phone_to_client, "PS-Msg06", message);
    EXPECT_THAT(open_chacha(run.stream_keys->phone_to_client.bytes(), "PS-Msg06", from_phone),
                HasValue(testing::Eq(message)));
    // The round trips above would also pass if one key served both directions; this line rules
    // that out.
    EXPECT_NE(run.report.client_to_phone, run.report.phone_to_client);

    EXPECT_EQ(run.report.host_identifier, host_identifier);
    // The key the phone received in M5 must be the one left in the identity, or a later connection
    // would present a key the phone does not know.
    EXPECT_EQ(run.report.host_public_key, to_vector(run.identity.key_pair.public_key()));
    ASSERT_TRUE(run.identity.phone_alt_irk);
    EXPECT_EQ(to_vector(*run.identity.phone_alt_irk), phone_sim::sim_phone_alt_irk());
    ASSERT_TRUE(run.peer);
    EXPECT_EQ(run.peer->account_id, phone_sim::sim_phone_identifier);
    EXPECT_EQ(run.peer->model, phone_sim::sim_phone_model);
    EXPECT_EQ(run.peer->name, phone_sim::sim_phone_name);
    // The host sends M1, M3 and M5, and each takes one number starting from 0, so the next one is
    // 3. It is 3 with consent as well, so the wait for the person uses up no host number.
    EXPECT_EQ(run.sequence_number, 3u);
  }
}

// Two runs with equal input must differ in the host's public key and in its altIRK, while the
// texts in the info stay fixed.
TEST(PairSetup, SendsAFreshIdentityAndAltIrkEveryTime) {
  const SetupRun first = run_setup({});
  const SetupRun second = run_setup({});
  ASSERT_THAT(*first.outcome, HasValue());
  ASSERT_THAT(*second.outcome, HasValue());
  EXPECT_NE(first.report.host_public_key, second.report.host_public_key);
  // Gives empty bytes when the info has no altIRK, which the length check below then reports as 0
  // instead of 16.
  const auto irk = [](const PairSetupReport& r) {
    for (const auto& [key, value] : r.host_info) {
      if (key == "altIRK") return value.bytes;
    }
    return phone_sim::Bytes{};
  };
  EXPECT_EQ(irk(first.report).size(), 16u);
  EXPECT_NE(irk(first.report), irk(second.report));
  // Looking up a missing key in this map gives an empty text, so an absent field shows up as a
  // failed comparison and not as a crash.
  std::map<std::string, std::string> texts;
  for (const auto& [key, value] : first.report.host_info) texts[key] = std::string(base::as_text(value.bytes));
  EXPECT_EQ(texts["name"], "Test-Mac");
  EXPECT_EQ(texts["model"], "computer-model");
  EXPECT_EQ(texts["btAddr"], "11:22:33:44:55:66");
  EXPECT_EQ(texts["accountID"], host_identifier);
}

TEST(PairSetup, EndsWithTheRightErrorForEachMisbehaviour) {
  using Rejection = PairSetupScript::Rejection;
  using Fault = PairSetupScript::ProofFault;
  // Starts from a default script and applies one change, so each row states only how its phone
  // departs from a well-behaved one. Rows that do not switch ask_consent off keep the default
  // consent step.
  const auto make = [](auto change) {
    PairSetupScript s;
    change(s);
    return s;
  };
  const struct {
    const char* name;
    PairSetupScript script;
    std::string error;
    // The number of the last host message the phone received: 1 means the host stopped at the
    // answer to M1, 3 at M4 and 5 at M6. It shows that the host sent nothing more after the fault.
    int last_host_message;
  } cases[] = {
      {"rejection with text", make([](auto& s) { s.ask_consent = false, s.rejection = Rejection::with_text; }),
       "Pairing rejected: The person declined to pair.", 1},
      {"rejection without userInfo",
       make([](auto& s) { s.ask_consent = false, s.rejection = Rejection::without_user_info; }), "Pairing rejected: ",
       1},
      {"rejection beside consent", make([](auto& s) { s.rejection = Rejection::with_text; }),
       "Pairing rejected: The person declined to pair.", 1},
      {"rejection after consent", make([](auto& s) { s.rejection = Rejection::after_consent; }),
       "Pairing rejected: The person declined to pair.", 1},
      {"error item in M2", make([](auto& s) { s.error_in_m2 = true; }),
       "unexpected response from device: pairing data contained error response during pair consent", 1},
      {"salt without key", make([](auto& s) { s.salt_without_key = true; }),
       "unexpected response from device: pairing data missing salt or public key", 1},
      {"unpadded base64", make([](auto& s) { s.unpadded_base64 = true; }),
       "unexpected response from device: failed to deserialize pairing data bytes in pair consent", 1},
      {"error item in M4", make([](auto& s) { s.error_in_m4 = true; }),
       "Pairing rejected: the set-up code was not accepted", 3},
      {"63-byte proof", make([](auto& s) { s.proof_fault = Fault::short_63; }), "SRP auth failed", 3},
      {"altered proof", make([](auto& s) { s.proof_fault = Fault::altered; }), "SRP auth failed", 3},
      {"error item in M6", make([](auto& s) { s.error_in_m6 = true; }),
       "Pairing rejected: this computer's identity was not accepted", 5},
      {"15-byte altIRK", make([](auto& s) { s.alt_irk_15 = true; }),
       "unexpected response from device: invalid altIRK length in peer device info: expected 16 bytes, got 15", 5},
      {"no model", make([](auto& s) { s.no_model = true; }),
       "unexpected response from device: missing string field `model` in peer device info", 5},
      {"info as an array", make([](auto& s) { s.info_as_array = true; }),
       "unexpected response from device: info OPACK payload is not a dictionary", 5},
      {"block that does not open", make([](auto& s) { s.m6_does_not_open = true; }), "Chacha encryption error", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SetupRun run = run_setup(c.script);
    EXPECT_THAT(*run.outcome, FailsWith(c.error));
    EXPECT_EQ(run.report.last_host_message, c.last_host_message);
    // The faults are all on the phone's side, so what the host sent up to that point must still
    // pass the phone's checks.
    EXPECT_THAT(run.report.problems, testing::IsEmpty());
    // The peer's info is kept only when it was read whole, so even the rows that fail inside M6
    // leave it empty.
    EXPECT_FALSE(run.peer);
    // Stream keys exist once M4 is accepted. Rows ending at 5 got past M4 and keep them; rows
    // ending at 1 or 3 never reached that point.
    if (c.last_host_message == 5) {
      // Keys from M4 on stay; the phone's alt IRK was cleared and not set.
      EXPECT_TRUE(run.stream_keys);
      EXPECT_FALSE(run.identity.phone_alt_irk);
    } else {
      EXPECT_FALSE(run.stream_keys);
    }
  }
}

// The phone runs SRP with its own code and refuses a proof made with any
// other, with the authentication error in M4 and nothing after it.
TEST(PairSetup, AnyOtherCodeIsRefusedAtM4) {
  // The codes are compared through the SRP proof, so they must match as exact text: "00000" is
  // refused against "000000" although both read as zero.
  const struct {
    const char* name;
    std::string phone_code;
    std::string host_code;
  } cases[] = {
      {"the code of the old default", "000000", "318524"},
      {"one digit short", "000000", "00000"},
      {"empty", "000000", ""},
      {"a phone that shows its own code", "482915", "000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PairSetupScript script;
    script.setup_code = c.phone_code;
    const SetupRun run = run_setup(script, {.setup_code = c.host_code});
    EXPECT_THAT(*run.outcome, FailsWith("Pairing rejected: the set-up code was not accepted"));
    // Set by the phone itself, which tells a refused code apart from another failure that would
    // also end the run at M3.
    EXPECT_TRUE(run.report.code_refused);
    EXPECT_EQ(run.report.last_host_message, 3);
    EXPECT_FALSE(run.report.finished);
    EXPECT_THAT(run.report.problems, testing::IsEmpty());
    EXPECT_FALSE(run.stream_keys);
  }
  // The counterpart to the last row: a code other than the default works when both sides use it,
  // so the refusals above come from the mismatch and not from the code.
  PairSetupScript shows_code;
  shows_code.setup_code = "482915";
  EXPECT_THAT(*run_setup(shows_code, {.setup_code = "482915"}).outcome, HasValue());
}

// A host the phone cannot keep is told so in M6, never answered as paired.
TEST(PairSetup, AnM5ThePhoneCannotUseIsRefused) {
  // An empty identifier passes M1 to M4, where it plays no part, and is first seen by the phone in
  // M5.
  const SetupRun run = run_setup({}, {.identifier = ""});
  EXPECT_THAT(*run.outcome, FailsWith("Pairing rejected: this computer's identity was not accepted"));
  // The report names the M5 field the phone turned down, so the test fails if the refusal came for
  // another reason.
  EXPECT_EQ(run.report.m5_refused, "identifier");
  EXPECT_EQ(run.report.last_host_message, 5);
  EXPECT_FALSE(run.report.finished);
  EXPECT_FALSE(run.peer);
}

// The exchange itself completes, so the Result has a value, yet the phone is not proven. Callers
// must look at verified() and not only at the Result; phone stays empty so that an unproven key
// cannot be taken by mistake.
TEST(PairSetup, ABadPhoneSignatureIsNoProvenIdentity) {
  PairSetupScript script;
  script.bad_m6_signature = true;
  const SetupRun run = run_setup(script);
  ASSERT_THAT(*run.outcome, HasValue());
  EXPECT_EQ((*run.outcome)->check, PhoneIdentityCheck::bad_signature);
  EXPECT_FALSE((*run.outcome)->verified());
  EXPECT_FALSE((*run.outcome)->phone);
}

// The host must not hold the phone to one particular text in the frame's magic: with this one in
// its place the run still ends in a verified identity.
TEST(PairSetup, AnyFrameMagicFromThePhoneIsRead) {
  PairSetupScript script;
  script.magic = "XPairing!";
  const SetupRun run = run_setup(script);
  ASSERT_THAT(*run.outcome, HasValue());
  EXPECT_TRUE((*run.outcome)->verified());
}

}  // namespace
}  // namespace tethrix
