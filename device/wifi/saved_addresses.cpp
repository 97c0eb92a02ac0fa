/*
 * Stores a phone's last endpoints as a small JSON file and reads them back. Loading, saving and
 * removing take their path from the same checked udid, so a bad udid makes saving and removing
 * fail and loading return nothing. Loading tests the file piece by piece and keeps the entries it
 * can use, while saving writes a temporary file and renames it into place.
 */
#include "device/wifi/saved_addresses.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string>
#include <system_error>

#include <boost/asio/ip/address.hpp>

#include "base/json_write.h"
#include "base/platform.h"
#include "base/result.h"

namespace device::wifi {

using Endpoint = boost::asio::ip::tcp::endpoint;

FileResult<std::filesystem::path> saved_addresses_file(const std::filesystem::path& folder, std::string_view udid) {
  std::filesystem::path path = TRY(record_file_name(folder, udid));
  // A checked udid has no dot, so only ".plist" is replaced: "ab-12.plist" becomes
  // "ab-12.addresses.json".
  path.replace_extension(".addresses.json");
  return path;
}

std::vector<Endpoint> load_saved_addresses(const std::filesystem::path& folder, std::string_view udid) {
  std::vector<Endpoint> addresses;
  const auto path = saved_addresses_file(folder, udid);
  if (!path) return addresses;
  const auto bytes = read_record_file(*path);
  if (!bytes) return addresses;
  // With exceptions turned off, text that is not JSON gives a discarded value, which fails the
  // is_object test below.
  const nlohmann::json file = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (!file.is_object()) return addresses;
  const auto list = file.find("addresses");
  if (list == file.end() || !list->is_array()) return addresses;
  for (const nlohmann::json& entry : *list) {
    // Counts accepted entries, so skipped ones do not use up the limit.
    if (addresses.size() == max_saved_addresses) break;
    if (!entry.is_object()) continue;
    const auto ip = entry.find("ip");
    const auto port = entry.find("port");
    if (ip == entry.end() || !ip->is_string() || port == entry.end() || !port->is_number_unsigned()) continue;
    const std::uint64_t number = port->get<std::uint64_t>();
    // Checked at 64 bits, before the cast: 65537 cut to 16 bits would pass as port 1.
    if (number == 0 || number > 65535) continue;
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(ip->get_ref<const std::string&>(), error);
    // The unspecified address names no particular host, so it is no use as a place to dial.
    if (error || address.is_unspecified()) continue;
    addresses.emplace_back(address, static_cast<std::uint16_t>(number));
  }
  return addresses;
}

FileResult<void> save_addresses(const std::filesystem::path& folder, std::string_view udid,
                                const std::vector<Endpoint>& addresses) {
  const std::filesystem::path path = TRY(saved_addresses_file(folder, udid));
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Endpoint& address : addresses) {
    if (list.size() == max_saved_addresses) break;
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["ip"] = address.address().to_string();
    entry["port"] = address.port();
    list.push_back(std::move(entry));
  }
  nlohmann::ordered_json file = nlohmann::ordered_json::object();
  file["addresses"] = std::move(list);
  const std::string text = base::write_json(file, base::JsonStyle::pretty) + "\n";
  const auto fail = [&](std::error_code error) {
    return std::unexpected(fmt::format("cannot save {}: {}", path.string(), error.message()));
  };
  // The new list is complete under its temporary name before the rename below replaces the old
  // one.
  auto temporary = base::atomic_write(path, text, {}, base::AtomicWriteFlush::skip);
  if (!temporary) return fail(temporary.error().error);
  std::error_code error;
  std::filesystem::rename(*temporary, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(*temporary, ignored);
    return fail(error);
  }
  return {};
}

FileResult<void> remove_saved_addresses(const std::filesystem::path& folder, std::string_view udid) {
  const std::filesystem::path path = TRY(saved_addresses_file(folder, udid));
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) return std::unexpected(fmt::format("cannot remove {}: {}", path.string(), error.message()));
  return {};
}

}  // namespace device::wifi
