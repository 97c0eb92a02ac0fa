#pragma once
// The addresses at which each recorded phone last connected, kept in
// "{udid}.addresses.json" beside its record so that the next command can try
// them at once instead of waiting for a browse. Not secret, only a hint: a
// missing, damaged or stale file costs a browse, never a failure.
//
// The file is {"addresses":[{"ip":"192.168.1.20","port":49152}, ...]}, the
// address that answered first; a link-local IPv6 address carries its
// interface ("fe80::1%en0").

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "device/wifi/record_files.h"

namespace device::wifi {

// A phone has a handful of addresses; more in a file are ignored.
inline constexpr std::size_t max_saved_addresses = 8;

// "{udid}.addresses.json" in `folder`; the udid as record_file_name checks it.
FileResult<std::filesystem::path> saved_addresses_file(const std::filesystem::path& folder, std::string_view udid);

// The saved addresses in order; none when the file is missing, unreadable,
// too large or not of the form above (entries that are not are skipped).
std::vector<boost::asio::ip::tcp::endpoint> load_saved_addresses(const std::filesystem::path& folder,
                                                                 std::string_view udid);

// Replaces the file (mode 0600, by a rename, so a reader sees the old or the
// new list whole). It is not flushed to the disk: a list lost to a power
// cut only costs the next command a browse.
FileResult<void> save_addresses(const std::filesystem::path& folder, std::string_view udid,
                                const std::vector<boost::asio::ip::tcp::endpoint>& addresses);

// Removes the file; a missing one is no failure.
FileResult<void> remove_saved_addresses(const std::filesystem::path& folder, std::string_view udid);

}  // namespace device::wifi
