#pragma once
// The guard every request passes before any route: addressed to this
// server by name and port (a foreign Host is how DNS rebinding shows), not
// sent by another website, and for the API carrying the session token in
// its header or its cookie.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string_view>

#include "app/server/http_message.h"
#include "app/server/server_state.h"

namespace app::server {

// Compares without stopping at the first difference: the time depends
// only on the lengths.
bool constant_time_eq(std::string_view a, std::string_view b);

// The path is "/api" or below it.
bool is_api_path(std::string_view path);

// The first x-plinkora-token header holds the token.
bool token_header_matches(std::string_view token, const Request& request);

// One of the cookie headers holds "<cookie name>=<token>" as a piece of its
// "; "-separated list.
bool cookie_has_token(const ServerState& state, const Request& request);

// The refusal for a request that may not pass (Host, then Origin, then
// the token for an API path), or none.
std::optional<Reply> guard_refusal(const ServerState& state, const Request& request);

// Sets the security headers on a reply that passed, and "no-store" on an
// API reply that chose no caching of its own.
void add_passed_headers(std::string_view path, Reply& reply);

using Next = std::function<boost::asio::awaitable<Reply>(Request)>;

// The refusal, or `next`'s reply with the headers of a passed request.
boost::asio::awaitable<Reply> guard_request(SharedState state, Request request, Next next);

}  // namespace app::server
