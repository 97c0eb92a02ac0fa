/*
 * Decides whether a request may reach the routes, and adds protective headers to the replies of
 * those that do. guard_request asks guard_refusal first: a refusal goes back at once, while a
 * passed request moves on into next and its reply gets the extra headers on the way out. The token
 * may come by header or by cookie, and the server state is read but not changed.
 */
#include "app/server/guard.h"

#include <algorithm>
#include <string>

#include "app/server/replies.h"

namespace app::server {

namespace {

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_allowed(std::string_view value, const std::array<std::string, 2>& allowed) {
  return is_visible_ascii(value) && std::ranges::find(allowed, value) != allowed.end();
}

}  // namespace

bool constant_time_eq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differs = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    differs |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return differs == 0;
}

bool is_api_path(std::string_view path) { return path == "/api" || path.starts_with("/api/"); }

bool token_header_matches(std::string_view token, const Request& request) {
  // A wrong first header is not made good by a right second one; the cookie can still let the
  // request in.
  const std::vector<std::string_view> values = request.values("x-plinkora-token");
  return !values.empty() && is_visible_ascii(values.front()) && constant_time_eq(values.front(), token);
}

// A wrong value does not end the search, so an old cookie of the same name cannot hide the right
// one behind it.
bool cookie_has_token(const ServerState& state, const Request& request) {
  for (std::string_view value : request.values("cookie")) {
    if (!is_visible_ascii(value)) continue;
    while (!value.empty()) {
      const std::size_t end = value.find(';');
      const std::string_view piece = trim(value.substr(0, end));
      // Moves past the piece before it is checked, so the continue below cannot loop forever. For
      // "a=1; b=2" the piece is "a=1" and " b=2" is left, whose space trim removes next time.
      value = end == std::string_view::npos ? std::string_view() : value.substr(end + 1);
      const std::size_t equals = piece.find('=');
      if (equals == std::string_view::npos) continue;
      if (piece.substr(0, equals) == state.cookie_name && constant_time_eq(piece.substr(equals + 1), state.token))
        return true;
    }
  }
  return false;
}

std::optional<Reply> guard_refusal(const ServerState& state, const Request& request) {
  // A second Host or Origin would let two parts of the path to this server
  // disagree on which one counts: both are refused.
  const std::vector<std::string_view> hosts = request.values("host");
  if (hosts.size() != 1 || !is_allowed(hosts.front(), state.allowed_hosts))
    return error_reply(403, "forbidden_host", "This server only answers requests addressed to 127.0.0.1 or localhost.");
  // A request without an Origin passes here, since browsers leave it out of ordinary page loads.
  const std::vector<std::string_view> origins = request.values("origin");
  if (origins.size() > 1 || (origins.size() == 1 && !is_allowed(origins.front(), state.allowed_origins)))
    return error_reply(403, "forbidden_origin", "Requests from other websites are not allowed.");
  if (!is_api_path(request.path())) return std::nullopt;
  if (token_header_matches(state.token, request) || cookie_has_token(state, request)) return std::nullopt;
  return error_reply(401, "unauthorized",
                     "Open Plinkora from the link the plinkora command printed; this page's session has ended.");
}

void add_passed_headers(std::string_view path, Reply& reply) {
  reply.set_header("x-content-type-options", "nosniff");
  reply.set_header("x-frame-options", "DENY");
  reply.set_header("referrer-policy", "no-referrer");
  // A handler's own caching choice stays, such as the max-age on icons.
  if (is_api_path(path) && !reply.header("cache-control")) reply.set_header("cache-control", "no-store");
}

boost::asio::awaitable<Reply> guard_request(SharedState state, Request request, Next next) {
  if (std::optional<Reply> refusal = guard_refusal(*state, request)) co_return std::move(*refusal);
  // Copied, because path() is a view into the request, which the next line moves away.
  const std::string path(request.path());
  Reply reply = co_await next(std::move(request));
  add_passed_headers(path, reply);
  co_return reply;
}

}  // namespace app::server
