#pragma once
// The replies that the guard and every handler answer with.

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "app/app_error.h"
#include "app/server/http_message.h"

namespace app::server {

// The error as compact JSON {"error","message"[,"detail"]}, "no-store".
Reply app_error_response(const AppError& error, int status);
// A bad-request AppError with this code and message, at this status.
Reply error_reply(int status, std::string_view code, std::string message);
// A handler's finished reply, or its error at the status of its kind.
Reply result_response(std::expected<Reply, AppError> result);
// Status 200 with the bytes and the two headers.
Reply image_response(std::string bytes, std::string content_type, std::string cache_control);
// Status 200, the value as compact JSON, "application/json".
Reply json_reply(const nlohmann::ordered_json& value);
// The same for a body already written as compact JSON.
Reply json_body_reply(std::string body);
// A reply whose body is a short plain-text reason.
Reply text_reply(int status, std::string text);
// A reply with no body at all.
Reply empty_reply(int status);

}  // namespace app::server
