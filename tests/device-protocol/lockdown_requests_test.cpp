/*
 * Checks, with no connection involved, the functions that build lockdown request dictionaries and
 * those that turn a reply dictionary into a typed result or an error. Most tests walk a table of
 * named cases, and the trace puts the case name into a failure message. In the reply tables a null
 * error pointer marks a row that must succeed. Error texts there are matched by their ending,
 * which leaves any prefix open.
 */
#include "device-protocol/lockdown/requests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/matchers.h"

namespace tethrix {
namespace {

using test_support::FailsWith;
using test_support::HasValue;
using K = DeviceLibraryErrorKind;

// Keeps the dictionary's iteration order, so comparing the vectors catches swapped keys as well as
// absent or extra ones.
std::vector<std::string> keys_of(const plist::Dictionary& d) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : d) keys.push_back(key);
  return keys;
}

// An absent optional must leave its entry out altogether, not send it empty: a domain without a
// key gives Label, Request, Domain. The check-in differs from the other labelled requests in
// having ProtocolVersion ahead of Request.
TEST(LockdownRequests, KeysGoInWireOrderAndOnlyWhenGiven) {
  const struct {
    const char* name;
    plist::Dictionary request;
    std::vector<std::string> keys;
  } cases[] = {
      {"GetValue, neither key nor domain",
       get_value_request("plinkora", std::nullopt, std::nullopt),
       {"Label", "Request"}},
      {"GetValue, only a domain",
       get_value_request("plinkora", std::nullopt, "com.apple.disk_usage"),
       {"Label", "Request", "Domain"}},
      {"GetValue, key and domain",
       get_value_request("plinkora", "ProductVersion", "d"),
       {"Label", "Request", "Key", "Domain"}},
      {"QueryType", query_type_request("plinkora"), {"Label", "Request"}},
      {"StartSession", start_session_request("plinkora", "HOST", "BUID"), {"Label", "Request", "HostID", "SystemBUID"}},
      {"StartService has no Label", start_service_request("com.apple.afc"), {"Request", "Service"}},
      {"RSDCheckin", rsd_checkin_request("plinkora"), {"Label", "ProtocolVersion", "Request"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keys_of(c.request), c.keys);
  }
  // The table compares key names only, so the values of two entries are checked separately.
  const plist::Dictionary checkin = rsd_checkin_request("plinkora");
  // The version travels as text, not as an integer.
  EXPECT_EQ(*checkin.find("ProtocolVersion"), plist::Value("2"));
  EXPECT_EQ(*start_service_request("com.apple.afc").find("Service"), plist::Value("com.apple.afc"));
}

TEST(LockdownRequests, GetValueReturnsAnyValueType) {
  // False is a present value: a reader that tested truth instead of presence would wrongly report
  // it as missing.
  EXPECT_THAT(read_get_value_reply(plist::Dictionary{{"Value", plist::Value(false)}}), HasValue(plist::Value(false)));
  EXPECT_THAT(read_get_value_reply(plist::Dictionary{}),
              FailsWith("unexpected response from device: missing Value in GetValue response"));
}

TEST(LockdownRequests, QueryTypeNeedsTextType) {
  EXPECT_THAT(read_query_type_reply(plist::Dictionary{{"Type", plist::Value("com.apple.mobile.lockdown")}}),
              HasValue(std::string("com.apple.mobile.lockdown")));
  EXPECT_THAT(read_query_type_reply(plist::Dictionary{}),
              FailsWith(testing::HasSubstr("missing Type in QueryType response")));
  // A Type that is present but not text gives a plist error, while an absent one is reported as
  // missing.
  auto not_text = read_query_type_reply(plist::Dictionary{{"Type", plist::Value(3)}});
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error().kind(), K::Plist);
}

// Only the part before the first dot counts, and it is compared as a number: "10" is not legacy
// although it sorts before "5" as text. 256 must not wrap either, since cut to eight bits it would
// be 0, which is legacy. A leading plus is accepted, but a minus sign, an empty major part or
// trailing letters as in "4a" make the answer false, so an unreadable version counts as current.
TEST(LockdownRequests, LegacyOnlyBelowMajorVersionFive) {
  const struct {
    const char* version;
    bool legacy;
  } cases[] = {
      {"4.3.5", true},  {"5.0", false}, {"17.4", false}, {"10", false}, {"+4", true}, {"0", true},     {"256.1", false},
      {"255.1", false}, {"-4", false},  {"abc", false},  {"", false},   {"+", false}, {"4a.1", false}, {".4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(is_legacy_product_version(c.version), c.legacy);
  }
}

// The flag is mandatory and must be the boolean true: the text "true" is treated as missing, and
// false has its own error. The session id is optional, so an absent or non-text one is still a
// success, holding an empty optional.
TEST(LockdownRequests, StartSessionReply) {
  const struct {
    const char* name;
    plist::Dictionary reply;
    std::optional<std::string> session_id;
    const char* error;
  } cases[] = {
      {"session with id", {{"EnableSessionSSL", plist::Value(true)}, {"SessionID", plist::Value("S1")}}, "S1", nullptr},
      {"no SessionID", {{"EnableSessionSSL", plist::Value(true)}}, std::nullopt, nullptr},
      {"SessionID not text",
       {{"EnableSessionSSL", plist::Value(true)}, {"SessionID", plist::Value(4)}},
       std::nullopt,
       nullptr},
      {"absent flag", {}, std::nullopt, "missing EnableSessionSSL in StartSession response"},
      {"flag as text",
       {{"EnableSessionSSL", plist::Value("true")}},
       std::nullopt,
       "missing EnableSessionSSL in StartSession response"},
      {"flag false",
       {{"EnableSessionSSL", plist::Value(false)}},
       std::nullopt,
       "EnableSessionSSL is false in StartSession response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_start_session_reply(c.reply);
    if (c.error) {
      // A wrong success ends the whole test here, because there would be no error to inspect
      // below.
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind(), K::UnexpectedResponse);
      EXPECT_THAT(read, FailsWith(testing::EndsWith(c.error)));
    } else {
      EXPECT_THAT(read, HasValue(c.session_id));
    }
  }
}

// Bad ports fall into three groups. Absent or non-numeric is "missing"; negative or wider than 64
// bits is "not an unsigned integer", with 1 << 64 as the first value too wide; anything else
// outside 1 to 65535 is "out of range". The SSL entry is lenient: absent or not boolean means
// false, unlike the session flag.
TEST(LockdownRequests, StartServiceReplyChecksThePort) {
  const struct {
    const char* name;
    plist::Dictionary reply;
    // Compared only in rows without an error; the failing rows leave it empty.
    StartedService started;
    const char* error;
  } cases[] = {
      {"lockdown's own port, no SSL entry", {{"Port", plist::Value(62078)}}, {62078, false}, nullptr},
      {"SSL on", {{"Port", plist::Value(49152)}, {"EnableServiceSSL", plist::Value(true)}}, {49152, true}, nullptr},
      {"SSL entry not boolean",
       {{"Port", plist::Value(1)}, {"EnableServiceSSL", plist::Value("yes")}},
       {1, false},
       nullptr},
      {"highest port", {{"Port", plist::Value(65535)}}, {65535, false}, nullptr},
      {"no Port", {}, {}, "missing Port in StartService response"},
      {"Port as text", {{"Port", plist::Value("49152")}}, {}, "missing Port in StartService response"},
      {"negative Port", {{"Port", plist::Value(-1)}}, {}, "Port is not an unsigned integer in StartService response"},
      {"Port beyond 64 bits",
       {{"Port", plist::Value(plist::Integer{plist::Int128(1) << 64})}},
       {},
       "Port is not an unsigned integer in StartService response"},
      // A wider number must not turn into another port by truncation
      // (65536 + 62078 would otherwise reach lockdown itself).
      {"Port above 16 bits",
       {{"Port", plist::Value(65536 + 62078)}},
       {},
       "Port is out of range in StartService response"},
      {"Port zero", {{"Port", plist::Value(0)}}, {}, "Port is out of range in StartService response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_start_service_reply(c.reply);
    if (c.error) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind(), K::UnexpectedResponse);
      EXPECT_THAT(read, FailsWith(testing::EndsWith(c.error)));
    } else {
      EXPECT_THAT(read, HasValue(c.started));
    }
  }
}

// One checker serves both replies. The expected name is what Request must equal and also what the
// error text names, so a second reply that repeats RSDCheckin is reported as a StartService
// mismatch. A Request that is not text counts as missing.
TEST(LockdownRequests, RsdCheckinReplies) {
  const struct {
    const char* name;
    plist::Dictionary reply;
    const char* expected;
    const char* error;
  } cases[] = {
      {"first reply", {{"Request", plist::Value("RSDCheckin")}}, "RSDCheckin", nullptr},
      {"second reply", {{"Request", plist::Value("StartService")}}, "StartService", nullptr},
      {"first absent", {}, "RSDCheckin", "missing Request field in RSDCheckin response"},
      {"first not text", {{"Request", plist::Value(1)}}, "RSDCheckin", "missing Request field in RSDCheckin response"},
      {"first other", {{"Request", plist::Value("Other")}}, "RSDCheckin", "RSDCheckin request field mismatch"},
      {"second absent", {}, "StartService", "missing Request field in StartService response"},
      {"second other",
       {{"Request", plist::Value("RSDCheckin")}},
       "StartService",
       "StartService request field mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check_rsd_checkin_reply(c.reply, c.expected);
    if (c.error) {
      EXPECT_THAT(checked, FailsWith(testing::EndsWith(c.error)));
    } else {
      EXPECT_THAT(checked, HasValue());
    }
  }
}

}  // namespace
}  // namespace tethrix
