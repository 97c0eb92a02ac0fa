#include "app/mcp/serve.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/demo_app.h"
#include "app/exit_codes.h"
#include "app/mcp/session.h"
#include "app/output.h"
#include "base/result.h"

namespace app::mcp {
namespace {

// Lines from the stdin thread to the session. Once closed it posts nothing
// and holds nothing of the runtime, so the thread, which may sit in read()
// until the process ends, never touches the runtime after the server has
// returned.
class Inbox {
public:
  Inbox(Strand strand, std::shared_ptr<McpSession> session, std::shared_ptr<boost::asio::steady_timer> ended)
      : strand_(std::move(strand)), session_(std::move(session)), ended_(std::move(ended)) {}

  void deliver(std::vector<Frame> frames) {
    std::lock_guard lock(mutex_);
    if (!strand_ || frames.empty()) return;
    boost::asio::post(*strand_, [session = session_, frames = std::move(frames)]() mutable {
      for (Frame& frame : frames) session->receive(std::move(frame));
    });
  }
  void end_of_input() {
    std::lock_guard lock(mutex_);
    if (!strand_) return;
    boost::asio::post(*strand_, [ended = ended_] { ended->cancel(); });
  }
  // Called on the strand, while the runtime runs.
  void close() {
    std::lock_guard lock(mutex_);
    strand_.reset();
    session_.reset();
    ended_.reset();
  }

private:
  std::mutex mutex_;
  std::optional<Strand> strand_;
  std::shared_ptr<McpSession> session_;
  std::shared_ptr<boost::asio::steady_timer> ended_;
};

void read_standard_input(std::shared_ptr<Inbox> inbox) {
  FrameReader reader;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // end of input, or a read error: the transport is gone
    std::vector<Frame> frames;
    reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)), frames);
    inbox->deliver(std::move(frames));
  }
  std::vector<Frame> frames;
  reader.finish(frames);
  inbox->deliver(std::move(frames));
  inbox->end_of_input();
}

// One line and its line feed in one piece; a failed write is ignored (the
// client has gone, and the end of input follows).
void write_line(std::mutex& mutex, std::string line) {
  line += '\n';
  std::lock_guard lock(mutex);
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t put = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
}

std::optional<std::string> allow_apply_variable() {
  const char* value = std::getenv("PLINKORA_ALLOW_APPLY");
  if (!value) return std::nullopt;
  return std::string(value);
}

// Ctrl-C, SIGTERM and SIGHUP, caught from the start of serving to the end
// of the wait for writes: the first ends the serving, later ones are
// counted for the wait's notices.
class StopSignals : public std::enable_shared_from_this<StopSignals> {
public:
  explicit StopSignals(const Strand& strand) : signals_(strand, SIGINT, SIGTERM, SIGHUP) {}

  void arm(std::shared_ptr<boost::asio::steady_timer> ended) {
    ended_ = std::move(ended);
    wait();
  }
  bool signalled() const { return signalled_; }
  unsigned further() const { return further_.load(); }
  void stop() {
    boost::system::error_code ignored;
    signals_.cancel(ignored);
  }

private:
  void wait() {
    signals_.async_wait([self = shared_from_this()](const boost::system::error_code& error, int) {
      if (error) return;
      if (self->signalled_) ++self->further_;
      self->signalled_ = true;
      if (self->ended_) self->ended_->cancel();
      self->wait();
    });
  }

  boost::asio::signal_set signals_;
  std::shared_ptr<boost::asio::steady_timer> ended_;
  bool signalled_ = false;
  std::atomic<unsigned> further_{0};
};

// While calls still run after the end of input: whenever one of them is
// writing, the notices of a stop while a write runs, until the writes end.
boost::asio::awaitable<void> announce_outliving_writes(McpServer& server, const McpSession& session,
                                                       const StopSignals& stops) {
  const AppContext& context = server.app();
  ShutdownWatch watch;
  watch.notice = [](std::string_view line) { write_stderr(std::string(line) + "\n"); };
  // Every stop signal now comes while the first notice stands.
  watch.further_stops = [&stops] { return (stops.signalled() ? 1u : 0u) + stops.further(); };
  // Polled like the wait itself: a call may begin its write at any moment
  // until it answers.
  while (session.running() > 0) {
    if (context.state().running_writes.load() > 0) {
      // Past the longest write time the wait has said so; the calls are
      // then left to end as they will.
      const WriteWaitEnd end = co_await serve_until_shutdown(context, watch);
      if (end == WriteWaitEnd::limit_passed) co_return;
      continue;
    }
    co_await context.clock().sleep(std::chrono::milliseconds(50));
  }
}

// Serves until the input ends or a stop signal comes.
boost::asio::awaitable<void> serve_on_strand(Strand strand, std::shared_ptr<McpServer> server,
                                             std::shared_ptr<StopSignals> stops,
                                             std::shared_ptr<std::expected<void, std::string>> started) {
  auto stdout_mutex = std::make_shared<std::mutex>();
  auto session = McpSession::create(strand, server, [stdout_mutex](std::string line) {
    write_line(*stdout_mutex, std::move(line));
  });
  auto ended = std::make_shared<boost::asio::steady_timer>(strand);
  ended->expires_at(boost::asio::steady_timer::time_point::max());
  auto inbox = std::make_shared<Inbox>(strand, session, ended);

  try {
    std::thread(read_standard_input, inbox).detach();
  } catch (const std::system_error& e) {
    *started = std::unexpected(std::string(e.what()));
    co_return;
  }
  stops->arm(ended);

  co_await ended->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (stops->signalled()) {
    // No further request is read; running tool calls stop, writes run on.
    inbox->close();
    session->cancel_all();
  } else {
    // The input ended: the calls still answer, but no answer to a question
    // of ours can come any more, and a write that outlives the input is
    // announced and waited for as after a stop signal.
    session->close();
    co_await announce_outliving_writes(*server, *session, *stops);
  }
  co_await session->wait_idle();
  inbox->close();
  session->close();
}

}  // namespace

boost::asio::awaitable<std::expected<std::uint8_t, AppError>> serve_mcp(McpOptions options,
                                                                       base::BlockingExecutor blocking) {
  // context
  CO_TRY(AppContext context,
         options.demo ? open_demo_app(options.demo_scenario, std::move(blocking)) : open_app(std::move(blocking)));
  // write mode: the options decide, else the environment
  const WriteMode mode =
      decide_write_mode(options.allow_apply, options.allow_apply_without_confirmation, allow_apply_variable);
  // plan key
  std::expected<SealKey, std::string> key = make_seal_key();
  if (!key) co_return std::unexpected(app_error_mcp("no randomness for the plan key: " + key.error()));
  auto server = std::make_shared<McpServer>(context, *key, mode, options.demo_dialog);
  write_stderr(start_notice(context.demo(), mode));

  auto executor = co_await boost::asio::this_coro::executor;
  Strand strand = boost::asio::make_strand(executor);
  auto stops = std::make_shared<StopSignals>(strand);
  auto started = std::make_shared<std::expected<void, std::string>>();
  co_await boost::asio::co_spawn(strand, serve_on_strand(strand, server, stops, started), boost::asio::use_awaitable);
  if (!*started) co_return std::unexpected(app_error_mcp("Could not start the MCP server: " + started->error()));

  ShutdownWatch watch;
  watch.notice = [](std::string_view line) { write_stderr(std::string(line) + "\n"); };
  watch.further_stops = [stops] { return stops->further(); };
  co_await serve_until_shutdown(context, watch);
  boost::asio::post(strand, [stops] { stops->stop(); });
  co_return exit_code_after_wait(context);
}

std::uint8_t exit_code_after_wait(const AppContext& context) {
  return context.state().running_writes.load() > 0 ? exit_status(ExitCode::unknown) : 0;
}

}  // namespace app::mcp
