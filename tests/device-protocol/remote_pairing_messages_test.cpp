/*
 * Checks the pairing messages from the frame bytes up to the client calls, over an in-memory
 * stream instead of a device. A test queues device replies in the stream state, drives one
 * coroutine to its end, then compares the returned value or error and the JSON texts that were
 * written. Replies have to be queued before the call that reads them. The frame tests use the free
 * functions on the socket and pass sequence numbers themselves, while the client tests rely on the
 * counter the client keeps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>

#include "base/text.h"
#include "device-protocol/remote_pairing/client.h"
#include "device-protocol/remote_pairing/frame.h"
#include "tests/support/drive.h"
#include "tests/device-protocol/memory_stream.h"
#include "tests/support/matchers.h"

namespace tethrix {
namespace {

namespace asio = boost::asio;
using test::MemoryStream;
using test::MemoryStreamState;
using test::pairing_frame;
using test_support::FailsWith;
using test_support::HasValue;
using test_support::run_until_done;
using K = DeviceLibraryErrorKind;

// One host side of a conversation. The client owns the socket, and the raw pointer beside it lets
// frame tests use that same socket, so it is valid only while the client lives.
struct Conversation {
  asio::io_context io;
  std::shared_ptr<MemoryStreamState> state = std::make_shared<MemoryStreamState>();
  RemotePairingSocket* socket = nullptr;
  std::unique_ptr<RemotePairingClient> client;

  Conversation() {
    // The pointer is taken before the move, because afterwards this local no longer holds the
    // socket.
    auto owned = std::make_unique<RemotePairingSocket>(std::make_unique<MemoryStream>(state), "host");
    socket = owned.get();
    client = std::make_unique<RemotePairingClient>(std::move(owned), "Test-Mac");
  }
  void reply(std::string_view json, std::string_view magic = "RPPairing") {
    const auto frame = pairing_frame(json, magic);
    state->to_read.insert(state->to_read.end(), frame.begin(), frame.end());
  }
  // Splits everything written so far back into the JSON text of each frame, in the order sent.
  std::vector<std::string> sent() const { return test::frame_texts(state->written); }
  // Drives any coroutine on this context to completion, including one that belongs to a client
  // built outside this struct.
  template <class T>
  T run(asio::awaitable<T> op) {
    return run_until_done(io, std::move(op));
  }
};

TEST(PairingFrame, WritesMagicBigEndianLengthAndCompactJson) {
  const auto frame = encode_pairing_frame(nlohmann::json::object());
  ASSERT_THAT(frame, HasValue());
  // An empty object is the two bytes 7b7d, so the length field reads 0002 with its high byte
  // first.
  EXPECT_EQ(base::hex_lower(*frame), base::hex_lower(std::string_view("RPPairing")) + "0002" + "7b7d");

  nlohmann::json big = nlohmann::json::object();
  big["x"] = std::string(65535 - 8, 'a');  // {"x":"..."} is 8 bytes of syntax
  // The body is now 65535 bytes, the largest a two-byte length can state.
  ASSERT_THAT(encode_pairing_frame(big), HasValue());
  // The 11 bytes ahead of the body are nine of magic and two of length.
  EXPECT_EQ(encode_pairing_frame(big)->size(), 11u + 65535u);
  // One more letter makes 65536 bytes, which must be refused, as the length field would otherwise
  // wrap to zero.
  big["x"] = std::string(65535 - 7, 'a');
  const auto refused = encode_pairing_frame(big);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), K::Json);
}

TEST(PairingFrame, ReadsBodiesAndConvertsJsonToPlist) {
  // Unwrapping happens for message.plain._0 alone; other documents come back whole. In the numbers
  // case, 18446744073709551615 still fits an unsigned 64-bit integer, while the next value up
  // becomes a double, and 1e2 is a real 100.0 although it is a whole number.
  const struct {
    const char* name;
    std::string json;
    plist::Value body;
  } cases[] = {
      {.name = "plain envelope unwrapped",
       .json = R"({"message":{"plain":{"_0":{"a":1}}},"originatedBy":"device","sequenceNumber":0})",
       .body = plist::Value(plist::Dictionary{{"a", plist::Value(1)}})},
      {.name = "no message: the whole document", .json = R"({"b":true})",
       .body = plist::Value(plist::Dictionary{{"b", plist::Value(true)}})},
      {.name = "streamEncrypted: the whole document", .json = R"({"message":{"streamEncrypted":{"_0":"AA=="}}})",
       .body = plist::Value(plist::Dictionary{
           {"message", plist::Value(plist::Dictionary{
                           {"streamEncrypted", plist::Value(plist::Dictionary{{"_0", plist::Value("AA==")}})}})}})},
      {.name = "members in name order", .json = R"({"z":1,"a":2})",
       .body = plist::Value(plist::Dictionary{{"a", plist::Value(2)}, {"z", plist::Value(1)}})},
      {.name = "numbers", .json = R"([-9223372036854775808,18446744073709551615,18446744073709551616,1.5,1e2,"s"])",
       .body = plist::Value(plist::Array{plist::Value(std::numeric_limits<std::int64_t>::min()),
                                         plist::Value(std::numeric_limits<std::uint64_t>::max()),
                                         plist::Value(18446744073709551616.0), plist::Value(1.5),
                                         plist::Value(100.0), plist::Value("s")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new conversation for each case keeps unread bytes of one case out of the next.
    Conversation conv;
    conv.reply(c.json, "XXXXXXXXX");  // any nine bytes stand for the magic
    const auto body = conv.run(read_pairing_message(*conv.socket));
    ASSERT_THAT(body, HasValue());
    EXPECT_EQ(*body, c.body);
  }
}

TEST(PairingFrame, RefusesBodiesWithoutPlistForm) {
  // The brackets balance, so this is valid JSON and only its depth of 70 can cause the refusal.
  std::string deep(70, '[');
  deep += std::string(70, ']');
  // The error kind tells two failures apart: Json when a whole frame arrived but its text has no
  // property-list form, Socket when the stream ended early. The last case announces five bytes of
  // text and delivers one.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    K kind;
  } cases[] = {
      {.name = "not JSON", .bytes = pairing_frame("{"), .kind = K::Json},
      {.name = "a null", .bytes = pairing_frame(R"({"a":[null]})"), .kind = K::Json},
      {.name = "too deep", .bytes = pairing_frame(deep), .kind = K::Json},
      {.name = "ends in the header", .bytes = {'R', 'P'}, .kind = K::Socket},
      {.name = "ends in the text", .bytes = {'R', 'P', 'P', 'a', 'i', 'r', 'i', 'n', 'g', 0, 5, '{'}, .kind = K::Socket},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversation conv;
    // The bytes are set directly because two of the cases are not complete frames.
    conv.state->to_read = c.bytes;
    const auto body = conv.run(read_pairing_message(*conv.socket));
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind(), c.kind);
  }
}

TEST(PairingFrame, SendsEnvelopesAndPlistBodiesAsJson) {
  Conversation conv;
  // Data has no JSON type of its own, so the bytes 1 and 2 go out as the array [1,2]. The members
  // are given as z then a and are written in name order.
  const plist::Value body(plist::Dictionary{{"z", plist::Value(plist::Data{1, 2})},
                                            {"a", plist::Value(plist::Array{plist::Value(2.5), plist::Value(false)})}});
  ASSERT_THAT(conv.run(send_plain_message(*conv.socket, body, 3)), HasValue());
  // These two bytes appear as the base64 text 3q0= in the second expected frame.
  std::vector<std::uint8_t> sealed = {0xDE, 0xAD};
  ASSERT_THAT(conv.run(send_encrypted_message(*conv.socket, sealed, 4)), HasValue());
  // Sending JSON directly keeps the null, which a body that goes through a property list could not
  // carry.
  nlohmann::json json_body = nlohmann::json::parse(R"({"y":null,"b":1})");
  ASSERT_THAT(conv.run(send_plain_json(*conv.socket, json_body, 5)), HasValue());
  EXPECT_THAT(conv.sent(), testing::ElementsAre(
                               R"({"message":{"plain":{"_0":{"a":[2.5,false],"z":[1,2]}}},"originatedBy":"host","sequenceNumber":3})",
                               R"({"message":{"streamEncrypted":{"_0":"3q0="}},"originatedBy":"host","sequenceNumber":4})",
                               R"({"message":{"plain":{"_0":{"b":1,"y":null}}},"originatedBy":"host","sequenceNumber":5})"));

  // Values that JSON cannot express are refused, not approximated. The integer is 2 to the 64th,
  // one above the unsigned range; reading that number from JSON gives a double, but an integer of
  // that size is not turned into one when sent.
  const plist::Value no_json[] = {plist::Value(plist::Date{0}), plist::Value(plist::Uid{1}),
                                  plist::Value(plist::Integer{plist::Int128{1} << 64}),
                                  plist::Value(std::numeric_limits<double>::infinity())};
  for (const plist::Value& v : no_json) {
    SCOPED_TRACE(plist::type_name(v));
    Conversation refused;
    const auto sent = refused.run(send_plain_message(*refused.socket, v, 0));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind(), K::Json);
    // Conversion has to fail before the first write, or the device would be left with part of a
    // frame.
    EXPECT_TRUE(refused.state->written.empty());
  }
}

TEST(PairingClient, CountsOnlySuccessfulSends) {
  Conversation conv;
  conv.state->fail_writes = true;
  const plist::Dictionary data{{"data", plist::Value("AA==")}};
  const auto failed = conv.run(send_pairing_data(*conv.client, data));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), K::Socket);
  // A failed send leaves the counter alone, so the number 0 is still free for the next message.
  EXPECT_EQ(conv.client->sequence_number(), 0u);
  conv.state->fail_writes = false;
  ASSERT_THAT(conv.run(send_pairing_data(*conv.client, data)), HasValue());
  ASSERT_THAT(conv.run(send_pair_verify_failed(*conv.client)), HasValue());
  // The counter holds the number the next message will take: two sends used 0 and 1.
  EXPECT_EQ(conv.client->sequence_number(), 2u);
  EXPECT_THAT(conv.sent(),
              testing::ElementsAre(
                  R"({"message":{"plain":{"_0":{"event":{"_0":{"pairingData":{"_0":{"data":"AA=="}}}}}}},"originatedBy":"host","sequenceNumber":0})",
                  R"({"message":{"plain":{"_0":{"event":{"_0":{"pairVerifyFailed":{}}}}}},"originatedBy":"host","sequenceNumber":1})"));
}

// Wraps a body in the envelope a device sends. The body is spliced in as text, so it must already
// be valid JSON.
std::string plain(std::string_view body) {
  return R"({"message":{"plain":{"_0":)" + std::string(body) + R"(}},"originatedBy":"device","sequenceNumber":0})";
}

TEST(PairingClient, ReadsPairingDataOrTheRefusal) {
  // A case with data expects success, and one without expects the error text. Data is returned
  // whatever its type, and it wins over a rejection in the same event. A rejection lacking a
  // usable description still counts as a rejection, with nothing after the colon. An event whose
  // _0 is the number 5 counts as having neither, whereas an event that is an array is reported as
  // missing event._0.
  const struct {
    const char* name;
    std::string body;
    std::optional<plist::Value> data;
    std::string error;
  } cases[] = {
      {.name = "data", .body = R"({"event":{"_0":{"pairingData":{"_0":{"data":"AQI=","kind":"x"}}}}})",
       .data = plist::Value("AQI=")},
      {.name = "data of any type", .body = R"({"event":{"_0":{"pairingData":{"_0":{"data":7}}}}})",
       .data = plist::Value(7)},
      {.name = "data and rejection: the data",
       .body = R"({"event":{"_0":{"pairingData":{"_0":{"data":"AA=="}},"pairingRejectedWithError":{}}}})",
       .data = plist::Value("AA==")},
      {.name = "rejection with text",
       .body = R"({"event":{"_0":{"pairingRejectedWithError":{"wrappedError":{"userInfo":{"NSLocalizedDescription":"No."}}}}}})",
       .error = "Pairing rejected: No."},
      {.name = "rejection without userInfo",
       .body = R"({"event":{"_0":{"pairingRejectedWithError":{"wrappedError":{}}}}})", .error = "Pairing rejected: "},
      {.name = "rejection whose text is no text",
       .body = R"({"event":{"_0":{"pairingRejectedWithError":{"wrappedError":{"userInfo":{"NSLocalizedDescription":3}}}}}})",
       .error = "Pairing rejected: "},
      {.name = "neither", .body = R"({"event":{"_0":{"other":{}}}})",
       .error = "unexpected response from device: pairing data response contained neither data nor rejection"},
      {.name = "_0 not a dictionary", .body = R"({"event":{"_0":5}})",
       .error = "unexpected response from device: pairing data response contained neither data nor rejection"},
      {.name = "no event", .body = R"({"response":{}})",
       .error = "unexpected response from device: missing event._0 in pairing data response"},
      {.name = "event not a dictionary", .body = R"({"event":[1]})",
       .error = "unexpected response from device: missing event._0 in pairing data response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversation conv;
    conv.reply(plain(c.body));
    const auto data = conv.run(read_pairing_data(*conv.client));
    if (c.data) {
      ASSERT_THAT(data, HasValue());
      EXPECT_EQ(*data, *c.data);
    } else {
      EXPECT_THAT(data, FailsWith(c.error));
    }
  }
}

TEST(PairingClient, HandshakeAsksForPairVerifyAndReturnsTheAnswer) {
  Conversation conv;
  // The answer is queued first because handshake sends its request and reads the reply within a
  // single run.
  conv.reply(plain(R"({"response":{"_1":{"handshake":{"_0":{"peerDeviceInfo":{"name":"P"}}}}}})"));
  const auto answer = conv.run(handshake(*conv.client));
  ASSERT_THAT(answer, HasValue());
  // The result is the dictionary under handshake._0, so peerDeviceInfo sits at its top level.
  EXPECT_TRUE(answer->as_dict()->find_dict("peerDeviceInfo"));
  EXPECT_EQ(conv.client->sequence_number(), 1u);
  EXPECT_THAT(conv.sent(),
              testing::ElementsAre(
                  R"({"message":{"plain":{"_0":{"request":{"_0":{"handshake":{"_0":{"hostOptions":{"attemptPairVerify":true},"wireProtocolVersion":19}}}}}}},"originatedBy":"host","sequenceNumber":0})"));

  // A well-formed response without a handshake member must give an error that names the step, not
  // an empty answer.
  Conversation missing;
  missing.reply(plain(R"({"response":{"_1":{"other":{}}}})"));
  EXPECT_THAT(missing.run(handshake(*missing.client)),
              FailsWith("unexpected response from device: missing handshake response in attemptPairVerify"));
}

TEST(PairingClient, RecordingSocketKeepsEveryMessageReceived) {
  Conversation conv;
  conv.reply(plain(R"({"event":{"_0":{"pairingData":{"_0":{"data":"AA=="}}}}})"));
  // This frame is complete but its text does not parse, so the read fails and there is no message
  // to record.
  conv.reply("{");
  // Shared between the test and the recording socket, which lets the test take the messages while
  // the client still owns the socket.
  auto received = std::make_shared<ReceivedMessages>();
  // The inner socket reads the bytes queued through conv, whose own client stays idle in this
  // test.
  auto inner = std::make_unique<RemotePairingSocket>(std::make_unique<MemoryStream>(conv.state), "host");
  RemotePairingClient client(std::make_unique<RecordingPairingSocket>(std::move(inner), received), "Test-Mac");
  ASSERT_THAT(conv.run(read_pairing_data(client)), HasValue());
  EXPECT_FALSE(conv.run(read_pairing_data(client)));
  const auto messages = received->take();
  ASSERT_EQ(messages.size(), 1u);
  // Messages are recorded in their unwrapped form, with event at the top and no envelope around
  // it.
  EXPECT_TRUE(messages[0].as_dict()->find_dict("event"));
}

TEST(PairingClient, Base64ValuesMustBeCanonical) {
  // The text AQI= stands for the bytes 1 and 2.
  EXPECT_EQ(decode_base64_value(plist::Value("AQI=")), std::optional(std::vector<std::uint8_t>{1, 2}));
  // The same text without its padding is refused.
  EXPECT_EQ(decode_base64_value(plist::Value("AQI")), std::nullopt);
  EXPECT_EQ(decode_base64_value(plist::Value("AQJ=")), std::nullopt);
  EXPECT_EQ(decode_base64_value(plist::Value(12)), std::nullopt);
  // Raw data is refused even though it already holds the bytes, since only text is accepted.
  EXPECT_EQ(decode_base64_value(plist::Value(plist::Data{1, 2})), std::nullopt);
}

}  // namespace
}  // namespace tethrix
