#pragma once
// The cleaners every text passes through before it reaches an agent: names
// and messages come from the phone or from other layers, and a control
// character or a bidirectional override in them could break the agent's
// reading of a line or reorder what the agent and the person see.

#include <string>
#include <string_view>

namespace app::mcp {

// Characters below U+0020, U+007F to U+009F and the bidirectional embedding,
// override and isolate controls (U+202A to U+202E, U+2066 to U+2069) become
// spaces; white space is trimmed at both ends; past `limit` Unicode scalar
// values the first limit - 1 are kept and "…" added. Bytes that are not
// UTF-8 are read as U+FFFD first.
std::string clean_to(std::string_view text, std::size_t limit);

// At most 60 characters.
inline std::string clean_name(std::string_view text) { return clean_to(text, 60); }
// At most 400 characters.
inline std::string clean_text(std::string_view text) { return clean_to(text, 400); }
// The text without Unicode white space at either end (it must be UTF-8).
std::string trim_white_space(std::string_view text);

// The cleaned name between “ and ”.
std::string quoted_name(std::string_view text);

}  // namespace app::mcp
