#pragma once
// The bundle's Info file and the texts built from it: the version line, the
// About text and the agents page address.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace mac_app {

// The product's web site, named in the texts that ask for a new download.
inline constexpr const char* product_site = "https://plinkora.app";
// The agents set-up page when the Info file names none that is usable.
inline constexpr const char* default_agents_url = "https://plinkora.app/agents";

// Keys of the Info file.
inline constexpr const char* short_version_key = "CFBundleShortVersionString";
inline constexpr const char* build_key = "CFBundleVersion";
inline constexpr const char* copyright_key = "NSHumanReadableCopyright";
inline constexpr const char* agents_url_key = "PLAgentsSetupURL";
inline constexpr const char* license_key = "PLLicenseLine";
// "LICENSE" when the bundle ships the project's licence file in Resources;
// absent while the project has none, so About offers no License button.
inline constexpr const char* license_file_key = "PLLicenseFile";

// The Info file: a JSON object; only its string values count.
class AppInfo {
public:
  AppInfo() = default;
  explicit AppInfo(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  // An unreadable or malformed file gives an empty Info.
  static AppInfo load(const std::filesystem::path& file);

  std::optional<std::string> info(const std::string& key) const;

private:
  std::map<std::string, std::string> values_;
};

namespace app_info {

// "Version S", with " (build)" only when the build says something S does not.
std::string version_line(const std::optional<std::string>& short_version, const std::optional<std::string>& build);

// The About panel's text: version, description, then the rights notice and
// the licence line, each only when there is one.
std::string about_text(const AppInfo& info);

// The value when it is an https address with a host, else the built-in page.
std::string agents_url(const std::optional<std::string>& info_value);

}  // namespace app_info

}  // namespace mac_app
