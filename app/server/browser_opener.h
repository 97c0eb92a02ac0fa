#pragma once
// Opening the editor's address in the person's browser through the
// system's own opener program.

#include <string>

namespace app::server {

// Starts the platform's opener with `address` as its one argument: by its
// full path (no shell, no PATH look-up), its output thrown away, reaped in
// the background. A failure to start it is ignored: the address is printed
// too.
void open_in_browser(const std::string& address);

// The opener program: /usr/bin/open on the Mac, /usr/bin/xdg-open on Linux.
const char* browser_opener_program();

}  // namespace app::server
