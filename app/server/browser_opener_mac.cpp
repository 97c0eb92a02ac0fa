/*
 * Gives open_in_browser the full path of the Mac's opener.
 */
#include "app/server/browser_opener.h"

namespace app::server {

const char* browser_opener_program() { return "/usr/bin/open"; }

}  // namespace app::server
