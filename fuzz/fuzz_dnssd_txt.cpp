// Parses arbitrary TXT records as a Bonjour advert's and checks their tags.
// Any crash or undefined behaviour is a bug, and so is a parsed record that
// breaks the parser's promises: keys non-empty, without an upper-case ASCII
// letter, well-formed UTF-8, at most max_txt_keys of them, and written back
// as entries the record parses to the same map. A match needs a tag entry
// that decodes to exactly 6 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "base/text.h"
#include "device/wifi/dnssd/advert.h"
#include "device/wifi/advert_match.h"

namespace {

namespace dnssd = device::wifi::dnssd;

void check(bool ok) {
  if (!ok) std::abort();
}

bool has_tag_entry(const dnssd::TxtMap& txt) {
  for (const auto& [key, value] : txt) {
    if (key != "authtag" && !key.starts_with("authtag#")) continue;
    const auto tag = base::base64_decode(value);
    if (tag && tag->size() == 6) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const dnssd::TxtMap txt = dnssd::parse_txt_record(std::span(data, size));
  check(txt.size() <= dnssd::max_txt_keys);
  std::vector<std::uint8_t> again;
  bool fits = true;
  for (const auto& [key, value] : txt) {
    check(!key.empty() && key.find('=') == std::string::npos);
    for (char c : key) check(c < 'A' || c > 'Z');
    check(base::is_valid_utf8(key) && base::is_valid_utf8(value));
    const std::string entry = key + "=" + value;
    if (entry.size() > 255) fits = false;
    again.push_back(static_cast<std::uint8_t>(entry.size()));
    again.insert(again.end(), entry.begin(), entry.end());
  }
  if (fits) check(dnssd::parse_txt_record(again) == txt);

  const dnssd::Endpoint address(boost::asio::ip::make_address_v4("192.0.2.1"), 49152);
  const dnssd::Advert advert{.name = "fuzz", .host = "fuzz.local.", .addresses = {address}, .txt = txt, .port = 49152};
  const tethrix::TagKey key{.k0 = 0x0706050403020100u, .k1 = 0x0f0e0d0c0b0a0908u};
  if (device::wifi::advert_matches_record(advert, key)) check(has_tag_entry(txt));
  return 0;
}
