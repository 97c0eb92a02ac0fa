#pragma once
// The editor's route table and its matching, on the raw request path: a
// route's fixed segments are compared as sent, its parameters are
// percent-decoded. Requests that match no route go to the editor's files.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/http_message.h"

namespace app::server {

enum class Route {
  get_state,
  post_session,
  post_pair,
  get_layout,
  post_preview,
  post_apply,
  get_backups,
  get_backup,
  post_restore,
  post_resolve,
  get_icon,
  get_wallpaper,
  api_not_found,
  asset,  // no route: the editor's files
};

struct RouteMatch {
  Route route = Route::asset;
  // The decoded parameters in the pattern's order ("{udid}", "{id}").
  std::vector<std::string> params;
};

// Request bodies are read whole before decoding, up to 2 MiB: far above any
// plan of ops for one Home Screen.
inline constexpr std::size_t max_body_bytes = 2 * 1024 * 1024;

// The route for the method and raw path; the router's own reply when the
// path is a route's but the method is not (405, empty), or a parameter does
// not decode to UTF-8 text (400, plain text).
std::expected<RouteMatch, Reply> match_route(std::string_view method, std::string_view path);

// The 413 of a body longer than max_body_bytes.
Reply body_too_large_reply();

// The percent-decoded text, or none when the encoding is broken or the
// bytes are not UTF-8.
std::optional<std::string> decode_path_text(std::string_view encoded);

}  // namespace app::server
