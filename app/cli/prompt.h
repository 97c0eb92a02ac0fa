#pragma once
// The person's yes before a write. A question is asked only when standard
// input is a terminal; otherwise nothing is asked or read and the write
// stops with `needs_confirmation` (exit code 2), writing nothing.

#include <expected>
#include <string>
#include <system_error>
#include <string_view>

#include "app/app_error.h"

namespace app {

// The needs_confirmation error (kind BadRequest). `from_agent`: the plan
// came from the MCP server, so only the person, running `apply` in a
// terminal themselves, can confirm it.
AppError needs_confirmation_error(bool from_agent);

// Asks `question` followed by " [y/N] " on standard output and reads one
// line from standard input. Fails with needs_confirmation when standard
// input is not a terminal, and with bad_request when the answer cannot be
// read. With `from_agent` a line saying that an agent made the plan comes
// first.
std::expected<bool, AppError> confirm(std::string_view question, bool from_agent);

// One line from standard input, a byte at a time so nothing beyond the
// answer is taken from the terminal; the end of input ends the line.
std::expected<std::string, std::error_code> read_answer_line();

// "y" or "yes", after trimming white space and lower-casing; anything else
// (an empty line, end of input) is no.
bool answer_is_yes(std::string_view answer);
// An answer typed at a terminal, without the spaces around it and in lower
// case, as the questions compare it.
std::string typed_answer(std::string_view answer);

}  // namespace app
