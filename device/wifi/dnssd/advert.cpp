/*
 * Decodes TXT records into key maps and orders a service's addresses for connecting; nothing here
 * keeps state between calls.
 */
#include "device/wifi/dnssd/advert.h"

#include <string_view>
#include <utility>

#include "base/text.h"

namespace device::wifi::dnssd {

TxtMap parse_txt_record(std::span<const std::uint8_t> record) {
  TxtMap txt;
  std::size_t at = 0;
  while (at < record.size()) {
    const std::size_t length = record[at++];
    // A length that runs past the record is clamped to the bytes left: a length of 9 with 4 bytes
    // remaining takes 4, and a length byte at the very end yields an empty entry.
    const std::size_t take = std::min(length, record.size() - at);
    const std::string entry = base::lossy_utf8(base::as_text(record.subspan(at, take)));
    at += take;
    const std::size_t equals = entry.find('=');
    std::string key = entry.substr(0, equals);
    if (key.empty()) continue;
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Keys are already lower case here, so "A=1" followed by "a=2" keeps "1".
    if (txt.contains(key) || txt.size() >= max_txt_keys) continue;
    txt.emplace(std::move(key), equals == std::string::npos ? std::string() : entry.substr(equals + 1));
  }
  return txt;
}

int address_preference(const Endpoint& address) {
  const auto ip = address.address();
  if (ip.is_v4()) {
    const auto bytes = ip.to_v4().to_bytes();
    return bytes[0] == 169 && bytes[1] == 254 ? 3 : 0;
  }
  return ip.to_v6().is_link_local() ? 2 : 1;
}

void sort_by_preference(std::vector<Endpoint>& addresses) {
  // Insertion sort: stable, and the lists hold a few addresses.
  for (std::size_t i = 1; i < addresses.size(); ++i) {
    Endpoint moving = std::move(addresses[i]);
    const int rank = address_preference(moving);
    std::size_t j = i;
    // Only strictly worse ranks move up, which keeps equals in arrival order.
    for (; j > 0 && address_preference(addresses[j - 1]) > rank; --j) addresses[j] = std::move(addresses[j - 1]);
    addresses[j] = std::move(moving);
  }
}

}  // namespace device::wifi::dnssd
