#pragma once
// The texts of the XML leaf elements <integer>, <real> and <date> as values.
// Each returns the problem as a message, or nullopt when the text holds.

#include <optional>
#include <string>
#include <string_view>

#include "plist/value.h"

namespace plist::internal {

// The text in double quotes, cut after 40 characters, for messages.
std::string quoted(std::string_view text);

std::optional<std::string> parse_integer(std::string_view text, Int128& out);
std::optional<std::string> parse_real(std::string_view text, double& out);
// YYYY-MM-DDTHH:MM:SSZ, with an optional fraction of a second before the Z.
std::optional<std::string> parse_date(std::string_view text, Date& out);

}  // namespace plist::internal
