#pragma once
// Shared by the marker's store functions and the board that keeps it in
// memory.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/pending_write.h"

namespace core::pending_write_internal {

// The marker's name in the phone's device folder.
inline constexpr std::string_view marker_name = "pending-write.json";

// read_pending_write once the marker's path is known.
StoreResult<std::optional<PendingWrite>> read_marker_file(const std::filesystem::path& path);

}  // namespace core::pending_write_internal
