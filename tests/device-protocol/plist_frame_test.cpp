#include "device-protocol/plist_frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "device-protocol/connection.h"
#include "device-protocol/socket_stream.h"
#include "plist/codec.h"
#include "tests/support/drive.h"
#include "tests/support/matchers.h"

namespace tethrix {
namespace {

namespace asio = boost::asio;
using test_support::FailsWith;
using test_support::HasValue;
using test_support::run_until_done;
using K = DeviceLibraryErrorKind;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> xml_of(const plist::Value& value) { return bytes_of(plist::write_xml(value)); }

TEST(PlistFrame, EncodesXmlBehindABigEndianLength) {
  const plist::Dictionary message{{"Request", plist::Value("QueryType")}};
  const std::string xml = plist::write_xml(plist::Value(message));
  auto frame = encode_plist_frame(message);
  ASSERT_THAT(frame, HasValue());
  ASSERT_EQ(frame->size(), 4 + xml.size());
  const std::uint32_t length = (std::uint32_t{(*frame)[0]} << 24) | (std::uint32_t{(*frame)[1]} << 16) |
                               (std::uint32_t{(*frame)[2]} << 8) | (*frame)[3];
  EXPECT_EQ(length, xml.size());
  EXPECT_EQ(std::string(frame->begin() + 4, frame->end()), xml);
  EXPECT_THAT(xml, testing::HasSubstr("<key>Request</key>\n\t<string>QueryType</string>"));
}

TEST(PlistFrame, RefusesWhatXmlCannotCarry) {
  auto not_utf8 = encode_plist_frame(plist::Dictionary{{"Label", plist::Value(std::string("\xff\xfe"))}});
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().kind(), K::Utf8);
  // A control character would reach the phone as XML it cannot read.
  auto control = encode_plist_frame(plist::Dictionary{{"Label", plist::Value(std::string("a\x01b"))}});
  ASSERT_FALSE(control);
  EXPECT_EQ(control.error().kind(), K::Plist);
}

TEST(PlistFrame, LengthIsCappedBeforeAnythingIsAllocated) {
  const std::array<std::uint8_t, 4> at_cap{0x04, 0x00, 0x00, 0x00};  // 64 MiB
  const std::array<std::uint8_t, 4> over_cap{0x04, 0x00, 0x00, 0x01};
  const std::array<std::uint8_t, 4> huge{0xff, 0xff, 0xff, 0xff};
  EXPECT_THAT(decode_plist_frame_length(at_cap), HasValue(testing::Eq(64u << 20)));
  EXPECT_THAT(decode_plist_frame_length(over_cap), FailsWith(testing::HasSubstr("over the limit")));
  EXPECT_THAT(decode_plist_frame_length(huge), FailsWith(testing::HasSubstr("4294967295")));
}

TEST(PlistFrame, RepliesAndTheirErrors) {
  using D = plist::Dictionary;
  using V = plist::Value;
  const struct {
    const char* name;
    std::vector<std::uint8_t> body;
    std::optional<K> kind;  // nullopt: a dictionary comes back
    std::string text;
  } cases[] = {
      {"plain reply", xml_of(V(D{{"Type", V("com.apple.mobile.lockdown")}})), std::nullopt, ""},
      {"binary reply", plist::write_binary(V(D{{"Type", V("x")}})), std::nullopt, ""},
      {"empty body", {}, K::Plist, "io on plist"},
      {"array at the top", xml_of(V(plist::Array{V(1)})), K::Plist, ""},
      {"garbage", bytes_of("not a plist"), K::Plist, ""},
      {"known name", xml_of(V(D{{"Error", V("GetProhibited")}})), K::GetProhibited, ""},
      {"unknown name with description", xml_of(V(D{{"Error", V("Foo")}, {"ErrorDescription", V("bar")}})),
       K::UnknownErrorType, "unknown error `Foo (bar)` returned from device"},
      {"unknown name alone", xml_of(V(D{{"Error", V("Foo")}})), K::UnknownErrorType,
       "unknown error `Foo` returned from device"},
      {"number with ErrorString", xml_of(V(D{{"Error", V(7)}, {"ErrorString", V("SessionInactive")}})),
       K::SessionInactive, ""},
      {"number alone", xml_of(V(D{{"Error", V(7)}})), K::UnknownErrorType, "unknown error `7` returned from device"},
      {"negative number", xml_of(V(D{{"Error", V(-3)}})), K::UnknownErrorType,
       "unknown error `-3` returned from device"},
      {"boolean", xml_of(V(D{{"Error", V(true)}})), K::UnexpectedResponse,
       "unexpected response from device: error value is not a string or integer"},
      {"lower-case key is no error", xml_of(V(D{{"error", V("GetProhibited")}})), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = decode_plist_reply(c.body);
    if (!c.kind) {
      EXPECT_THAT(reply, HasValue());
      continue;
    }
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind(), *c.kind) << reply.error().diagnostic();
    if (!c.text.empty()) {
      EXPECT_EQ(reply.error().text(), c.text);
    }
  }
}

// A connection over one end of a socket pair; the test holds the other end.
struct ConnectionPair {
  asio::io_context io;
  asio::local::stream_protocol::socket peer{io};
  DeviceConnection connection{nullptr, "plinkora"};

  ConnectionPair() {
    asio::local::stream_protocol::socket ours(io);
    asio::local::connect_pair(ours, peer);
    connection.put_stream(make_socket_stream(std::move(ours)));
  }
};

TEST(DeviceConnection, SendWritesOneFrame) {
  ConnectionPair pair;
  const plist::Dictionary message{{"Request", plist::Value("QueryType")}};
  ASSERT_THAT(run_until_done(pair.io, send_plist(pair.connection, message)), HasValue());
  const auto expected = *encode_plist_frame(message);
  std::vector<std::uint8_t> got(expected.size());
  asio::read(pair.peer, asio::buffer(got));
  EXPECT_EQ(got, expected);
}

TEST(DeviceConnection, ReadsRepliesOneAfterAnother) {
  ConnectionPair pair;
  // An error reply, then a good one: the error leaves the stream at the next
  // message.
  auto first = *encode_plist_frame(plist::Dictionary{{"Error", plist::Value("SessionInactive")}});
  auto second_body = plist::write_binary(plist::Value(plist::Dictionary{{"Value", plist::Value("iPhone")}}));
  const std::uint32_t n = static_cast<std::uint32_t>(second_body.size());
  std::vector<std::uint8_t> second{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                   static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  second.insert(second.end(), second_body.begin(), second_body.end());
  asio::write(pair.peer, asio::buffer(first));
  asio::write(pair.peer, asio::buffer(second));

  auto error = run_until_done(pair.io, read_plist(pair.connection));
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().kind(), K::SessionInactive);
  auto reply = run_until_done(pair.io, read_plist(pair.connection));
  ASSERT_THAT(reply, HasValue());
  EXPECT_EQ(*reply->find_string("Value"), "iPhone");
}

TEST(DeviceConnection, StreamEndingEarlyIsSocket) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"nothing", {}},
      {"half a length", {0, 0}},
      {"short body", {0, 0, 0, 10, '<', '?'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionPair pair;
    asio::write(pair.peer, asio::buffer(c.bytes));
    pair.peer.close();
    auto reply = run_until_done(pair.io, read_plist(pair.connection));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind(), K::Socket);
    EXPECT_EQ(*reply.error().io_error(), asio::error::eof);
  }
}

TEST(DeviceConnection, NoStreamMeansNoEstablishedConnection) {
  ConnectionPair pair;
  auto taken = pair.connection.take_stream();
  ASSERT_NE(taken, nullptr);
  auto read = run_until_done(pair.io, read_plist(pair.connection));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), K::NoEstablishedConnection);
  auto sent = run_until_done(pair.io, send_plist(pair.connection, plist::Dictionary{}));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), K::NoEstablishedConnection);
  EXPECT_EQ(pair.connection.label(), "plinkora");
}

}  // namespace
}  // namespace tethrix
