/*
 * Tests the framing of property lists on a byte stream: a four-byte length, most significant byte
 * first, followed by the body. Encoding and decoding are checked on plain byte buffers. Reading a
 * frame and waiting for the other side to close run as coroutines over an in-memory stream that
 * delivers chosen chunks and then ends, fails or goes silent. A virtual clock drives the waits, so
 * the silent cases depend on no real time.
 */
#include "device/services/frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "plist/codec.h"
#include "tests/device/memory_stream.h"
#include "tests/support/drive.h"
#include "tests/support/matchers.h"
#include "tests/support/virtual_clock.h"

namespace device::services {
namespace {

namespace asio = boost::asio;
using test_support::FailsWith;
using test_support::framed;
using test_support::HasValue;
using test_support::length_only;
using test_support::MemoryStream;
using testing::HasSubstr;
using testing::StartsWith;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Builds the body alone, without a length; tests that need a whole frame pass it through framed().
Bytes binary_dict(const char* key, plist::Value value) {
  plist::Dictionary dict;
  dict.set(key, std::move(value));
  return plist::write_binary(plist::Value(std::move(dict)));
}

TEST(EncodeFrame, BinaryAndTabIndentedXml) {
  plist::Dictionary request;
  request.set("command", plist::Value("getIconState"));
  request.set("formatVersion", plist::Value("2"));
  const plist::Value value(request);

  auto binary = encode_frame(value, FrameForm::binary);
  ASSERT_THAT(binary, HasValue());
  EXPECT_EQ(Bytes(binary->begin() + 4, binary->end()), plist::write_binary(value));
  // The length counts the body only, not its own four bytes.
  EXPECT_EQ(Bytes(binary->begin(), binary->begin() + 4), length_only(static_cast<std::uint32_t>(binary->size() - 4)));

  auto xml = encode_frame(value, FrameForm::xml);
  ASSERT_THAT(xml, HasValue());
  const std::string text(xml->begin() + 4, xml->end());
  // Keys directly inside the top dictionary are indented by one tab, and each element has its own
  // line.
  EXPECT_THAT(text, HasSubstr("\n\t<key>command</key>\n\t<string>getIconState</string>"));

  plist::Dictionary bad;
  // XML 1.0 has no way to write the control character 1, so the encoder has to return an error
  // instead of an unreadable document. The length is given explicitly to make a string of exactly
  // that one byte.
  bad.set("command", plist::Value(std::string("\x01", 1)));
  EXPECT_THAT(encode_frame(plist::Value(bad), FrameForm::xml),
              FailsWith(StartsWith("unexpected response from the device: cannot encode request: ")));
}

// The first row splits a frame at awkward places: 0,0 then 0,3,'a' then 'b','c' still gives length
// 3 and body "abc". Exactly 67108864 bytes (64 MiB) is accepted, so the reader goes on to the body
// and meets the end of the stream; one byte more is refused from the length alone.
TEST(ReadFrame, LengthsAndEndings) {
  const Bytes xml_body = bytes(plist::write_xml(plist::Value(plist::Dictionary{{"a", plist::Value(1)}})));
  const struct {
    const char* name;
    std::vector<Bytes> chunks;
    // What the stream does once its chunks are used up. Rows with stall show that the result needs
    // no further data: a zero length gives an empty body without waiting for more.
    MemoryStream::Ending ending;
    DeviceResult<Bytes> expected;
  } cases[] = {
      {"whole frame in pieces", {{0, 0}, {0, 3, 'a'}, {'b', 'c'}}, MemoryStream::Ending::end, bytes("abc")},
      {"xml body kept undecoded", {framed(xml_body)}, MemoryStream::Ending::end, xml_body},
      {"length at the limit is read",
       {length_only(67108864)},
       MemoryStream::Ending::end,
       std::unexpected(DeviceError::disconnected())},
      {"length past the limit",
       {length_only(67108865)},
       MemoryStream::Ending::stall,
       std::unexpected(DeviceError::protocol("reply of 67108865 bytes exceeds the 67108864-byte limit"))},
      {"ends inside the length", {{0, 0}}, MemoryStream::Ending::end, std::unexpected(DeviceError::disconnected())},
      {"ends inside the body",
       {{0, 0, 0, 9, 'x'}},
       MemoryStream::Ending::end,
       std::unexpected(DeviceError::disconnected())},
      {"zero length", {length_only(0)}, MemoryStream::Ending::stall, Bytes{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    test_support::VirtualClock clock;
    MemoryStream stream(c.chunks, c.ending);
    EXPECT_EQ(test_support::drive(io, clock, read_frame(stream)), c.expected);
  }
}

TEST(ReadFrame, RefusedLengthReadsNothingMore) {
  asio::io_context io;
  test_support::VirtualClock clock;
  // Sixteen more bytes are ready behind the length, so only the reader's own refusal keeps the
  // number of reads at one.
  MemoryStream stream({length_only(67108865), Bytes(16, 0)}, MemoryStream::Ending::end);
  (void)test_support::drive(io, clock, read_frame(stream));
  EXPECT_EQ(stream.reads(), 1u);
}

// The caller does not say which form a reply has; binary and XML bodies go through the same call.
// An empty body is an error, although read_frame accepts a frame of length zero.
TEST(DecodeReply, BinaryXmlAndUnreadable) {
  EXPECT_THAT(decode_reply(binary_dict("k", plist::Value(1))), HasValue());
  EXPECT_THAT(decode_reply(bytes(plist::write_xml(plist::Value(1)))), HasValue());
  EXPECT_THAT(decode_reply(Bytes{}), FailsWith(StartsWith("unexpected response from the device: unreadable reply: ")));
}

TEST(ReplyErrorText, ErrorBeforeLowerCaseError) {
  plist::Dictionary both;
  // The lower-case key is set first, so the result shows that "Error" wins by name and not by its
  // place in the dictionary.
  both.set("error", plist::Value("second"));
  both.set("Error", plist::Value("first"));
  EXPECT_EQ(reply_error_text(plist::Value(both)), "first");
  EXPECT_EQ(reply_error_text(plist::Value(plist::Dictionary{{"error", plist::Value("only")}})), "only");
  // A value that is not a string still counts as an error and is shown with its type.
  EXPECT_EQ(reply_error_text(plist::Value(plist::Dictionary{{"Error", plist::Value(7)}})), "Integer(7)");
  // A reply that is not a dictionary has no error text, and asking for it does not fail.
  EXPECT_EQ(reply_error_text(plist::Value(plist::Array{})), std::nullopt);
}

// Whether a byte has arrived decides the outcome. Before the first byte, an end or a reset means
// closed, silence means no_reply, and any other error tried here is a failure. After it the ending
// is replied, even if the frame is cut short, too long or unreadable; the body is kept only when
// it arrived whole.
TEST(WaitForClose, Endings) {
  const Bytes error_body = binary_dict("Error", plist::Value("Busy"));
  const Bytes lower_body = binary_dict("error", plist::Value("lower"));
  const Bytes plain_body = binary_dict("Status", plist::Value("OK"));
  using E = MemoryStream::Ending;
  const struct {
    const char* name;
    std::vector<Bytes> chunks;
    E ending;
    // Matters only in rows that end with E::error; the others leave it empty.
    boost::system::error_code error;
    DeviceResult<SendReply> expected;
  } cases[] = {
      {"closes at once", {}, E::end, {}, SendReply{.reply = {}, .error = {}, .ending = CloseState::closed}},
      {"reset before any byte",
       {},
       E::error,
       asio::error::connection_reset,
       SendReply{.reply = {}, .error = {}, .ending = CloseState::closed}},
      {"unusual error before any byte",
       {},
       E::error,
       asio::error::access_denied,
       std::unexpected(DeviceError::io(boost::system::error_code(asio::error::access_denied).message()))},
      {"unusual error after two bytes",
       {{0, 0}},
       E::error,
       asio::error::access_denied,
       SendReply{.reply = {}, .error = {}, .ending = CloseState::replied}},
      {"silent for the whole wait",
       {},
       E::stall,
       {},
       SendReply{.reply = {}, .error = {}, .ending = CloseState::no_reply}},
      {"two bytes then close",
       {{0, 0}},
       E::end,
       {},
       SendReply{.reply = {}, .error = {}, .ending = CloseState::replied}},
      {"two bytes then silence",
       {{0, 0}},
       E::stall,
       {},
       SendReply{.reply = {}, .error = {}, .ending = CloseState::replied}},
      {"a frame with Error",
       {framed(error_body)},
       E::stall,
       {},
       SendReply{.reply = error_body, .error = "Busy", .ending = CloseState::replied}},
      {"a frame with only error",
       {framed(lower_body)},
       E::stall,
       {},
       SendReply{.reply = lower_body, .error = "lower", .ending = CloseState::replied}},
      {"a frame without either",
       {framed(plain_body)},
       E::stall,
       {},
       SendReply{.reply = plain_body, .error = {}, .ending = CloseState::replied}},
      {"a frame that is no property list",
       {framed(bytes("junk"))},
       E::end,
       {},
       SendReply{.reply = bytes("junk"), .error = {}, .ending = CloseState::replied}},
      {"length past the limit",
       {length_only(67108865)},
       E::stall,
       {},
       SendReply{.reply = {}, .error = {}, .ending = CloseState::replied}},
      {"body cut short",
       {{0, 0, 0, 8, 1, 2}},
       E::end,
       {},
       SendReply{.reply = {}, .error = {}, .ending = CloseState::replied}},
      {"body stalls past the wait",
       {{0, 0, 0, 8, 1, 2}},
       E::stall,
       {},
       SendReply{.reply = {}, .error = {}, .ending = CloseState::replied}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    test_support::VirtualClock clock;
    MemoryStream stream(c.chunks, c.ending, c.error);
    const auto start = clock.now();
    EXPECT_EQ(test_support::drive(io, clock, wait_for_close(clock, stream, std::chrono::seconds(3))), c.expected);
    // An upper bound, because rows that end early need not use up the wait, while the stalled ones
    // must be cut off after three seconds.
    EXPECT_LE(clock.now() - start, std::chrono::seconds(3));
  }
}

}  // namespace
}  // namespace device::services
