/*
 * Builds finished Reply records from JSON values, errors, raw bytes and short texts. Errors go
 * through a chain: error_reply makes an AppError, app_error_response writes it as JSON through
 * json_reply, and the status goes on last. The functions share no mutable state and hand failures
 * back as replies too.
 */
#include "app/server/replies.h"

#include <nlohmann/json.hpp>

#include "base/json_write.h"

namespace app::server {

namespace {

constexpr std::string_view json_type = "application/json";

}  // namespace

Reply json_reply(const nlohmann::ordered_json& value) {
  Reply reply;
  try {
    reply.body = base::write_json(value, base::JsonStyle::compact);
  } catch (const nlohmann::json::exception& e) {
    // The views make their texts valid UTF-8 first; this stays a value
    // should one slip through.
    return text_reply(500, e.what());
  }
  reply.set_header("content-type", std::string(json_type));
  return reply;
}

// The text is sent as given, with no parsing or check, so the caller answers for it being JSON.
Reply json_body_reply(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  reply.set_header("content-type", std::string(json_type));
  return reply;
}

Reply app_error_response(const AppError& error, int status) {
  Reply reply = json_reply(to_json(error));
  // json_reply takes no status, so the caller's is put on its finished reply.
  reply.status = status;
  reply.set_header("cache-control", "no-store");
  return reply;
}

// The kind stays bad_request whatever the status, since the status is passed on directly and not
// derived from the kind.
Reply error_reply(int status, std::string_view code, std::string message) {
  return app_error_response(AppError::make(ErrorKind::bad_request, code, std::move(message)), status);
}

Reply result_response(std::expected<Reply, AppError> result) {
  if (result) return std::move(*result);
  // Body and status come from the same error, so they agree.
  return app_error_response(result.error(), http_status_for_error(result.error()));
}

Reply image_response(std::string bytes, std::string content_type, std::string cache_control) {
  Reply reply;
  reply.body = std::move(bytes);
  reply.set_header("content-type", std::move(content_type));
  reply.set_header("cache-control", std::move(cache_control));
  return reply;
}

Reply text_reply(int status, std::string text) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(text);
  reply.set_header("content-type", "text/plain; charset=utf-8");
  return reply;
}

Reply empty_reply(int status) {
  Reply reply;
  reply.status = status;
  return reply;
}

}  // namespace app::server
