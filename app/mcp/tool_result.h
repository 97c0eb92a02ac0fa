#pragma once
// Every tools/call ends in one tool result: the text for the agent, the
// same facts as a structured object, and the error flag. A failure is a
// result with the flag set and the tool error object, never a protocol
// error, so the agent always learns what to do next.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "app/app_error.h"

namespace app::mcp {

struct ToolError {
  std::string code;
  std::string message;
  bool retryable = false;
  std::string next_step;
  friend bool operator==(const ToolError&, const ToolError&) = default;
};

inline constexpr std::string_view demo_notice =
    "DEMO MODE: a pretend iPhone with made-up data. No real phone is read or changed.";

ToolError tool_error(std::string code, std::string message, bool retryable, std::string next_step);
ToolError invalid_arguments(std::string message);
// Keeps the application error's code and message (its detail is dropped);
// retryable and the next step by code.
ToolError next_step_for_error(const AppError& error);

// Removes null members at every depth, in objects inside lists too.
void remove_nulls(nlohmann::json& value);

// {"content":[{"type":"text","text":...}],"structuredContent":...,"isError":...}:
// nulls removed, then `demo` added, and in demo mode the demo notice and an
// empty line put before the text.
nlohmann::json tool_result(bool demo, std::string text, nlohmann::json structured, bool is_error);
nlohmann::json error_result(bool demo, const ToolError& error);
// "Error (code): message\nRetrying the same call helps: ...\nNext step: ..."
std::string error_text(const ToolError& error);

}  // namespace app::mcp
