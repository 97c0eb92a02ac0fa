/*
 * Checks that PacketSplitter cuts a joined byte stream back into its IP packets, and that a bad
 * header stops it for good. The builders set just the version and size fields and give the other
 * bytes one fill value per packet, so a misplaced cut shows in the comparison.
 */
#include "device-protocol/tunnel_ip/packet_framing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tethrix {
namespace {

// The IPv6 size field leaves out the header, so it holds `payload` alone: 1300 is 0x0514, stored
// as 0x05 and 0x14.
std::vector<std::uint8_t> ipv6_packet(std::uint16_t payload, std::uint8_t fill) {
  std::vector<std::uint8_t> packet(ipv6_header_size + payload, fill);
  packet[0] = 0x60;
  packet[4] = static_cast<std::uint8_t>(payload >> 8);
  packet[5] = static_cast<std::uint8_t>(payload);
  return packet;
}

// The IPv4 size field includes the header, so `total` is the whole packet and must be at least 20
// to be valid.
std::vector<std::uint8_t> ipv4_packet(std::uint16_t total, std::uint8_t fill) {
  std::vector<std::uint8_t> packet(total, fill);
  packet[0] = 0x45;
  packet[2] = static_cast<std::uint8_t>(total >> 8);
  packet[3] = static_cast<std::uint8_t>(total);
  return packet;
}

std::vector<std::vector<std::uint8_t>> drain(PacketSplitter& splitter) {
  std::vector<std::vector<std::uint8_t>> packets;
  for (;;) {
    auto next = splitter.next();
    EXPECT_TRUE(next.has_value());
    // An empty optional means more bytes are needed. An error also ends the loop, since a failed
    // splitter could otherwise keep it running forever.
    if (!next || !*next) return packets;
    packets.push_back(std::move(**next));
  }
}

TEST(PacketSplitter, CutsPacketsOfBothVersionsAtAnyFeedBoundary) {
  const std::vector<std::vector<std::uint8_t>> packets = {ipv6_packet(0, 1), ipv6_packet(1300, 2),
                                                          ipv4_packet(20, 3), ipv4_packet(576, 4)};
  std::vector<std::uint8_t> stream;
  for (const auto& packet : packets) stream.insert(stream.end(), packet.begin(), packet.end());
  // One byte at a time puts a boundary inside every size field.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{7}, stream.size()}) {
    SCOPED_TRACE(chunk);
    PacketSplitter splitter;
    std::vector<std::vector<std::uint8_t>> got;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      splitter.feed(std::span(stream).subspan(at, std::min(chunk, stream.size() - at)));
      for (auto& packet : drain(splitter)) got.push_back(std::move(packet));
    }
    EXPECT_EQ(got, packets);
    EXPECT_EQ(splitter.buffered(), 0u);
  }
}

TEST(PacketSplitter, AHeaderTheStreamCannotCarryFailsForGood) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> head;
  };
  // The last case has 0x45, a header of five 32-bit words or 20 bytes, so a total of 19 is
  // impossible.
  const Case cases[] = {
      {"version 0", {0x00, 0, 0, 40}},
      {"version 5", {0x50, 0, 0, 40, 0, 0}},
      {"IPv4 shorter than its header", {0x45, 0, 0, 19}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PacketSplitter splitter;
    splitter.feed(c.head);
    EXPECT_FALSE(splitter.next().has_value());
    // This packet is complete and valid, so a splitter that skipped the bad bytes and recovered
    // would return it.
    splitter.feed(ipv6_packet(0, 0));
    EXPECT_FALSE(splitter.next().has_value());
  }
}

}  // namespace
}  // namespace tethrix
