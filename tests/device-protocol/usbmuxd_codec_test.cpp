/*
 * Pins down the usbmuxd client's encoding and parsing with hand-worked bytes, numbers and error
 * texts. Packets are built and taken apart first, then connect replies, then the address setting,
 * and last the device list, where a plist reply becomes records and each record becomes a device.
 * The larger tests are tables whose rows name the expected value or, by an empty optional or a
 * non-empty error text, the expected refusal. SCOPED_TRACE puts the row in a failure message. The
 * tests share no mutable state and can run in any order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device-protocol/usbmuxd/addr.h"
#include "device-protocol/usbmuxd/client.h"
#include "device-protocol/usbmuxd/devices.h"
#include "device-protocol/usbmuxd/packet.h"
#include "plist/codec.h"
#include "tests/support/matchers.h"

namespace tethrix {
namespace {

namespace ip = boost::asio::ip;
using test_support::FailsWith;
using test_support::HasValue;
using K = DeviceLibraryErrorKind;

// Builds the number by shifts, so the result doesn't depend on the host's byte order. Each byte is
// widened to 32 bits first, because a plain byte would be promoted to signed int before the shift
// by 24. There is no bounds check: at + 3 must lie inside the vector.
std::uint32_t le32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

TEST(UsbmuxdPacket, HeaderIsLittleEndianAndCountsItself) {
  const plist::Dictionary message{{"MessageType", plist::Value("ReadBUID")}};
  auto packet = encode_usbmuxd_packet(message, 7);
  ASSERT_THAT(packet, HasValue());
  const std::string xml = plist::write_xml(plist::Value(message));
  // This has to be an ASSERT: the reads below go up to byte 15 without bounds checks, and the span
  // further down requires 16 bytes to exist.
  ASSERT_EQ(packet->size(), 16 + xml.size());
  // The length field counts the 16 header bytes too, so a 200-byte XML body is announced as 216.
  EXPECT_EQ(le32_at(*packet, 0), xml.size() + 16);
  EXPECT_EQ(le32_at(*packet, 4), 1u);
  EXPECT_EQ(le32_at(*packet, 8), 8u);
  EXPECT_EQ(le32_at(*packet, 12), 7u);
  EXPECT_EQ((*packet)[12], 7);  // the low byte comes first
  EXPECT_EQ(std::string(packet->begin() + 16, packet->end()), xml);

  // Decoding the same 16 bytes checks that reader and writer agree on the field order, beyond each
  // matching the constants above.
  const std::span<const std::uint8_t, 16> head(packet->data(), 16);
  EXPECT_EQ(decode_usbmuxd_header(head),
            (UsbmuxdHeader{
                .length = static_cast<std::uint32_t>(xml.size() + 16), .version = 1, .message_type = 8, .tag = 7}));
}

// The limit applies to the payload, not to the whole packet: (64 << 20) + 16 leaves exactly 64 <<
// 20 after the header is taken off and passes, while one byte more is refused. At the low end 16
// is refused as well, since it leaves no payload, and 17 gives 1. Lengths below 16 must be caught
// before the subtraction, or 15 - 16 would wrap to a huge unsigned value.
TEST(UsbmuxdPacket, PayloadLengthRules) {
  const struct {
    std::uint32_t length;
    std::optional<std::uint32_t> payload;
    std::string error;
  } cases[] = {
      {0, std::nullopt, "bad command"},
      {15, std::nullopt, "bad command"},
      {16, std::nullopt, "bad command"},
      {17, 1, ""},
      {(64u << 20) + 16, 64u << 20, ""},
      {(64u << 20) + 17, std::nullopt, "over the limit"},
      {0xffffffff, std::nullopt, "over the limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    auto payload = usbmuxd_payload_length(UsbmuxdHeader{.length = c.length, .version = 1, .message_type = 8, .tag = 0});
    if (c.payload) {
      EXPECT_THAT(payload, HasValue(testing::Eq(*c.payload)));
    } else {
      EXPECT_THAT(payload, FailsWith(testing::HasSubstr(c.error)));
    }
  }
  // The same refusal has two forms: the readable text matched in the loop and this diagnostic
  // name.
  EXPECT_EQ(usbmuxd_payload_length(UsbmuxdHeader{.length = 16}).error().diagnostic(), "Usbmuxd(BadCommand)");
}

TEST(UsbmuxdPacket, PayloadMustBeADictionary) {
  // An array at the root is a well-formed plist, so this refusal comes from the root's type and
  // not from parsing. It carries the same error kind as the unparsable text below.
  const auto array = plist::write_binary(plist::Value(plist::Array{}));
  EXPECT_EQ(decode_usbmuxd_payload(array).error().kind(), K::Plist);
  const std::string text = "garbage";
  EXPECT_EQ(decode_usbmuxd_payload({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}).error().kind(),
            K::Plist);
}

TEST(UsbmuxdPacket, PortNumberSwapsItsBytes) {
  // 62078 is 0xF27E; with its bytes swapped it is 0x7EF2, which is 32498. The expected values are
  // fixed numbers, so the swap may not depend on the host's byte order.
  EXPECT_EQ(usbmuxd_port_number(62078), 32498);
  EXPECT_EQ(usbmuxd_port_number(1), 256);
  EXPECT_EQ(usbmuxd_port_number(0x1234), 0x3412);
}

// Number has to be compared at full width. 256 has a zero low byte, so narrowing it to 8 bits
// would turn an unknown code into success. A Number stored as text is treated like an absent one
// and is not converted, even when the text is "0".
TEST(UsbmuxdConnectResult, EveryNumber) {
  using V = plist::Value;
  const struct {
    const char* name;
    plist::Dictionary reply;
    std::string error;  // empty: success
  } cases[] = {
      {"0", {{"Number", V(0)}}, ""},
      {"1", {{"Number", V(1)}}, "bad command"},
      {"2", {{"Number", V(2)}}, "bad device"},
      {"3", {{"Number", V(3)}}, "device refused connection"},
      {"4", {{"Number", V(4)}}, "unexpected response from device: unknown usbmuxd connect error code"},
      {"5", {{"Number", V(5)}}, "unexpected response from device: unknown usbmuxd connect error code"},
      {"6", {{"Number", V(6)}}, "usb bad version"},
      {"7", {{"Number", V(7)}}, "unexpected response from device: unknown usbmuxd connect error code"},
      {"256 (low byte 0)", {{"Number", V(256)}}, "unexpected response from device: unknown usbmuxd connect error code"},
      {"-1", {{"Number", V(-1)}}, "unexpected response from device: unknown usbmuxd connect error code"},
      {"absent", {}, "unexpected response from device: missing Number field in usbmuxd connect response"},
      {"text",
       {{"Number", V("0")}},
       "unexpected response from device: missing Number field in usbmuxd connect response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error.empty()) {
      EXPECT_THAT(connect_result(c.reply), HasValue());
    } else {
      // Eq compares the whole text, so a change in wording or prefix fails here, unlike the
      // substring match used for payload lengths.
      EXPECT_THAT(connect_result(c.reply), FailsWith(testing::Eq(c.error)));
    }
  }
}

TEST(UsbmuxdAddress, FromTheEnvironmentValue) {
  // Rows that expect the fallback only show that the default was chosen; what the default is gets
  // pinned in DiagnosticForms.
  const UsbmuxdAddr fallback = default_usbmuxd_address();
  auto tcp = [](const char* address, std::uint16_t port) -> UsbmuxdAddr {
    return UsbmuxdTcpSocket{ip::make_address(address), port};
  };
  // An unusable value yields the default address, not an error. The rows also show how forms are
  // told apart: text without a colon is taken as a socket path, even a relative one such as
  // mux.sock, and a UNIX: prefix is stripped from the path behind it. A host name, a signed port
  // or an IPv6 address without brackets isn't repaired but falls back.
  const struct {
    const char* name;
    std::optional<std::string> value;
    UsbmuxdAddr addr;
  } cases[] = {
      {"unset", std::nullopt, fallback},
      {"not UTF-8", std::string("/tmp/\xff"), fallback},
      {"IPv4", "127.0.0.1:27015", tcp("127.0.0.1", 27015)},
      {"IPv4 elsewhere in 127/8", "127.8.9.10:1", tcp("127.8.9.10", 1)},
      {"IPv6 in brackets", "[::1]:27015", tcp("::1", 27015)},
      {"port 65535", "127.0.0.1:65535", tcp("127.0.0.1", 65535)},
      {"a path", "/tmp/mux", UsbmuxdUnixSocket{"/tmp/mux"}},
      {"a relative path", "mux.sock", UsbmuxdUnixSocket{"mux.sock"}},
      {"a host name", "localhost:27015", fallback},
      {"port too big", "127.0.0.1:65536", fallback},
      {"no port", "127.0.0.1:", fallback},
      {"signed port", "127.0.0.1:+5", fallback},
      {"IPv6 without brackets", "::1", fallback},
      {"IPv6 without port", "[::1]", fallback},
      {"scope that is no number", "[::1%lo]:27015", fallback},
      {"the UNIX: form of other tools", "UNIX:/tmp/mux", UsbmuxdUnixSocket{"/tmp/mux"}},
      {"UNIX: without a path", "UNIX:", fallback},
      {"short dotted form", "127.1:27015", fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The view points into the row's own string, which outlives the call. The branch is spelled
    // out because an optional string doesn't turn into an optional view by itself.
    auto got = usbmuxd_address_from_value(c.value ? std::optional<std::string_view>(*c.value) : std::nullopt);
    ASSERT_TRUE(got) << got.error();
    // Comparing the diagnostic texts first makes a mismatch readable in the output; the equality
    // check after it compares the addresses themselves.
    EXPECT_EQ(diagnostic(*got), diagnostic(c.addr));
    EXPECT_TRUE(*got == c.addr);
  }
  // A numeric scope is accepted and must survive parsing, whereas the named scope %lo in the table
  // falls back to the default.
  auto scoped = usbmuxd_address_from_value("[::1%3]:27015");
  ASSERT_TRUE(scoped);
  EXPECT_EQ(std::get<UsbmuxdTcpSocket>(*scoped).address.to_v6().scope_id(), 3u);
}

TEST(UsbmuxdAddress, RefusesTcpOffThisMachine) {
  for (const char* value : {"192.168.1.20:27015", "0.0.0.0:27015", "[fe80::1%2]:27015", "[::ffff:10.0.0.1]:1"}) {
    SCOPED_TRACE(value);
    auto got = usbmuxd_address_from_value(value);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error(), testing::HasSubstr("only 127.0.0.0/8 and ::1 are accepted"));
    EXPECT_THAT(got.error(), testing::HasSubstr(value));
  }
}

TEST(UsbmuxdAddress, DiagnosticForms) {
  EXPECT_EQ(diagnostic(default_usbmuxd_address()), "UnixSocket(/var/run/usbmuxd)");
  EXPECT_EQ(diagnostic(UsbmuxdTcpSocket{ip::make_address("127.0.0.1"), 27015}), "TcpSocket(127.0.0.1:27015)");
  // The brackets keep the colon before the port apart from those inside the address.
  EXPECT_EQ(diagnostic(UsbmuxdTcpSocket{ip::make_address("::1"), 27015}), "TcpSocket([::1]:27015)");
}

// The id is a plist value rather than an integer so that callers can also build records with a
// negative, oversized or textual id.
plist::Dictionary record(plist::Value id, plist::Dictionary properties) {
  return plist::Dictionary{{"DeviceID", std::move(id)}, {"Properties", plist::Value(std::move(properties))}};
}

plist::Dictionary network_properties(plist::Data address) {
  return {{"ConnectionType", plist::Value("Network")},
          {"NetworkAddress", plist::Value(std::move(address))},
          {"SerialNumber", plist::Value("net")}};
}

TEST(UsbmuxdDevices, NetworkAddressForms) {
  // Lays out a BSD sockaddr_in: length 16 in byte 0, family 2 in byte 1, the port in bytes 2 and
  // 3, and the address in bytes 4 to 7.
  plist::Data v4(16, 0);
  v4[0] = 16;
  v4[1] = 2;
  v4[4] = 192;
  v4[5] = 168;
  v4[6] = 1;
  v4[7] = 20;
  // Linux has no length byte: the family takes bytes 0 and 1 as a little-endian 16-bit number, so
  // 2 is stored as 2, 0.
  plist::Data linux_v4 = v4;
  linux_v4[0] = 2;
  linux_v4[1] = 0;
  // The IPv6 form is 28 bytes long and keeps its address in bytes 8 to 23. Setting bytes 8, 9 and
  // 23 therefore gives fe80::1.
  plist::Data v6(28, 0);
  v6[0] = 28;
  v6[1] = 30;
  v6[8] = 0xfe;
  v6[9] = 0x80;
  v6[23] = 1;
  plist::Data bare_v6 = v6;
  bare_v6[0] = 30;
  // Takes its argument by value, so the shared sample stays whole for the other rows.
  auto resized = [](plist::Data d, std::size_t n) {
    d.resize(n);
    return d;
  };
  plist::Data odd_bsd = v4;
  odd_bsd[1] = 17;
  // Eight bytes just meet the general minimum, so this row gets past the length check and reaches
  // the unknown family.
  plist::Data odd_family(8, 0);
  odd_family[0] = 31;
  plist::Data odd_v6 = v6;
  odd_v6[1] = 0xab;

  // An unknown family is no error: it is reported in uppercase hex, so 17 becomes "Network 11" and
  // 31 becomes "Network 1F". Known families have their own length check after the general minimum
  // of 8, which is why the 8-byte Linux address still fails with the message asking for 16.
  const struct {
    const char* name;
    plist::Data address;
    std::optional<UsbmuxdConnectionType> type;
    std::string error;
  } cases[] = {
      {"BSD IPv4", v4, UsbmuxdNetwork{ip::make_address("192.168.1.20")}, ""},
      {"Linux IPv4", linux_v4, UsbmuxdNetwork{ip::make_address("192.168.1.20")}, ""},
      {"BSD IPv6", v6, UsbmuxdNetwork{ip::make_address("fe80::1")}, ""},
      {"IPv6 family in byte 0", bare_v6, UsbmuxdNetwork{ip::make_address("fe80::1")}, ""},
      {"family 17 after length 16", odd_bsd, UsbmuxdUnknown{"Network 11"}, ""},
      {"family 31", odd_family, UsbmuxdUnknown{"Network 1F"}, ""},
      {"odd family after length 28", odd_v6, UsbmuxdUnknown{"Network AB"}, ""},
      {"7 bytes", resized(v4, 7), std::nullopt, "network address too short, expected at least 8 bytes"},
      {"short IPv4", resized(v4, 15), std::nullopt, "IPv4 network address too short, expected 16 bytes"},
      {"short Linux IPv4", resized(linux_v4, 8), std::nullopt, "IPv4 network address too short, expected 16 bytes"},
      {"short IPv6", resized(v6, 27), std::nullopt, "IPv6 network address too short, expected 28 bytes"},
      {"short bare IPv6", resized(bare_v6, 16), std::nullopt, "IPv6 network address too short, expected 28 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto records = read_device_list(plist::Dictionary{
        {"DeviceList",
         plist::Value(plist::Array{plist::Value(record(plist::Value(4), network_properties(c.address)))})}});
    // Reading the list has to succeed even for rows with a bad address, because the address bytes
    // are judged only when the record is turned into a device.
    ASSERT_THAT(records, HasValue(testing::SizeIs(1)));
    const auto device = device_from_usbmuxd_record(records->front());
    if (c.type) {
      ASSERT_THAT(device, HasValue());
      EXPECT_TRUE(device->connection_type == *c.type);
      EXPECT_EQ(device->udid, "net");
      EXPECT_EQ(device->device_id, 4u);
    } else {
      EXPECT_THAT(device, FailsWith(testing::Eq("unexpected response from device: " + c.error)));
    }
  }
}

TEST(UsbmuxdDevices, ListReplyShapes) {
  using V = plist::Value;
  const plist::Dictionary usb{{"ConnectionType", V("USB")}, {"SerialNumber", V("u")}};
  // The id must fit 32 unsigned bits: 4294967295 is accepted and 4294967296 is refused instead of
  // wrapping to 0. An empty list is a success with no devices, which differs from a reply that
  // lacks DeviceList.
  const struct {
    const char* name;
    plist::Dictionary reply;
    std::optional<std::size_t> count;
  } cases[] = {
      {"empty list", {{"DeviceList", V(plist::Array{})}}, 0},
      {"extra keys are ignored", {{"DeviceList", V(plist::Array{V(record(V(1), usb))})}, {"Other", V(1)}}, 1},
      {"id at the top of 32 bits", {{"DeviceList", V(plist::Array{V(record(V(4294967295LL), usb))})}}, 1},
      {"no DeviceList", {{"Devices", V(plist::Array{})}}, std::nullopt},
      {"DeviceList not an array", {{"DeviceList", V(plist::Dictionary{})}}, std::nullopt},
      {"id beyond 32 bits", {{"DeviceList", V(plist::Array{V(record(V(4294967296LL), usb))})}}, std::nullopt},
      {"negative id", {{"DeviceList", V(plist::Array{V(record(V(-1), usb))})}}, std::nullopt},
      {"id as text", {{"DeviceList", V(plist::Array{V(record(V("1"), usb))})}}, std::nullopt},
      {"no serial",
       {{"DeviceList", V(plist::Array{V(record(V(1), plist::Dictionary{{"ConnectionType", V("USB")}}))})}},
       std::nullopt},
      {"no connection type",
       {{"DeviceList", V(plist::Array{V(record(V(1), plist::Dictionary{{"SerialNumber", V("u")}}))})}},
       std::nullopt},
      {"address that is not data",
       {{"DeviceList", V(plist::Array{V(record(V(1), plist::Dictionary{{"ConnectionType", V("Network")},
                                                                       {"NetworkAddress", V("10.0.0.1")},
                                                                       {"SerialNumber", V("u")}}))})}},
       std::nullopt},
      {"record not a dictionary", {{"DeviceList", V(plist::Array{V(1)})}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto devices = devices_from_list_reply(c.reply);
    if (c.count) {
      EXPECT_THAT(devices, HasValue(testing::SizeIs(*c.count)));
    } else {
      // Stops the row here on an unexpected success, since error() may only be read when there is
      // no value.
      ASSERT_FALSE(devices);
      EXPECT_EQ(devices.error().kind(), K::Plist);
    }
  }
}

}  // namespace
}  // namespace tethrix
