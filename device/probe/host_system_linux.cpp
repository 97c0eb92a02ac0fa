// Linux has no sw_vers: the distribution describes itself in os-release.
#include "device/probe/host_system.h"

#include <string_view>

#include "base/platform.h"
#include "base/text.h"

namespace device::probe {
namespace {

// os-release is a few hundred bytes of KEY=value lines.
constexpr std::size_t max_os_release = 64 * 1024;

// The value of KEY in os-release text, its shell quotes removed.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string_view value = line.substr(key.size() + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (value.empty() || !base::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

std::string host_system_text() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = base::read_whole_file(path, max_os_release);
    if (!text) continue;
    if (auto pretty = os_release_value(*text, "PRETTY_NAME")) return *pretty;
    if (auto name = os_release_value(*text, "NAME")) return *name;
  }
  return "Linux unknown";
}

}  // namespace device::probe
