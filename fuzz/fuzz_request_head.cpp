// Reads arbitrary bytes as one HTTP request, as the editor server does, then
// runs what every request meets before a handler: the guard (Host, Origin,
// token header, cookies), the route match with its percent-decoding, and the
// editor's files. Nothing may crash, and what passes must be consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <boost/asio/thread_pool.hpp>

#include "app/demo_app.h"
#include "app/server/assets.h"
#include "app/server/guard.h"
#include "app/server/http_server.h"
#include "app/server/router.h"
#include "base/text.h"

namespace {

const app::server::ServerState& state() {
  // Made first, so that it goes after the state whose context posts to it.
  static boost::asio::thread_pool blocking(1);
  static const app::server::SharedState shared = [] {
    auto context = app::open_demo_app(core::DemoScenario::normal, blocking.get_executor());
    if (!context) std::abort();
    return app::server::make_server_state(4711, std::string(64, 'a'), std::move(*context));
  }();
  return *shared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<app::server::Request> request = app::server::parse_request(bytes, app::server::HttpLimits{});
  if (!request) return 0;

  const std::optional<app::server::Reply> refusal = app::server::guard_refusal(state(), *request);
  if (!refusal) {
    // Passing needs exactly one allowed Host.
    if (request->values("host").size() != 1) std::abort();
  } else if (refusal->status != 401 && refusal->status != 403) {
    std::abort();
  }

  auto match = app::server::match_route(request->method, request->path());
  if (match) {
    for (const std::string& param : match->params)
      if (!base::is_valid_utf8(param)) std::abort();
    if (match->route == app::server::Route::asset) {
      const app::server::Reply reply = app::server::serve_asset(request->method, request->path());
      if (reply.status == 200 && !reply.static_body) std::abort();
    }
  } else if (match.error().status != 400 && match.error().status != 405) {
    std::abort();
  }
  return 0;
}
