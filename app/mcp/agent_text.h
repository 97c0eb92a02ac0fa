#pragma once
// The cleaners every text passes through before it reaches an agent: names
// and messages come from the phone or from other layers, and a line break,
// a bidirectional control or an invisible character in them could break the
// agent's reading of a line, reorder what the agent and the person see, or
// make two names look alike. They are base's, shared with every front-end.

#include "base/display_text.h"

namespace app::mcp {

using base::clean_name;
using base::clean_text;
using base::escape_id;
using base::quoted_name;
using base::trim_white_space;

}  // namespace app::mcp
