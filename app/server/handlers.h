#pragma once
// The editor's API handlers and the one entry every request takes: the
// guard, then the route table, then the handler or the editor's files.

#include <boost/asio/awaitable.hpp>

#include "app/server/http_message.h"
#include "app/server/server_state.h"

namespace app::server {

// POST /api/session: the cookie for a request that showed the token in its
// header; a request that came in by its cookie alone cannot start one.
Reply post_session(const ServerState& state, const Request& request);

// The route's reply, before the guard's headers.
boost::asio::awaitable<Reply> route_request(SharedState state, Request request);

// Every request: guard_request around route_request.
boost::asio::awaitable<Reply> handle_request(SharedState state, Request request);

}  // namespace app::server
