#pragma once
// What a Bonjour browse for remote-pairing services finds, and what matching
// its answers to the Wi-Fi records makes of them.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace device::wifi::dnssd {

using Endpoint = boost::asio::ip::tcp::endpoint;

// TXT keys in lower case, in byte order.
using TxtMap = std::map<std::string, std::string>;

// One resolved announcement with at least one address.
struct Advert {
  std::string name;  // the service instance name
  std::string host;
  std::vector<Endpoint> addresses;  // with the service's port, no repeats, by address_preference
  TxtMap txt;
  std::uint16_t port = 0;
  friend bool operator==(const Advert&, const Advert&) = default;
};

// A recorded phone found on the network.
struct FoundPhone {
  std::string udid;
  std::vector<Endpoint> addresses;  // not empty, by address_preference
  friend bool operator==(const FoundPhone&, const FoundPhone&) = default;
};

// Any device on the network may advertise; one record keeps this many keys.
inline constexpr std::size_t max_txt_keys = 64;

// A TXT record: entries of a length byte and that many bytes (a last entry
// that runs past the end is cut there). Each entry is read as UTF-8 with
// invalid sequences replaced and split at its first "=" (no "=": an empty
// value); empty keys are skipped, keys put in ASCII lower case, and the first
// value of a repeated key kept.
TxtMap parse_txt_record(std::span<const std::uint8_t> record);

// The order to try addresses in: routable IPv4 0, IPv6 that is not
// link-local 1, link-local IPv6 (fe80::/10) 2, link-local IPv4
// (169.254.0.0/16) 3.
int address_preference(const Endpoint& address);
// Sorts by address_preference, keeping the order among equals.
void sort_by_preference(std::vector<Endpoint>& addresses);

}  // namespace device::wifi::dnssd
