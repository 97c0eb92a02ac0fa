#pragma once
// The probe's files. The folder holds the phone's udid, name and app list
// (over Wi-Fi also its serial number and network addresses), so what the
// probe creates is private: folders 0700, files 0600. Failures are texts,
// "cannot write {name}: {reason}", and never stop the probe.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "plist/value.h"

namespace device::probe {

using FileOutcome = std::expected<void, std::string>;

// An I/O error as "{kind}: {text}", the kind by name (PermissionDenied,
// NotFound, ...).
std::string io_error_text(std::error_code error);

// Creates the folder and its missing parents, each new one 0700.
std::expected<void, std::error_code> make_probe_folder(const std::filesystem::path& folder);

// Creates or truncates the file (0600), writes every byte, closes.
FileOutcome write_probe_file(const std::filesystem::path& folder, std::string_view name,
                             std::span<const std::uint8_t> bytes);
FileOutcome write_probe_file(const std::filesystem::path& folder, std::string_view name, std::string_view text);
// The value as a tab-indented XML property list, forced to disk. Values XML
// cannot carry (invalid UTF-8, control characters) fail as an encode error
// rather than give a file no reader takes.
FileOutcome write_probe_plist(const std::filesystem::path& folder, std::string_view name, const plist::Value& value);
// "{base}.reply" with the raw bytes, then the bytes decoded and written as
// "{base}.xml". An undecodable reply leaves the ".reply" file only; its
// text is the diagnostic text of the Protocol error.
std::expected<plist::Value, std::string> save_reply(const std::filesystem::path& folder, std::string_view base,
                                                    std::span<const std::uint8_t> reply);

}  // namespace device::probe
