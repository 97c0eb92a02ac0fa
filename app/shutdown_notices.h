#pragma once
// The notices of a stop while a write runs. The menu-bar app looks for
// "finishing a write" and "still finishing the write" on standard error, so
// the texts are fixed.

#include <string_view>

namespace app {

inline constexpr std::string_view first_notice =
    "plinkora: finishing a write to the phone, please wait. Its result is being checked; stopping now could leave it "
    "unknown.";
inline constexpr std::string_view later_notice = "plinkora: still finishing the write to the phone, please wait.";

}  // namespace app
