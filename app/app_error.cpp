#include "app/app_error.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace app {

int http_status_for_error(const AppError& error) {
  switch (error.kind) {
    case ErrorKind::bad_request:
      return 400;
    case ErrorKind::not_found:
      return 404;
    case ErrorKind::device:
      return error.code == "no_device" ? 404 : 503;
    case ErrorKind::stale:
    case ErrorKind::busy:
      return 409;
    case ErrorKind::wifi_changes_off:
      return 403;
    case ErrorKind::internal:
      return 500;
  }
  return 500;
}

ExitCode exit_code_for_error(const AppError& error) {
  switch (error.kind) {
    case ErrorKind::bad_request:
    case ErrorKind::not_found:
      return ExitCode::usage;
    case ErrorKind::device:
      return ExitCode::no_device;
    case ErrorKind::stale:
      return ExitCode::stale_plan;
    case ErrorKind::wifi_changes_off:
      return ExitCode::wifi_changes_off;
    case ErrorKind::busy:
    case ErrorKind::internal:
      return ExitCode::failure;
  }
  return ExitCode::failure;
}

nlohmann::ordered_json to_json(const AppError& error) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["error"] = std::string(error.code);
  out["message"] = error.message;
  return out;
}

AppError app_error_busy() {
  return AppError::make(ErrorKind::busy, "busy",
                        "Another change is being written to this iPhone. Wait for it to finish, then try again.");
}

AppError app_error_from_store_error(const core::StoreError& error) {
  if (error.kind == core::StoreError::Kind::busy) return app_error_busy();
  return AppError::make(ErrorKind::internal, "storage",
                        fmt::format("Could not use Plinkora's folder on this Mac ({}).", error.text()));
}

}  // namespace app
