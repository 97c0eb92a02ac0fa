/*
 * Asks the person at the terminal to agree before a write, and reads the answer. `confirm` first
 * makes sure that standard input is a terminal, then prints the question, takes one line with
 * read_answer_line and lets answer_is_yes judge it. Not being able to ask is an error, while a
 * plain refusal is the value false.
 */
#include "app/cli/prompt.h"

#include <unistd.h>

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <system_error>

#include "app/output.h"

namespace app {

// Reads byte by byte so that nothing after the line break is taken from standard input. End of
// input closes the line too, so an immediate Ctrl-D gives an empty answer, which counts as no.
std::expected<std::string, std::error_code> read_answer_line() {
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 0) return line;
    if (n < 0) {
      // A signal interrupted the read before a byte came; what was typed so far is kept.
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (c == '\n') return line;
    line.push_back(c);
  }
}

AppError needs_confirmation_error(bool from_agent) {
  if (from_agent)
    return app_error_needs_confirmation(
        "Nothing was written. This plan came from the MCP server, so it is written only after the person confirms "
        "in a terminal: they run `plinkora apply <file>` themselves, see the changes, and answer the question.");
  return app_error_needs_confirmation(
      "Nothing was written. With --json nothing is asked. Show the person the changes (`plinkora plan --json`), ask "
      "them, and only after they clearly agree run again with --yes.");
}

std::expected<bool, AppError> confirm(std::string_view question, bool from_agent) {
  if (::isatty(STDIN_FILENO) != 1) {
    if (from_agent) return std::unexpected(needs_confirmation_error(true));
    return std::unexpected(app_error_needs_confirmation(
        "Nothing was written: there is no terminal to ask in. Show the person the changes and ask them; only after "
        "they clearly agree, run again with --yes."));
  }
  if (from_agent) write_stdout("\nThis plan was made by an agent through the MCP server. Check the changes above.\n");
  write_stdout(fmt::format("{} [y/N] ", question));
  auto line = read_answer_line();
  if (!line)
    return std::unexpected(
        AppError::bad_request(fmt::format("Could not read your answer ({}).", line.error().message())));
  return answer_is_yes(*line);
}

std::string typed_answer(std::string_view answer) {
  // The cast matters: isspace and tolower are undefined for a negative char, which a UTF-8 byte
  // can be.
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!answer.empty() && space(answer.front())) answer.remove_prefix(1);
  while (!answer.empty() && space(answer.back())) answer.remove_suffix(1);
  std::string lower;
  for (char c : answer) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower;
}

// Takes " Yes " as yes, but "yes please" and an empty line as no.
bool answer_is_yes(std::string_view answer) {
  const std::string typed = typed_answer(answer);
  return typed == "y" || typed == "yes";
}

}  // namespace app
