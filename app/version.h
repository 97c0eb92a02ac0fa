#pragma once
// The program's version; the agent skill carries the same one.

#include <string_view>

namespace app {

inline constexpr std::string_view version = "1.0.0-rc.1";

}  // namespace app
