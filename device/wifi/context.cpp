#include "device/wifi/context.h"

#include <unistd.h>

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "base/text.h"

namespace device::wifi {
namespace {

// Host names hold at most 255 bytes; the extra byte keeps a terminator.
constexpr std::size_t host_name_buffer = 256;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string host_label(const HostNameCall& host_name) {
  std::array<char, host_name_buffer> buffer{};
  std::string name;
  if (host_name && host_name(buffer.data(), buffer.size()) == 0) {
    const std::string_view raw(buffer.data(), buffer.size());
    name = base::lossy_utf8(raw.substr(0, raw.find('\0')));
  }
  constexpr std::string_view local = ".local";
  std::string_view rest = name;
  while (rest.ends_with(local)) rest.remove_suffix(local.size());
  while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && is_space(rest.back())) rest.remove_suffix(1);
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
  return WifiContext{
      .folder = std::move(folder),
      .key_store = std::move(key_store),
      .host_label = system_host_label(),
      .timeouts = Timeouts{},
      .address_table = std::make_shared<SharedAddressTable>(),
  };
}

}  // namespace device::wifi
