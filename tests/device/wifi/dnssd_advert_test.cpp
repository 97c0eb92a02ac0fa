/*
 * Checks the parsing of an advert's text record into a map and the ranking of addresses by how
 * well they suit a connection. A record is a row of entries, each led by a length byte; the parser
 * has to cope with records that are damaged or too large. The address tests fix the rank of each
 * kind of address first, then the order a list gets from those ranks.
 */
#include "device/wifi/dnssd/advert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "tests/device/wifi/fake_dnssd.h"

namespace device::wifi::dnssd {
namespace {

// Takes the bytes as they are, with hand-written length bytes, for records that are to be damaged
// or hold raw bytes.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

Endpoint at(std::string_view ip, unsigned short port = 49152) {
  return Endpoint(boost::asio::ip::make_address(std::string(ip)), port);
}

TEST(TxtRecordTest, EntriesBecomeLowerCaseKeysWithTheirFirstValue) {
  // In the UTF-8 rows the length byte 5 covers the whole entry. Each of the bytes FF and FE
  // becomes its own replacement character, and the two-byte letter before K keeps its case while K
  // becomes k.
  const struct {
    const char* name;
    std::vector<std::uint8_t> record;
    TxtMap expected;
  } cases[] = {
      {.name = "no record", .record = {}, .expected = {}},
      {.name = "keys in lower case, split at the first equals sign",
       .record = txt_record({"AuthTag=a=b", "identifier=x"}),
       .expected = {{"authtag", "a=b"}, {"identifier", "x"}}},
      {.name = "an entry without an equals sign has an empty value",
       .record = txt_record({"flag"}),
       .expected = {{"flag", ""}}},
      {.name = "empty keys and empty entries are skipped",
       .record = txt_record({"=orphan", "", "k=v"}),
       .expected = {{"k", "v"}}},
      {.name = "a repeated key keeps its first value, whatever its case",
       .record = txt_record({"Key=first", "KEY=second", "key=third"}),
       .expected = {{"key", "first"}}},
      {.name = "a last entry that runs past the end is cut there",
       .record = [] {
         auto r = txt_record({"a=1"});
         // The length byte promises 9 bytes but only 3 follow, so the value ends with the record.
         // The literal is in two pieces because the b would otherwise be read as part of the hex
         // escape.
         auto tail = bytes_of("\x09" "b=2");
         r.insert(r.end(), tail.begin(), tail.end());
         return r;
       }(),
       .expected = {{"a", "1"}, {"b", "2"}}},
      {.name = "invalid UTF-8 is replaced",
       .record = bytes_of("\x05k=\xff\xfe!"),
       .expected = {{"k", "\xef\xbf\xbd\xef\xbf\xbd!"}}},
      {.name = "only ASCII letters change case",
       .record = bytes_of("\x05\xc3\x84K=1"),
       .expected = {{"\xc3\x84k", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_txt_record(c.record), c.expected);
  }
}

TEST(TxtRecordTest, OneRecordKeepsABoundedNumberOfKeys) {
  std::vector<std::string> entries;
  // Counting from 1000 keeps the keys distinct and in order. The first max_txt_keys stay and the
  // ten after them are dropped, the first of these being 1000 + max_txt_keys.
  for (std::size_t i = 0; i < max_txt_keys + 10; ++i) entries.push_back("k" + std::to_string(1000 + i) + "=v");
  const TxtMap txt = parse_txt_record(txt_record(entries));
  EXPECT_EQ(txt.size(), max_txt_keys);
  EXPECT_TRUE(txt.contains("k1000"));
  EXPECT_FALSE(txt.contains("k" + std::to_string(1000 + max_txt_keys)));
}

TEST(AddressPreferenceTest, RoutableIpv4FirstAndLinkLocalIpv4Last) {
  // The rows sit at the edges of the link-local ranges: 169.254 is inside and 169.255 outside,
  // febf::1 is inside and fec0::1 outside. An IPv4 address written in IPv6 form ranks as IPv6.
  const struct {
    const char* ip;
    int preference;
  } cases[] = {
      {"192.168.1.20", 0}, {"10.0.0.1", 0},     {"169.254.10.1", 3}, {"169.255.0.1", 0},
      {"2001:db8::1", 1},  {"fd00::5", 1},      {"fe80::1", 2},      {"febf::1", 2},
      {"fec0::1", 1},      {"::ffff:10.0.0.1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip);
    EXPECT_EQ(address_preference(at(c.ip)), c.preference);
  }
}

TEST(AddressPreferenceTest, SortingKeepsTheOrderAmongEquals) {
  std::vector<Endpoint> addresses{at("169.254.1.1"), at("fe80::2"), at("2001:db8::2"), at("10.0.0.2"),
                                  at("fe80::1"),     at("2001:db8::1"), at("10.0.0.1"), at("169.254.0.9")};
  // In each pair of equal rank the larger address comes first in the input, so a sort that also
  // compared the addresses themselves would give another order.
  sort_by_preference(addresses);
  const std::vector<Endpoint> expected{at("10.0.0.2"),    at("10.0.0.1"), at("2001:db8::2"), at("2001:db8::1"),
                                       at("fe80::2"),     at("fe80::1"),  at("169.254.1.1"), at("169.254.0.9")};
  EXPECT_EQ(addresses, expected);
}

}  // namespace
}  // namespace device::wifi::dnssd
