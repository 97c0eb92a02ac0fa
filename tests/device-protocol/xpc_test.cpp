/*
 * Checks the XPC wire format in layers: single objects, whole messages around them, the conversion
 * of decoded objects to plist values, and the reading of a service's port from such a value.
 * Expected bytes are written out in hex, and some messages are instead built by the phone
 * simulator's own writer, so the encoder isn't judged by itself. Object decoding consumes a span
 * that it moves forward. Message decoding has three outcomes: an error, an empty optional while
 * bytes are still missing, or a message with the size it took up.
 */
#include "device-protocol/xpc/xpc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "device-protocol/xpc/remote_xpc.h"
#include "tests/sim/rsd_sim.h"
#include "tests/sim/sim_xpc.h"
#include "tests/support/matchers.h"

namespace tethrix {
namespace {

using test_support::FailsWith;
using test_support::HasValue;
using Bytes = std::vector<std::uint8_t>;

// Blanks are dropped so that the literals can be grouped by field. The decoded result is
// dereferenced unchecked, so the remaining text must be valid hex with an even number of digits.
Bytes hex(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  return *base::hex_decode(digits);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Each byte is distinct, so a swapped or reordered byte shows up in both the binary and the text
// form.
const XpcUuid uuid = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// Numbers are little-endian: the date 1000000001 is 0x3B9ACA01 and is written 01CA9A3B. Strings
// and data are padded to a multiple of four, but their length field leaves the padding out:
// "Handshake" counts 9 letters and the NUL as 10, then two zeros follow. A container's length
// covers its count word and entries, so the one-key dictionary has 4 + 8 + 4 = 16. Keys carry no
// length of their own, just a NUL and padding.
TEST(XpcObjects, EncodeAsTheTablesSay) {
  const struct {
    const char* name;
    XpcObject object;
    std::string bytes;
  } cases[] = {
      {"null", XpcNull{}, "00100000"},
      {"true", true, "00200000 01000000"},
      {"false", false, "00200000 00000000"},
      {"int64 -2", std::int64_t{-2}, "00300000 FEFFFFFFFFFFFFFF"},
      {"uint64 7", std::uint64_t{7}, "00400000 0700000000000000"},
      {"double 1.5", 1.5, "00500000 000000000000F83F"},
      {"date", XpcDate{1'000'000'001}, "00700000 01CA9A3B00000000"},
      {"data of 5 bytes, 3 zeros after", XpcBytes{1, 2, 3, 4, 5}, "00800000 05000000 0102030405 000000"},
      {"data of 4 bytes, no padding", XpcBytes{1, 2, 3, 4}, "00800000 04000000 01020304"},
      {"string Handshake: length 10, NUL, 2 zeros", std::string("Handshake"),
       "00900000 0A000000 48616E647368616B65 00 0000"},
      {"empty string: its NUL and 3 zeros", std::string(), "00900000 01000000 00 000000"},
      {"three letters fill the word with the NUL", std::string("abc"), "00900000 04000000 61626300"},
      {"uuid", uuid, "00A00000 00112233445566778899AABBCCDDEEFF"},
      {"empty dictionary", XpcDictionary(), "00F00000 04000000 00000000"},
      {"key UUID: NUL and 3 zeros", XpcDictionary{{"UUID", XpcNull{}}},
       "00F00000 10000000 01000000 55554944 00000000 00100000"},
      {"array", XpcArray{true, XpcNull{}}, "00E00000 10000000 02000000 00200000 01000000 00100000"},
      {"file transfer", XpcFileTransfer{9, std::make_shared<const XpcObject>(std::uint64_t{1})},
       "00A00100 0900000000000000 00400000 0100000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes expected = hex(c.bytes);
    EXPECT_EQ(base::hex_lower(encode_xpc_object(c.object)), base::hex_lower(expected));
    std::span<const std::uint8_t> in = expected;
    // For the file transfer row this relies on comparing the objects pointed to, as the decoded
    // one has its own allocation.
    EXPECT_THAT(decode_xpc_object(in), HasValue(testing::Eq(c.object)));
    // The decoder moves the span past what it read. An empty rest proves that it consumed the
    // padding too; otherwise the next object in a container would start at the wrong place.
    EXPECT_TRUE(in.empty());
  }
}

// Two kinds of refusal are kept apart. Text that is present but breaks the rules, such as a NUL
// anywhere but in the last counted byte, is an invalid C string, while running out of bytes gives
// the io error. A key without NUL falls in the second group, because the search for its end leaves
// the input. In the row with count 0xFFFFFFFF one element follows, so the failure comes from the
// missing second one.
TEST(XpcObjects, DecodingRefusals) {
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"tag 0x6000", "00600000", "unknown XPC type: 24576"},
      {"string without NUL", "00900000 04000000 61626364", "invalid C string"},
      {"string with a NUL inside", "00900000 04000000 61006200", "invalid C string"},
      {"string with two NULs at the end", "00900000 04000000 61620000", "invalid C string"},
      {"string of length 0", "00900000 00000000", "invalid C string"},
      {"string not UTF-8", "00900000 03000000 FFFE0000", "invalid C string"},
      {"key not UTF-8", "00F00000 0C000000 01000000 FF000000 00100000", "invalid C string"},
      {"key without NUL", "00F00000 08000000 01000000 41424344", "device socket io failed"},
      {"string padding missing", "00900000 02000000 6100", "device socket io failed"},
      {"count beyond the bytes", "00E00000 08000000 FFFFFFFF 00100000", "device socket io failed"},
      {"data beyond the bytes", "00800000 FFFFFFFF 00", "device socket io failed"},
      {"tag cut short", "0010", "device socket io failed"},
      {"uuid cut short", "00A00000 0011", "device socket io failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = hex(c.bytes);
    std::span<const std::uint8_t> in = bytes;
    EXPECT_THAT(decode_xpc_object(in), FailsWith(testing::Eq(c.text)));
  }
}

TEST(XpcObjects, ReadingQuirks) {
  // A Bool is true when its first byte is not zero; the rest is ignored.
  Bytes bool_bytes = hex("00200000 02FFFFFF");
  // The span only views the bytes, so each buffer in this test is a named local that stays alive
  // while the span points at it.
  std::span<const std::uint8_t> in = bool_bytes;
  EXPECT_THAT(decode_xpc_object(in), HasValue(testing::Eq(XpcObject(true))));
  // The declared byte length of a container is not used.
  Bytes lying = hex("00E00000 FFFFFFFF 01000000 00100000");
  in = lying;
  // One element is read because the count says 1, although the declared length is 0xFFFFFFFF.
  EXPECT_THAT(decode_xpc_object(in), HasValue(testing::Eq(XpcObject(XpcArray{XpcNull{}}))));
  // A repeated key keeps the first key's place with the last value.
  Bytes repeated = hex("00F00000 00000000 03000000 61000000 00100000 62000000 00100000 61000000 00200000 01000000");
  in = repeated;
  // The entries are a = null, b = null, a = true, and the declared length is 0, which has no
  // effect either.
  auto dict = decode_xpc_object(in);
  ASSERT_THAT(dict, HasValue());
  const XpcDictionary expected{{"a", true}, {"b", XpcNull{}}};
  EXPECT_EQ(*dict, XpcObject(expected));
}

TEST(XpcObjects, NestingIsBounded) {
  // Each level is an array header of 12 bytes announcing one element, and a null sits in the
  // innermost. The zero length is harmless because the decoder goes by the count.
  const auto nested = [](std::size_t levels) {
    Bytes out;
    for (std::size_t i = 0; i < levels; ++i) {
      const Bytes level = hex("00E00000 00000000 01000000");
      out.insert(out.end(), level.begin(), level.end());
    }
    const Bytes leaf = hex("00100000");
    out.insert(out.end(), leaf.begin(), leaf.end());
    return out;
  };
  Bytes at_limit = nested(xpc_max_depth);
  std::span<const std::uint8_t> in = at_limit;
  EXPECT_THAT(decode_xpc_object(in), HasValue());
  // The bound is inclusive: xpc_max_depth arrays around the leaf still decode, and one more is
  // refused. Without a bound, a small input of 12 bytes per level could drive a recursive decoder
  // arbitrarily deep.
  Bytes past = nested(xpc_max_depth + 1);
  in = past;
  EXPECT_THAT(decode_xpc_object(in), FailsWith(testing::Eq("malformed XPC message")));
}

TEST(XpcMessages, TheOpeningMessages) {
  XpcMessage open;
  open.flags = 0x1;
  open.message_id = 1;
  open.object = XpcDictionary();
  const Bytes bytes = encode_xpc_message(open);
  // 24 header bytes, 8 for the body's magic and version, and 12 for the empty dictionary. The
  // length field holds 0x14 = 20, the part after the header.
  EXPECT_EQ(bytes.size(), 44u);
  EXPECT_EQ(base::hex_lower(bytes), base::hex_lower(hex("920BB029 01000000 1400000000000000 0100000000000000"
                                                        "42371342 05000000 00F00000 04000000 00000000")));
  // Without an object the whole body is left out, magic and version included, so the length is 0.
  // That is not the same as an empty dictionary, which still takes 20 bytes.
  for (std::uint32_t flags : {0x400001u, 0x201u}) {
    XpcMessage bare;
    bare.flags = flags;
    bare.message_id = 1;
    const Bytes b = encode_xpc_message(bare);
    ASSERT_EQ(b.size(), 24u);
    // Starts at byte 8 to skip the magic and the flags, which differ between the two rounds.
    EXPECT_EQ(Bytes(b.begin() + 8, b.end()), hex("0000000000000000 0100000000000000"));
  }
  EXPECT_EQ(xpc_flag_value(XpcFlag{4}), 0x400000u);
  // The second member supplies the value as it stands, where the line above derives it from the
  // first member alone.
  EXPECT_EQ(xpc_flag_value(XpcFlag{7, 0x201}), 0x201u);
  EXPECT_EQ(combine_xpc_flags(xpc_flag_value(XpcFlag{0}), xpc_flag_value(XpcFlag{4})), 0x400001u);
}

TEST(XpcMessages, HandshakeMatchesTheIndependentWriter) {
  namespace sx = phone_sim::xpc;
  // The entries must be listed in the order rsd_handshake_object sets them, since the comparison
  // is byte for byte and dictionaries are written in their own order.
  const Bytes independent = sx::message(
      0x101, 1,
      sx::dict_object({{"MessageType", sx::string_object("Handshake")},
                       {"MessagingProtocolVersion", sx::uint64_object(7)},
                       {"UUID", sx::uuid_object(uuid)},
                       {"Properties", sx::dict_object({{"RemoteXPCVersionFlags", sx::uint64_object(72057594037927942)},
                                                       {"SensitivePropertiesVisible", sx::bool_object(true)}})},
                       {"Services", sx::dict_object({})}}));
  XpcMessage handshake;
  handshake.flags = 0x101;
  handshake.message_id = 1;
  handshake.object = rsd_handshake_object(uuid);
  EXPECT_EQ(base::hex_lower(encode_xpc_message(handshake)), base::hex_lower(independent));
}

TEST(XpcMessages, DecodingInTheOrderOfItsChecks) {
  const Bytes header_ok = hex("920BB029 01000000");
  // The rows follow the order in which bytes become available. Below 24 bytes nothing is judged,
  // not even a wrong magic. From 24 on, the magic and the length are checked before the body is
  // awaited, so an oversized length fails at once instead of waiting for bytes. The length must be
  // tested before the header size is added: 24 plus the largest 64-bit value would wrap to 23. A
  // body that is complete but shorter than its own 8-byte header is an error, not a wait.
  const struct {
    const char* name;
    Bytes bytes;
    std::optional<std::string> error;  // nullopt: more bytes are needed
  } cases[] = {
      {"23 bytes", Bytes(23, 0), std::nullopt},
      {"bad magic as soon as 24 bytes", Bytes(24, 0), "malformed XPC message"},
      {"body length over the cap", concat({header_ok, hex("0100000400000000 0100000000000000")}),
       "malformed XPC message"},
      {"largest body length", concat({header_ok, hex("FFFFFFFFFFFFFFFF 0100000000000000")}), "malformed XPC message"},
      {"body of 4 bytes, incomplete", concat({header_ok, hex("0400000000000000 0100000000000000 4237")}),
       std::nullopt},
      {"body of 4 bytes", concat({header_ok, hex("0400000000000000 0100000000000000 42371342")}),
       "not enough bytes, expected 8, got 4"},
      {"body magic", concat({header_ok, hex("0C00000000000000 0100000000000000 42371343 05000000 00100000")}),
       "invalid XPC magic"},
      {"body version", concat({header_ok, hex("0C00000000000000 0100000000000000 42371342 04000000 00100000")}),
       "unexpected XPC version"},
      {"object runs past the body",
       concat({header_ok, hex("0C00000000000000 0100000000000000 42371342 05000000 00400000 00000000")}),
       "device socket io failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_xpc_message(c.bytes);
    if (!c.error) {
      // Waiting is a success that holds an empty optional, so callers must test for both the error
      // and the missing message.
      EXPECT_THAT(decoded, HasValue(testing::Eq(std::nullopt)));
    } else {
      EXPECT_THAT(decoded, FailsWith(testing::Eq(*c.error)));
    }
  }
}

TEST(XpcMessages, DecodedMessageKeepsItsFieldsAndIgnoresTrailingBodyBytes) {
  // The body of 16 bytes holds magic and version, a 4-byte null and 4 spare bytes. The last four
  // bytes belong to the next message.
  const Bytes bytes = concat({hex("920BB029 01004000 1000000000000000 0500000000000000"),
                              hex("42371342 05000000 00100000 DEADBEEF"), hex("920BB029")});
  auto decoded = decode_xpc_message(bytes);
  ASSERT_THAT(decoded, HasValue(testing::Ne(std::nullopt)));
  // 24 + 16 = 40: the spare body bytes count, the start of the next message doesn't. A reader can
  // drop this many bytes and continue at the next header.
  EXPECT_EQ((*decoded)->size, 40u);
  EXPECT_EQ((*decoded)->message.flags, 0x400001u);
  EXPECT_EQ((*decoded)->message.message_id, 5u);
  // An explicit null counts as an object being present; a message without a body would compare
  // unequal here.
  EXPECT_EQ((*decoded)->message.object, XpcObject(XpcNull{}));
}

TEST(XpcToPlist, Conversions) {
  XpcDictionary dict;
  dict.set("null", XpcNull{});
  dict.set("uuid", uuid);
  dict.set("signed", std::int64_t{-5});
  dict.set("unsigned", std::uint64_t{18446744073709551615u});
  // XPC dates count nanoseconds from 1970 and plist dates count seconds from 2001. The two epochs
  // are 978307200 seconds apart, so this date comes out as 0.5.
  dict.set("date", XpcDate{978307200'500000000});
  dict.set("transfer", XpcFileTransfer{3, std::make_shared<const XpcObject>(std::string("x"))});
  dict.set("list", XpcArray{XpcBytes{1}, 2.5});
  const plist::Value value = xpc_to_plist(dict);
  const plist::Dictionary* d = value.as_dict();
  ASSERT_NE(d, nullptr);
  std::vector<std::string> keys;
  for (const auto& [k, v] : *d) keys.push_back(k);
  // The conversion keeps insertion order and drops no key, not even the one holding null.
  EXPECT_EQ(keys, (std::vector<std::string>{"null", "uuid", "signed", "unsigned", "date", "transfer", "list"}));
  EXPECT_EQ(*d->find("null"), plist::Value(""));
  EXPECT_EQ(*d->find("uuid"), plist::Value("00112233-4455-6677-8899-aabbccddeeff"));
  EXPECT_EQ(d->find("signed")->as_i64(), -5);
  // This is the largest 64-bit value, so passing it through a signed integer or a double would
  // change it.
  EXPECT_EQ(d->find("unsigned")->as_u64(), 18446744073709551615u);
  EXPECT_EQ(d->find("date")->as_date()->seconds, 0.5);
  const plist::Dictionary transfer{{"msg_id", plist::Value(3)}, {"data", plist::Value("x")}};
  EXPECT_EQ(*d->find("transfer"), plist::Value(transfer));
  // Conversion reaches into containers: the bytes inside the array have become plist data.
  EXPECT_EQ(*d->find("list"), plist::Value(plist::Array{plist::Value(plist::Data{1}), plist::Value(2.5)}));
}

// The service list as the simulated phone writes it, decoded whole, then cut
// and corrupted: every variant ends in a value, a wait for more bytes or an
// error, never anything else.
TEST(XpcMessages, RecordedReplySurvivesTruncationAndCorruption) {
  namespace sx = phone_sim::xpc;
  const Bytes reply = sx::message(
      0x100001, 1,
      sx::dict_object({{"MessageType", sx::string_object("Handshake")},
                       {"Services", sx::dict_object({{"com.apple.mobile.lockdown.remote.trusted",
                                                      sx::dict_object({{"Port", sx::string_object("+4242")}})}})},
                       {"Properties", sx::dict_object({{"BootSessionUUID", sx::uuid_object(uuid)},
                                                       {"Flag", sx::bool_object(true)}})}}));
  // Confirms the simulator's message starts with the magic used in the hex literals before
  // anything is derived from it.
  ASSERT_EQ(Bytes(reply.begin(), reply.begin() + 4), hex("920BB029"));
  auto whole = decode_xpc_message(reply);
  ASSERT_THAT(whole, HasValue(testing::Ne(std::nullopt)));
  EXPECT_EQ((*whole)->size, reply.size());
  const plist::Value value = xpc_to_plist(*(*whole)->message.object);
  EXPECT_EQ(*value.as_dict()->find_dict("Properties")->find("BootSessionUUID"),
            plist::Value("00112233-4455-6677-8899-aabbccddeeff"));

  // A strict prefix must be reported as incomplete, never as an error, because a stream may
  // deliver a message in pieces of any size.
  for (std::size_t cut = 0; cut < reply.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Bytes prefix(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_THAT(decode_xpc_message(prefix), HasValue(testing::Eq(std::nullopt)));
    // The same cut with the body length saying so: the object runs out.
    if (cut > 32) {
      Bytes relabelled = prefix;
      // The first 24 bytes aren't part of the body length, so a cut at 40 is relabelled as 16.
      // Starting above 32 leaves at least one byte of the object after the body's own 8-byte
      // header.
      const std::uint64_t body = cut - 24;
      // Writes the length little-endian over bytes 8 to 15 of the header.
      for (int i = 0; i < 8; ++i) relabelled[8 + i] = static_cast<std::uint8_t>(body >> (8 * i));
      // Any error will do, since the kind depends on which field the cut falls in.
      EXPECT_THAT(decode_xpc_message(relabelled), FailsWith(testing::_));
    }
  }
  std::size_t failures = 0;
  // Not every flipped byte has to fail: a changed message id still decodes, and a larger length
  // can turn the message into an incomplete one. So the loop checks that an error has a text and
  // that whatever decodes can also be converted.
  for (std::size_t at = 0; at < reply.size(); ++at) {
    SCOPED_TRACE(at);
    Bytes corrupt = reply;
    corrupt[at] ^= 0xFF;
    auto decoded = decode_xpc_message(corrupt);
    if (!decoded) {
      ++failures;
      EXPECT_FALSE(decoded.error().text().empty());
    } else if (*decoded) {
      (void)xpc_to_plist(*(*decoded)->message.object);
    }
  }
  // Keeps the loop from passing without having seen a refusal; a damaged magic alone must produce
  // some.
  EXPECT_GT(failures, 0u);
}

TEST(RsdServicePort, PortForms) {
  // Out-of-range numbers are refused rather than narrowed: 70000 cut to 16 bits would give port
  // 4464, and -1 would give 65535. Text is read as decimal with at most one leading plus, so
  // "0080" is 80. Port 0 is returned as a value and isn't the same as no port. The key is matched
  // with its case, and a real number is refused even when it is whole.
  const struct {
    const char* name;
    plist::Value entry;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"integer", plist::Dictionary{{"Port", plist::Value(4242)}}, 4242},
      {"zero", plist::Dictionary{{"Port", plist::Value(0)}}, 0},
      {"largest", plist::Dictionary{{"Port", plist::Value(65535)}}, 65535},
      {"past 16 bits", plist::Dictionary{{"Port", plist::Value(70000)}}, std::nullopt},
      {"negative", plist::Dictionary{{"Port", plist::Value(-1)}}, std::nullopt},
      {"text with plus", plist::Dictionary{{"Port", plist::Value("+123")}}, 123},
      {"text digits", plist::Dictionary{{"Port", plist::Value("0080")}}, 80},
      {"text past 16 bits", plist::Dictionary{{"Port", plist::Value("65536")}}, std::nullopt},
      {"text letters", plist::Dictionary{{"Port", plist::Value("abc")}}, std::nullopt},
      {"text minus", plist::Dictionary{{"Port", plist::Value("-1")}}, std::nullopt},
      {"text two pluses", plist::Dictionary{{"Port", plist::Value("++1")}}, std::nullopt},
      {"text plus alone", plist::Dictionary{{"Port", plist::Value("+")}}, std::nullopt},
      {"text with a blank", plist::Dictionary{{"Port", plist::Value(" 1")}}, std::nullopt},
      {"empty text", plist::Dictionary{{"Port", plist::Value("")}}, std::nullopt},
      {"real", plist::Dictionary{{"Port", plist::Value(80.0)}}, std::nullopt},
      {"no Port", plist::Dictionary{{"port", plist::Value(80)}}, std::nullopt},
      {"not a dictionary", plist::Value(5), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rsd_service_port(c.entry), c.port);
  }
}

}  // namespace
}  // namespace tethrix
