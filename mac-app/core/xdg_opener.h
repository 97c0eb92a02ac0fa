#pragma once
// Opens addresses and files with xdg-open, started by its absolute path with
// the one address as its one argument: no shell ever sees it.

#include <memory>
#include <string>

#include "mac-app/core/ports.h"

namespace mac_app {

inline constexpr const char* xdg_open_path = "/usr/bin/xdg-open";

std::unique_ptr<Opener> make_xdg_opener(Processes& processes, std::string program = xdg_open_path);

}  // namespace mac_app
