#include "mac-app/core/app_info.h"

#include <nlohmann/json.hpp>

#include "base/platform.h"

namespace mac_app {

AppInfo AppInfo::load(const std::filesystem::path& file) {
  // The Info file is a handful of short keys; anything larger is not ours.
  constexpr std::size_t limit = 64 * 1024;
  auto bytes = base::read_whole_file(file, limit);
  if (!bytes) return {};
  const nlohmann::json value = nlohmann::json::parse(*bytes, nullptr, false);
  if (!value.is_object()) return {};
  std::map<std::string, std::string> values;
  for (const auto& [key, entry] : value.items())
    if (entry.is_string()) values.emplace(key, entry.get<std::string>());
  return AppInfo(std::move(values));
}

std::optional<std::string> AppInfo::info(const std::string& key) const {
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

namespace app_info {

std::string version_line(const std::optional<std::string>& short_version, const std::optional<std::string>& build) {
  const std::string shown = short_version && !short_version->empty() ? *short_version : "unknown";
  std::string line = "Version " + shown;
  if (build && !build->empty() && *build != shown && !shown.starts_with(*build + "-")) line += " (" + *build + ")";
  return line;
}

std::string about_text(const AppInfo& info) {
  std::string text = version_line(info.info(short_version_key), info.info(build_key));
  text += "\n\nEdit your iPhone or iPad Home Screen from your computer.";
  // The rights notice and the licence line each take a line only when the
  // Info file has them, so an absent one leaves no empty line.
  for (const char* key : {copyright_key, license_key})
    if (const auto line = info.info(key); line && !line->empty()) text += "\n" + *line;
  text += "\n\nNot affiliated with Apple Inc.";
  return text;
}

std::string agents_url(const std::optional<std::string>& info_value) {
  if (!info_value) return default_agents_url;
  constexpr std::string_view scheme = "https://";
  const std::string& value = *info_value;
  if (!value.starts_with(scheme)) return default_agents_url;
  const std::string_view rest = std::string_view(value).substr(scheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const std::string_view host_port = authority.substr(authority.find('@') == std::string_view::npos ? 0 : authority.find('@') + 1);
  const std::string_view host = host_port.substr(0, host_port.rfind(':'));
  // A space or control character would not parse as an address at all.
  const bool clean = value.find_first_of(" \t\r\n") == std::string::npos;
  if (host.empty() || !clean) return default_agents_url;
  return value;
}

}  // namespace app_info

}  // namespace mac_app
