#pragma once
// Where the running program's file is, as the system reports it.

#include <expected>
#include <filesystem>
#include <string>

namespace app {

// The path, or the system's reason why it cannot be had.
std::expected<std::filesystem::path, std::string> executable_path();

}  // namespace app
