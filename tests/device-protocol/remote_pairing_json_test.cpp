// The JSON read beside the property-list one on the same framer, the
// recorder's bound, and the pair-verify attempt before pair set-up.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "device-protocol/remote_pairing/connect.h"
#include "device-protocol/remote_pairing/socket.h"
#include "tests/device-protocol/memory_stream.h"
#include "tests/support/drive.h"
#include "tests/support/matchers.h"

namespace tethrix {
namespace {

namespace asio = boost::asio;
using test::MemoryStream;
using test::MemoryStreamState;
using test::pairing_frame;
using test_support::FailsWith;
using test_support::run_until_done;

// Holds one in-memory stream state that the socket reads from. The state is shared, so a test can
// queue frames after the socket exists, or put a second socket over the same bytes.
struct Frames {
  asio::io_context io;
  std::shared_ptr<MemoryStreamState> state = std::make_shared<MemoryStreamState>();
  RemotePairingSocket socket{std::make_unique<MemoryStream>(state), "host"};

  // Appends rather than replaces, so several replies wait in order and each read takes the next
  // frame.
  void reply(std::string_view json) {
    const auto frame = pairing_frame(json);
    state->to_read.insert(state->to_read.end(), frame.begin(), frame.end());
  }
};

TEST(PairingJsonRead, KeepsNullsThatThePropertyListReadRefuses) {
  Frames f;
  const std::string text = R"({"message":{"plain":{"_0":{"response":{"_1":{"handshake":null}}}}},"sequenceNumber":0})";
  f.reply(text);
  f.reply(text);
  const auto json = run_until_done(f.io, read_pairing_json(f.socket));
  ASSERT_TRUE(json.has_value());
  // The plain envelope is stripped down to the value under _0, and the null inside it survives.
  EXPECT_EQ(json->dump(), R"({"response":{"_1":{"handshake":null}}})");
  // The second copy of the same text fails here, because a property list has no null to convert it
  // to.
  EXPECT_FALSE(run_until_done(f.io, read_pairing_message(f.socket)).has_value());
}

TEST(PairingJsonRead, GivesAnEncryptedMessageWholeAndRefusesText) {
  Frames f;
  f.reply(R"({"message":{"streamEncrypted":{"_0":"AAAA"}},"originatedBy":"device"})");
  f.reply("{not json");
  const auto json = run_until_done(f.io, read_pairing_json(f.socket));
  ASSERT_TRUE(json.has_value());
  // Only a plain envelope is stripped, so the path to the ciphertext still starts at message.
  EXPECT_EQ((*json)["message"]["streamEncrypted"]["_0"], "AAAA");
  EXPECT_FALSE(run_until_done(f.io, read_pairing_json(f.socket)).has_value());
  // The stream ends inside a frame's header.
  EXPECT_FALSE(run_until_done(f.io, read_pairing_json(f.socket)).has_value());
}

TEST(ReceivedMessages, KeepsNoMoreThanItsBound) {
  ReceivedMessages received(3);
  for (int i = 0; i < 5; ++i) received.append(plist::Value(i));
  const auto kept = received.take();
  ASSERT_EQ(kept.size(), 3u);
  // Of the values 0 to 4 the first three stay, so the last one kept is 2: once full, the recorder
  // drops new messages, not old ones.
  EXPECT_EQ(kept.back().as_i64(), 2);
  EXPECT_TRUE(received.take().empty());
}

TEST(ConnectRemotePairing, APhoneAcceptingANewIdentityIsRefused) {
  Frames f;
  auto owned = std::make_unique<RemotePairingSocket>(std::make_unique<MemoryStream>(f.state), "host");
  RemotePairingClient client(std::move(owned), "Test-Mac");
  // The handshake, then an M2 without an error item whose proof cannot be
  // checked, and an M4 that accepts.
  f.reply(R"({"message":{"plain":{"_0":{"response":{"_1":{"handshake":{"_0":{}}}}}}}})");
  // The list begins with a one-byte item of value 2, then announces 32 bytes under tag 3; the
  // resize supplies those bytes, giving 37 in all.
  std::vector<std::uint8_t> m2{6, 1, 2, 3, 32};
  m2.resize(m2.size() + 32, 9);
  f.reply(std::string(R"({"message":{"plain":{"_0":{"event":{"_0":{"pairingData":{"_0":{"data":")") +
          base::base64_encode(m2) + R"("}}}}}}}})");
  f.reply(R"({"message":{"plain":{"_0":{"event":{"_0":{"pairingData":{"_0":{"data":"BgEE"}}}}}}}})");
  PairingIdentity identity{.identifier = "HOST"};
  identity.key_pair = *Ed25519KeyPair::from_seed(std::vector<std::uint8_t>(32, 1));
  PairSetupSettings settings;
  // All three replies are queued before this runs, since nothing feeds the stream while the
  // coroutine is being driven. The accepting M4 must still end in an error.
  const auto outcome = run_until_done(f.io, connect_remote_pairing(client, identity, settings));
  EXPECT_THAT(outcome, FailsWith(testing::HasSubstr("an identity it was never given")));
}

}  // namespace
}  // namespace tethrix
