/*
 * Builds what the Wi-Fi code shares: the folder, the key store, the time limits, the address table
 * and the label by which this computer names itself. The label comes from the host name, repaired
 * to valid UTF-8 and stripped of its local suffix and outer white space.
 */
#include "device/wifi/context.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "base/text.h"

namespace device::wifi {
namespace {

// Host names hold at most 255 bytes; the extra byte keeps a terminator.
constexpr std::size_t host_name_buffer = 256;

// Unicode's White_Space characters.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The text without white space at either end.
std::string_view trim(std::string_view text) {
  // Starting values are reversed so that text of white space alone fails the last test and gives
  // an empty view. " ab " ends with begin 1 and end 3.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t at = 0; at < text.size();) {
    // Steps by whole code points, since some white space takes several bytes.
    const auto decoded = base::next_code_point(text, at);
    if (!is_space(decoded.code_point)) {
      begin = std::min(begin, at);
      end = at + decoded.length;
    }
    at += decoded.length;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace

std::string host_label(const HostNameCall& host_name) {
  std::array<char, host_name_buffer> buffer{};
  std::string name;
  if (host_name && host_name(buffer.data(), buffer.size()) == 0) {
    // The view covers the whole buffer, so a name without a terminator is still bounded.
    const std::string_view raw(buffer.data(), buffer.size());
    name = base::lossy_utf8(raw.substr(0, raw.find('\0')));
  }
  constexpr std::string_view local = ".local";
  std::string_view rest = name;
  while (rest.ends_with(local)) rest.remove_suffix(local.size());
  // Trimmed after the suffix is gone, so "Mac .local" gives "Mac".
  rest = trim(rest);
  // Also the result of a failed call, which leaves the name empty.
  if (rest.empty()) return "Plinkora";
  return fmt::format("Plinkora on {}", rest);
}

std::string system_host_label() {
  return host_label([](char* buffer, std::size_t size) { return ::gethostname(buffer, size); });
}

WifiContext WifiContext::make(std::filesystem::path folder) {
  return make(std::move(folder), make_system_key_store());
}

WifiContext WifiContext::make(std::filesystem::path folder, std::shared_ptr<KeyStore> key_store) {
  // Copies of a context share this one table through the pointer; each call of make starts an
  // empty one.
  return WifiContext{
      .folder = std::move(folder),
      .key_store = std::move(key_store),
      .host_label = system_host_label(),
      .timeouts = Timeouts{},
      .address_table = std::make_shared<SharedAddressTable>(),
  };
}

}  // namespace device::wifi
