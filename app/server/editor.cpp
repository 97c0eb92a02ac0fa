#include "app/server/editor.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <variant>

#include "app/app.h"
#include "app/exit_codes.h"
#include "app/output.h"
#include "app/server/browser_opener.h"
#include "app/server/handlers.h"
#include "app/server/server_state.h"
#include "app/shutdown.h"
#include "app/stdin_watcher.h"
#include "base/json_write.h"

namespace app::server {

namespace {

// Counts the stop signals that come while the editor waits for a write.
// Never ends by itself: the wait's end cancels it.
boost::asio::awaitable<void> count_stops(std::shared_ptr<std::atomic<unsigned>> count) {
  for (;;) {
    co_await shutdown_signal();
    count->fetch_add(1);
  }
}

// Threads for the connections: a few suffice for one person's editor, and
// more than the cores would only take turns.
unsigned io_thread_count() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

}  // namespace

std::string start_line(const std::string& url, std::uint16_t port, const std::string& token, bool demo) {
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["url"] = url;
  line["port"] = port;
  line["token"] = token;
  line["demo"] = demo;
  return base::write_json(line, base::JsonStyle::compact);
}

boost::asio::awaitable<std::expected<std::uint8_t, AppError>> run_editor(AppContext context, EditorOptions options) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto executor = co_await boost::asio::this_coro::executor;
  // Heard before the watcher starts: an input that is already closed then
  // stops the editor gracefully instead of killing it.
  hear_stop_signals(executor);
  if (options.exit_with_stdin) start_stdin_watcher();

  const std::uint16_t requested = options.port.value_or(0);
  auto acceptor = listen_on_loopback(executor, requested);
  if (!acceptor) co_return std::unexpected(app_error_port_unavailable(requested, acceptor.error().message()));
  boost::system::error_code error;
  const auto endpoint = acceptor->local_endpoint(error);
  if (error) co_return std::unexpected(app_error_server(error.message()));
  const std::uint16_t port = endpoint.port();

  auto token = make_session_token();
  if (!token) co_return std::unexpected(std::move(token.error()));
  const std::string url = editor_address(port, *token);
  // Requests that may wait for a phone move to the runtime's workers.
  SharedState state = make_server_state(port, *token, context, executor);

  if (options.json)
    write_stdout(start_line(url, port, *token, context.demo()) + "\n");
  else
    write_stdout(fmt::format("Plinkora is running at {}\nKeep this window open while you edit. Press Ctrl-C to stop.\n",
                             url));
  if (!options.no_open) open_in_browser(url);

  RequestHandler handler = [state](Request request) { return handle_request(state, std::move(request)); };
  co_await serve_http(std::move(*acceptor), std::move(handler), options.limits, shutdown_signal(), io_thread_count());

  auto stops = std::make_shared<std::atomic<unsigned>>(0);
  ShutdownWatch watch{.notice = print_notice, .further_stops = [stops] { return stops->load(); }};
  std::variant<WriteWaitEnd, std::monostate> waited =
      co_await (serve_until_shutdown(context, std::move(watch)) || count_stops(stops));
  // A write cut off when the program ends has an unknown result.
  if (std::holds_alternative<WriteWaitEnd>(waited) && std::get<WriteWaitEnd>(waited) == WriteWaitEnd::limit_passed)
    co_return exit_status(ExitCode::unknown);
  co_return exit_status(ExitCode::done);
}

}  // namespace app::server
