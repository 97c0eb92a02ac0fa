/*
 * Answers the editor's requests, from the guard to the finished reply. handle_request puts
 * guard_request around route_request, which finds the route and picks the thread to work on, and
 * serve_route then calls the matching handler. Handlers turn a result or its error into a Reply;
 * apply and restore instead hand a claimed write job to a reply that streams lines. Requests share
 * the ServerState, whose device list cache lets get_state answer again without asking for the
 * list.
 */
#include "app/server/handlers.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/icons.h"
#include "app/pairing.h"
#include "app/server/assets.h"
#include "app/server/guard.h"
#include "app/server/replies.h"
#include "app/server/router.h"
#include "app/server/write_stream.h"
#include "app/views.h"
#include "base/result.h"

namespace app::server {

namespace {

// Picks the to_json that fits the view's type. A ReadView goes to the overload below, because a
// plain function wins over an equally good template.
template <class View>
Reply view_reply(const AppResult<View>& result) {
  if (!result) return app_error_response(result.error(), http_status_for_error(result.error()));
  return json_reply(to_json(*result));
}

// A read of a full phone is written straight from the view, as the command
// line writes it.
Reply view_reply(const AppResult<ReadView>& result) {
  if (!result) return app_error_response(result.error(), http_status_for_error(result.error()));
  return json_body_reply(write_view(*result, base::JsonStyle::compact));
}

Reply api_not_found() { return error_reply(404, "not_found", "There is no such API endpoint."); }

// Replies with the finished plan in one piece, where apply and restore reply with a stream.
boost::asio::awaitable<Reply> post_preview(AppContext app, std::string udid, std::string body) {
  AppResult<OpsBody> decoded = decode_ops_body(body);
  if (!decoded) co_return result_response(std::unexpected(std::move(decoded.error())));
  AppResult<PreviewView> preview =
      co_await plan_ops(app, std::move(udid), std::move(decoded->fingerprint), std::move(decoded->ops));
  co_return view_reply(preview);
}

boost::asio::awaitable<Reply> post_apply(AppContext app, std::string udid, std::string body) {
  // A body that does not decode claims nothing: the phone stays free.
  AppResult<OpsBody> decoded = decode_ops_body(body);
  if (!decoded) co_return result_response(std::unexpected(std::move(decoded.error())));
  AppResult<WriteJob> job =
      co_await claim_device_for_write(app, std::move(udid), std::move(decoded->fingerprint), std::move(decoded->ops));
  // The last point at which a failure can choose the HTTP status: a streamed reply sends its head
  // before the write's lines, so later trouble cannot change it.
  if (!job) co_return result_response(std::unexpected(std::move(job.error())));
  // The executor this coroutine runs on: the workers if route_request moved the request there,
  // otherwise the connection's own.
  auto executor = co_await boost::asio::this_coro::executor;
  co_return ndjson_response(std::move(app), std::move(*job), executor);
}

boost::asio::awaitable<Reply> post_restore(AppContext app, std::string udid, std::string body) {
  AppResult<RestoreBody> decoded = decode_restore_body(body);
  if (!decoded) co_return result_response(std::unexpected(std::move(decoded.error())));
  AppResult<WriteJob> job =
      co_await restore_backup(app, std::move(udid), std::move(decoded->backup_id), std::move(decoded->fingerprint));
  if (!job) co_return result_response(std::unexpected(std::move(job.error())));
  auto executor = co_await boost::asio::this_coro::executor;
  co_return ndjson_response(std::move(app), std::move(*job), executor);
}

// Answers once the resolution is known, in a single JSON reply rather than a stream.
boost::asio::awaitable<Reply> post_resolve(AppContext app, std::string udid) {
  AppResult<PendingResolution> resolution = co_await resolve_pending_write(std::move(app), std::move(udid));
  if (!resolution) co_return result_response(std::unexpected(std::move(resolution.error())));
  co_return json_reply(resolution_to_json(*resolution));
}

boost::asio::awaitable<Reply> post_pair(AppContext app, std::string udid) {
  // Accepted whether a pairing started now or was running already: the
  // editor follows it in the device list.
  AppResult<bool> started = co_await pair_device(std::move(app), std::move(udid));
  if (!started) co_return result_response(std::unexpected(std::move(started.error())));
  co_return empty_reply(202);
}

Reply cached_state_reply(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  reply.set_header("content-type", "application/json");
  return reply;
}

boost::asio::awaitable<Reply> get_state(SharedState state) {
  DeviceListCache& cache = *state->device_list;
  // Time and snapshot are taken before the build, and keep() below gets these same values. A
  // change that comes during the build is thus not recorded as part of the list.
  const auto now = DeviceListCache::Clock::now();
  DeviceListCache::Snapshot seen = DeviceListCache::snapshot(state->app);
  if (std::optional<std::string> body = cache.current(seen, now)) co_return cached_state_reply(std::move(*body));
  // Ends the build however this request ends, a cancellation too.
  struct Build {
    DeviceListCache& cache;
    // Set only after keep() has returned. An error view, a thrown exception or a destroyed
    // coroutine leaves it false, and the destructor then gives the build up.
    bool kept = false;
    ~Build() {
      if (!kept) cache.give_up();
    }
  } build{cache};
  // Announced after the Build object exists, so there is no moment in which a started build could
  // end without give_up().
  cache.building();
  AppResult<StateView> view = co_await device_list_view(state->app);
  Reply reply = view_reply(view);
  // An error reply is not kept, so the next request tries the list again.
  if (view && reply.status == 200) {
    // The body is not moved from, because the reply returned below still needs it.
    cache.keep(reply.body, std::move(seen), now);
    build.kept = true;
  }
  co_return reply;
}

Reply image_reply(AppResult<Image> image, std::string cache_control) {
  if (!image) return result_response(std::unexpected(std::move(image.error())));
  return image_response(std::move(image->bytes), std::move(image->content_type), std::move(cache_control));
}

}  // namespace

Reply post_session(const ServerState& state, const Request& request) {
  // The guard also accepts the cookie, so the header is checked again here.
  if (!token_header_matches(state.token, request))
    return error_reply(401, "unauthorized", "Starting a session needs the token in the X-Plinkora-Token header.");
  Reply reply = empty_reply(204);
  // No expiry: the cookie lasts as long as the browser's session, and a new
  // run's token and port make it useless anyway. No Secure: plain HTTP on
  // the loopback.
  reply.set_header("set-cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", state.cookie_name, state.token));
  return reply;
}

namespace {

// Answers that never wait: the editor's files, the session, unknown API
// paths and a device list still kept.
bool answered_at_once(const ServerState& state, Route route) {
  switch (route) {
    case Route::asset:
    case Route::post_session:
    case Route::api_not_found:
      return true;
    case Route::get_state:
      // A look at the cache only: get_state asks it again with a new snapshot and time, and builds
      // the list if the entry no longer serves.
      return state.device_list->current(DeviceListCache::snapshot(state.app), DeviceListCache::Clock::now()).has_value();
    default:
      return false;
  }
}

// Runs a matched route. The parameters are taken by value because the coroutine outlives the call
// that made it, possibly on another thread.
boost::asio::awaitable<Reply> serve_route(SharedState state, Request request, RouteMatch match) {
  // A reference into the shared state, valid throughout because this frame holds the state
  // pointer.
  const AppContext& app = state->app;
  // Taken by position and without a size check, so match_route must supply as many as the case
  // uses: two for a backup or an icon, one for the other phone routes.
  std::vector<std::string>& params = match.params;
  switch (match.route) {
    case Route::get_state:
      co_return co_await get_state(state);
    case Route::post_session:
      co_return post_session(*state, request);
    case Route::get_layout:
      co_return view_reply(co_await read_layout_view(app, std::move(params[0])));
    case Route::post_preview:
      co_return co_await post_preview(app, std::move(params[0]), std::move(request.body));
    case Route::post_apply:
      co_return co_await post_apply(app, std::move(params[0]), std::move(request.body));
    case Route::get_backups:
      co_return view_reply(co_await backup_entries(app, std::move(params[0])));
    case Route::get_backup:
      co_return view_reply(co_await backup_view(app, std::move(params[0]), std::move(params[1])));
    case Route::post_restore:
      co_return co_await post_restore(app, std::move(params[0]), std::move(request.body));
    case Route::post_resolve:
      co_return co_await post_resolve(app, std::move(params[0]));
    case Route::post_pair:
      co_return co_await post_pair(app, std::move(params[0]));
    case Route::get_icon: {
      AppResult<Image> icon = co_await item_icon(app, std::move(params[0]), std::move(params[1]));
      // Browsers keep icons as long as the server's own cache does.
      co_return image_reply(std::move(icon), "private, max-age=604800");
    }
    case Route::get_wallpaper: {
      AppResult<Image> wallpaper = co_await device_wallpaper(app, std::move(params[0]));
      co_return image_reply(std::move(wallpaper), "private, max-age=300");
    }
    case Route::api_not_found:
      co_return api_not_found();
    case Route::asset:
      // Leaves the switch for the file reply below, the one route answered there.
      break;
  }
  std::string accept_encoding;
  // Repeated headers are joined into one list, as HTTP allows: "gzip" and "br" become "gzip, br".
  for (std::string_view value : request.values("accept-encoding")) {
    if (!accept_encoding.empty()) accept_encoding += ", ";
    accept_encoding += value;
  }
  co_return serve_asset(request.method, request.path(), accept_encoding);
}

}  // namespace

boost::asio::awaitable<Reply> route_request(SharedState state, Request request) {
  std::expected<RouteMatch, Reply> match = match_route(request.method, request.path());
  // The error is already a complete reply, so a request that matches no route ends here.
  if (!match) co_return std::move(match.error());
  // The connection's thread answers what needs no phone; the rest moves to
  // the runtime's workers, so that its waits and its work hold up no other
  // connection.
  if (!state->workers || answered_at_once(*state, match->route))
    co_return co_await serve_route(std::move(state), std::move(request), std::move(*match));
  // Copied out first: the call below moves the state away, and the order in which its arguments
  // are evaluated is not fixed.
  auto workers = state->workers;
  // Suspends this coroutine without blocking its thread. When the handler ends, the reply, or its
  // exception, comes back here on the connection's own executor.
  co_return co_await boost::asio::co_spawn(
      workers, serve_route(std::move(state), std::move(request), std::move(*match)), boost::asio::use_awaitable);
}

boost::asio::awaitable<Reply> handle_request(SharedState state, Request request) {
  // Captures its own copy of the state, so it must be made before the next line moves the pointer
  // into the guard.
  Next next = [state](Request passed) { return route_request(state, std::move(passed)); };
  co_return co_await guard_request(std::move(state), std::move(request), std::move(next));
}

}  // namespace app::server
