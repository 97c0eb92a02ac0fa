/*
 * Finds the route for a request by trying the table's patterns in order against the raw path, then
 * decodes the parameters of the one that fits. Pattern and path are split at slashes before
 * anything is decoded, so an encoded slash (%2F) stays inside its parameter. Until decoding copies
 * them, the pieces are views into the caller's path. Refusals come back as finished replies, and a
 * path that fits no pattern gets the default asset route.
 */
#include "app/server/router.h"

// Boost.URL is compiled into this one file: Debian ships it header-only.
#include <boost/url/src.hpp>
#include <boost/url/pct_string_view.hpp>

#include <array>
#include <optional>

#include "app/server/replies.h"
#include "base/text.h"

namespace app::server {

namespace {

struct RouteRow {
  std::string_view method;  // empty: any method
  std::string_view pattern;
  Route route;
};

// In order: the first pattern that matches the path decides.
constexpr std::array<RouteRow, 14> route_table{{
    {"GET", "/api/state", Route::get_state},
    {"POST", "/api/session", Route::post_session},
    {"POST", "/api/devices/{udid}/pair", Route::post_pair},
    {"GET", "/api/devices/{udid}/layout", Route::get_layout},
    {"POST", "/api/devices/{udid}/preview", Route::post_preview},
    {"POST", "/api/devices/{udid}/apply", Route::post_apply},
    {"GET", "/api/devices/{udid}/backups", Route::get_backups},
    {"GET", "/api/devices/{udid}/backups/{id}", Route::get_backup},
    {"POST", "/api/devices/{udid}/restore", Route::post_restore},
    {"POST", "/api/devices/{udid}/resolve", Route::post_resolve},
    {"GET", "/api/devices/{udid}/icons/{*id}", Route::get_icon},
    {"GET", "/api/devices/{udid}/wallpaper", Route::get_wallpaper},
    {"", "/api", Route::api_not_found},
    {"", "/api/{*rest}", Route::api_not_found},
}};

// Drops one leading slash and keeps empty segments: "/api/" gives "api" and "", and "/" gives a
// single "". The result therefore has at least one entry.
std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) path.remove_prefix(1);
  for (;;) {
    const std::size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// The raw parameters when the path has the pattern's shape.
std::optional<std::vector<std::string_view>> match_pattern(std::string_view pattern, std::string_view path) {
  const std::vector<std::string_view> want = split_segments(pattern);
  const std::vector<std::string_view> have = split_segments(path);
  std::vector<std::string_view> params;
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Tested before the plain parameter, because "{*" also starts with "{".
    if (want[i].starts_with("{*")) {
      // The rest may be empty but its slash must be there: "/api/" fits "/api/{*rest}" with an
      // empty parameter, while "/api" does not and needs its own row.
      if (i >= have.size()) return std::nullopt;
      // The rest of the path, slashes and all.
      const char* begin = have[i].data();
      // Both pointers lie in the same text, as the segments are views into `path`. For
      // "/api/devices/u1/icons/a/b" the parameters are "u1" and "a/b".
      const char* end = path.data() + path.size();
      params.emplace_back(begin, static_cast<std::size_t>(end - begin));
      return params;
    }
    if (i >= have.size()) return std::nullopt;
    if (want[i].starts_with('{')) {
      if (have[i].empty()) return std::nullopt;
      params.push_back(have[i]);
    } else if (want[i] != have[i]) {
      return std::nullopt;
    }
  }
  // Refuses a path with segments left over: "/api/state/x" is not "/api/state" and falls through
  // to "/api/{*rest}".
  if (have.size() != want.size()) return std::nullopt;
  return params;
}

}  // namespace

// The escapes are checked first and the decoded bytes second: "%C3%A9" passes, "%zz" fails the
// first check, and "%FF" is a sound escape but fails as UTF-8.
std::optional<std::string> decode_path_text(std::string_view encoded) {
  auto checked = boost::urls::make_pct_string_view(encoded);
  if (!checked) return std::nullopt;
  std::string decoded = checked->decode();
  if (!base::is_valid_utf8(decoded)) return std::nullopt;
  return decoded;
}

std::expected<RouteMatch, Reply> match_route(std::string_view method, std::string_view path) {
  for (const RouteRow& row : route_table) {
    std::optional<std::vector<std::string_view>> raw = match_pattern(row.pattern, path);
    if (!raw) continue;
    // Later rows are not tried once a path fits, so a second row with the same pattern and another
    // method would never be reached.
    if (!row.method.empty() && row.method != method) return std::unexpected(empty_reply(405));
    RouteMatch match{.route = row.route, .params = {}};
    for (std::string_view param : *raw) {
      std::optional<std::string> decoded = decode_path_text(param);
      if (!decoded) return std::unexpected(text_reply(400, "Invalid URL: the path is not percent-encoded UTF-8 text."));
      match.params.push_back(std::move(*decoded));
    }
    return match;
  }
  return RouteMatch{};
}

Reply body_too_large_reply() {
  // The size is written out here, so it must change together with max_body_bytes.
  return text_reply(413, "The request body is larger than the 2 MiB this server accepts.");
}

}  // namespace app::server
