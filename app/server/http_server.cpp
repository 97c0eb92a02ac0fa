/*
 * Runs the HTTP server on top of a listening socket: serve_http accepts until its stop ends, then
 * waits for the connections to finish. accept_loop gives a socket an executor, enters its
 * Connection in the Registry and starts run(), which reads a request, calls the handler and sends
 * the reply, again and again while the connection is kept alive. Connection state is touched on
 * the connection's own executor, so other threads post to it; the exception is the atomic idle
 * time, which the Registry reads to choose whom to close. The Registry's own tables are under its
 * mutex.
 */
#include "app/server/http_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/server/replies.h"
#include "app/server/write_stream.h"

namespace app::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Makes an operation return its error as the first part of a tuple instead of throwing it.
constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);

class Connection;

// Threads with an io_context each. Run by one thread, an io_context keeps
// a connection's handlers in order without a strand.
class IoThreads {
public:
  explicit IoThreads(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      contexts_.push_back(std::make_unique<asio::io_context>(1));
      // Without a guard, run() would return at once on a context that has no work yet, and its
      // thread would be gone before the first connection.
      guards_.push_back(asio::make_work_guard(*contexts_.back()));
    }
    // Captures the context itself, not the loop variable, which changes while the threads run.
    for (auto& context : contexts_) threads_.emplace_back([&io = *context] { io.run(); });
  }
  ~IoThreads() {
    for (auto& guard : guards_) guard.reset();
    // Makes run() return even if handlers are still queued, so the joins below wait at most for
    // the handlers now running.
    for (auto& context : contexts_) context->stop();
    for (auto& thread : threads_) thread.join();
  }
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  // Takes the contexts in turn: with three of them, connections go to 0, 1, 2, 0 and so on.
  asio::any_io_executor next() { return contexts_[next_++ % contexts_.size()]->get_executor(); }

private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
  std::size_t next_ = 0;  // only the accept loop takes from it
};

// The live connections, so that a stop reaches each of them, and the table
// the connection cap counts.
class Registry : public std::enable_shared_from_this<Registry> {
public:
  explicit Registry(asio::any_io_executor executor) : emptied_(std::move(executor), 1) {}

  // A full table makes room by closing the connection idle longest (one that
  // sent nothing yet or waits between requests), so sockets that never send
  // cannot keep a new client out; with none idle the new one is refused.
  bool add(const std::shared_ptr<Connection>& connection, std::size_t limit);
  void remove(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    live_.erase(connection);
    closing_.erase(connection);
    // Sent by whichever removal empties the table. If a signal is already stored the send fails,
    // which loses nothing, as one is enough to wake the waiter.
    if (live_.empty()) emptied_.try_send(boost::system::error_code{});
  }
  // The connection chosen to make room had just become busy and stays; it
  // counts in the table again.
  void spare(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    closing_.erase(connection);
  }
  void stop_all();
  // Checks the table again after a wake-up, because a stored signal may date from an earlier
  // moment when the table was empty. The lock is released before the wait; held across it, it
  // would block the very remove() that ends the wait.
  asio::awaitable<void> wait_until_empty() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (live_.empty()) co_return;
      }
      std::tuple<boost::system::error_code> woken = co_await emptied_.async_receive(no_throw);
      (void)woken;
    }
  }

private:
  std::mutex mutex_;
  bool stopping_ = false;
  std::set<std::shared_ptr<Connection>> live_;
  // Chosen to make room and being closed on their threads. They stay in
  // live_ until their run ends (a stop waits for them) but leave the table.
  std::set<std::shared_ptr<Connection>> closing_;
  // Room for one signal, so one sent between the check and the wait is stored, not lost.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> emptied_;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
  // Idle from its accept: nothing has been sent yet.
  Connection(tcp::socket socket, RequestHandler& handler, const HttpLimits& limits)
      : stream_(std::move(socket)), handler_(handler), limits_(limits) {
    mark_idle();
  }

  // When the connection last became idle, none while a request is read,
  // handled or answered. Read from the accept loop's thread.
  std::optional<std::chrono::steady_clock::rep> idle_since() const {
    // Relaxed order is enough: the value stands alone, and close_if_idle checks it again on the
    // connection's thread before acting.
    const auto since = idle_since_.load(std::memory_order_relaxed);
    if (since == busy) return std::nullopt;
    return since;
  }

  // Closes the connection if it is still idle on its own thread; otherwise
  // it is spared.
  void close_if_idle(std::shared_ptr<Registry> registry);

  // Runs on the connection's strand, so it sees the phase as it is.
  void stop() {
    // The posted work holds a shared pointer, so the connection still exists when it runs.
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      self->stopping_ = true;
      // run() sees stopping_ after the handler returns, and closes once the reply is sent.
      if (self->phase_ == Phase::handling) return;  // its reply is still sent
      // Wakes a send_stream that waits for the next line, which closing the socket alone would not
      // do.
      if (self->lines_) self->lines_->interrupt();
      self->drop();
    });
  }

  asio::awaitable<void> run();
  asio::any_io_executor executor() { return stream_.get_executor(); }

private:
  enum class Phase { reading, handling, streaming };

  // Closing makes a pending read or write fail, and run() then leaves its loop by the ordinary
  // error path.
  void drop() {
    boost::system::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  asio::awaitable<bool> send(Reply reply, bool head, bool keep_alive);
  asio::awaitable<bool> send_stream(http::response<http::empty_body>& response, std::shared_ptr<LineQueue> lines);
  // A reply the server makes itself, after which the connection closes.
  asio::awaitable<void> refuse(Reply reply) {
    co_await send(std::move(reply), false, false);
  }

  // A value no real clock reading reaches, so one atomic holds both the state and the time.
  static constexpr std::chrono::steady_clock::rep busy = std::numeric_limits<std::chrono::steady_clock::rep>::max();
  void mark_idle() {
    idle_since_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  void mark_busy() { idle_since_.store(busy, std::memory_order_relaxed); }

  beast::tcp_stream stream_;
  RequestHandler& handler_;
  const HttpLimits& limits_;
  std::atomic<std::chrono::steady_clock::rep> idle_since_{busy};
  Phase phase_ = Phase::reading;
  bool stopping_ = false;
  // Set while a reply is streamed, so that stop() can reach its queue.
  std::shared_ptr<LineQueue> lines_;
};

// Enters a connection, or returns false when the server is stopping or the table is full of busy
// ones.
bool Registry::add(const std::shared_ptr<Connection>& connection, std::size_t limit) {
  std::shared_ptr<Connection> oldest;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    // closing_ holds only members of live_, so the difference cannot go below zero. With a limit
    // of 3, four live and one closing make 3, and another must go. The test is >= because a spared
    // connection can leave the table one above the limit.
    if (live_.size() - closing_.size() >= limit) {
      std::optional<std::chrono::steady_clock::rep> oldest_since;
      for (const auto& candidate : live_) {
        if (closing_.contains(candidate)) continue;
        const auto since = candidate->idle_since();
        // A smaller time means idle for longer: of 50 and 80, 50 is chosen.
        if (since && (!oldest_since || *since < *oldest_since)) {
          oldest_since = since;
          oldest = candidate;
        }
      }
      if (!oldest) return false;
      // Marked under the same lock, so a second newcomer cannot pick the same connection and count
      // its place twice.
      closing_.insert(oldest);
    }
    live_.insert(connection);
  }
  if (oldest) oldest->close_if_idle(shared_from_this());
  return true;
}

void Connection::close_if_idle(std::shared_ptr<Registry> registry) {
  asio::post(stream_.get_executor(), [self = shared_from_this(), registry = std::move(registry)] {
    // A request may have begun since the choice was made. Here on the connection's thread run()
    // cannot change the state in between.
    if (self->idle_since()) {
      self->drop();
    } else {
      registry->spare(self);
    }
  });
}

void Registry::stop_all() {
  std::set<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock as the copy: a connection is either in the copy and gets stopped, or
    // comes later and is refused by add().
    stopping_ = true;
    live = live_;
  }
  for (const auto& connection : live) connection->stop();
}

// Copies the head but moves the body out, so the message's body must not be used afterwards.
// Repeated headers stay separate, which the guard's count of Host and Origin relies on.
Request to_record(http::request<http::string_body>& message) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message)
    request.headers.push_back(Header{std::string(field.name_string()), std::string(field.value())});
  request.body = std::move(message.body());
  return request;
}

template <class Body>
void copy_headers(const Reply& reply, http::response<Body>& response) {
  response.result(static_cast<unsigned>(reply.status));
  // insert() adds beside an equal name instead of replacing it.
  for (const Header& header : reply.headers) response.insert(header.name, header.value);
}

// Serves one connection until an error, a stop or a reply that does not keep it alive. Leaving the
// loop is the way to end; the completion handler in accept_loop then takes the connection out of
// the table.
asio::awaitable<void> Connection::run() {
  // Outlives the single request: bytes read past its end belong to the next one.
  beast::flat_buffer buffer;
  // A connection that has sent nothing gets the request limit from its
  // accept, not the idle limit: a socket that never sends is dropped as soon
  // as one that sends too slowly.
  bool first_request = true;
  for (;;) {
    phase_ = Phase::reading;
    if (stopping_) break;
    // Bytes left over mean the next request has already begun, so there is no idle wait.
    if (buffer.size() == 0) {
      // Idle until the next request's first byte.
      if (!first_request) mark_idle();
      stream_.expires_after(first_request ? limits_.request_time : limits_.idle_time);
      auto [error, n] = co_await stream_.async_read_some(buffer.prepare(4096), no_throw);
      if (error) break;
      buffer.commit(n);
    }
    mark_busy();
    // The first request keeps the deadline set at its accept; a later one gets a new deadline from
    // its first byte.
    if (!first_request) stream_.expires_after(limits_.request_time);
    first_request = false;
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits_.max_head_bytes));
    parser.body_limit(limits_.max_body_bytes);
    auto [head_error, head_bytes] = co_await http::async_read_header(stream_, buffer, parser, no_throw);
    (void)head_bytes;
    if (head_error == http::error::header_limit) {
      co_await refuse(text_reply(431, "The request head is larger than the 16 KiB this server accepts."));
      break;
    }
    if (head_error == http::error::body_limit) {
      co_await refuse(body_too_large_reply());
      break;
    }
    if (head_error) {
      // Only errors of the HTTP parser get a 400. A timeout or socket error belongs to another
      // category, and end_of_stream is the client's ordinary close, so these end without a reply.
      if (head_error.category() == http::make_error_code(http::error::end_of_stream).category() &&
          head_error != http::error::end_of_stream)
        co_await refuse(text_reply(400, "The request is not well-formed HTTP/1.1."));
      break;
    }
    const auto& head = parser.get();
    // Checked before the 100-continue below, so a client that asks first is not invited to send a
    // body that will be refused.
    if (head.has_content_length() && parser.content_length() && *parser.content_length() > limits_.max_body_bytes) {
      co_await refuse(body_too_large_reply());
      break;
    }
    if (!parser.is_done()) {
      // Such a client holds its body back until this interim reply arrives; without it both sides
      // would wait.
      if (beast::iequals(head[http::field::expect], "100-continue")) {
        http::response<http::empty_body> go_on{http::status::continue_, head.version()};
        auto [continue_error, sent] = co_await http::async_write(stream_, go_on, no_throw);
        (void)sent;
        if (continue_error) break;
      }
      auto [body_error, body_bytes] = co_await http::async_read(stream_, buffer, parser, no_throw);
      (void)body_bytes;
      if (body_error == http::error::body_limit) {
        co_await refuse(body_too_large_reply());
        break;
      }
      if (body_error) break;
    }
    // The handler may take long, for example while it waits for a phone, and must not run into the
    // read deadline.
    stream_.expires_never();
    http::request<http::string_body> message = parser.release();
    const bool head_only = message.method() == http::verb::head;
    bool keep_alive = message.keep_alive();

    phase_ = Phase::handling;
    Reply reply = co_await handler_(to_record(message));
    // A stop that came during the handler left the connection open for this reply, which is now
    // its last.
    if (stopping_) keep_alive = false;
    const bool sent = co_await send(std::move(reply), head_only, keep_alive);
    if (!sent || !keep_alive) break;
  }
  lines_.reset();
  // Already closed if drop() ran; otherwise the sending side is shut down first, to mark the end
  // of the reply.
  if (stream_.socket().is_open()) {
    boost::system::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }
}

// Returns whether the reply went out whole, so that run() knows if the connection can carry
// another.
asio::awaitable<bool> Connection::send(Reply reply, bool head, bool keep_alive) {
  if (reply.stream && !head) {
    http::response<http::empty_body> response;
    copy_headers(reply, response);
    response.keep_alive(keep_alive);
    response.chunked(true);
    co_return co_await send_stream(response, std::move(reply.stream));
  }
  // A view, not a copy: reply stays in this coroutine's frame until the write is done.
  std::span<const char> bytes(reply.body.data(), reply.body.size());
  if (reply.static_body)
    bytes = std::span<const char>(reinterpret_cast<const char*>(reply.static_body->data()), reply.static_body->size());
  http::response<http::span_body<const char>> response;
  copy_headers(reply, response);
  response.keep_alive(keep_alive);
  // HTTP gives these statuses no body, so neither bytes nor a length are sent.
  const bool bodiless = reply.status == 204 || reply.status == 304 || (reply.status >= 100 && reply.status < 200);
  if (!bodiless) response.content_length(bytes.size());
  // A HEAD reply states the length but carries no bytes: a file of 500 bytes gives Content-Length
  // 500 and an empty body.
  if (!head && !bodiless) response.body() = bytes;
  // One deadline for the entire write, not renewed as parts of it go out.
  stream_.expires_after(limits_.send_stall);
  http::response_serializer<http::span_body<const char>> serializer(response);
  boost::system::error_code error;
  if (head) {
    std::tie(error, std::ignore) = co_await http::async_write_header(stream_, serializer, no_throw);
  } else {
    std::tie(error, std::ignore) = co_await http::async_write(stream_, serializer, no_throw);
  }
  stream_.expires_never();
  co_return !error;
}

asio::awaitable<bool> Connection::send_stream(http::response<http::empty_body>& response,
                                              std::shared_ptr<LineQueue> lines) {
  phase_ = Phase::streaming;
  lines_ = lines;
  // Needed after the phase change: a stop during the handler did nothing but set the flag, and no
  // second one will come to interrupt the queue.
  if (stopping_) co_return false;
  stream_.expires_after(limits_.send_stall);
  http::response_serializer<http::empty_body> serializer(response);
  auto [head_error, head_bytes] = co_await http::async_write_header(stream_, serializer, no_throw);
  (void)head_bytes;
  if (head_error) co_return false;
  for (;;) {
    // Waiting for the write's next step is not a stalled send.
    stream_.expires_never();
    std::optional<std::string> line = co_await lines->next();
    // A stop wakes the wait too, so the flag is checked before the line is looked at. Leaving here
    // skips the last chunk, which lets the client see that the reply was cut off.
    if (stopping_) co_return false;
    if (!line) break;
    stream_.expires_after(limits_.send_stall);
    // Wraps the line in its chunk frame: "abc\n" goes out as the size 4, the four bytes and a line
    // end. The buffer refers to line, which lives until the write ends.
    auto [error, sent] = co_await asio::async_write(stream_, http::make_chunk(asio::buffer(*line)), no_throw);
    (void)sent;
    if (error) co_return false;
  }
  stream_.expires_after(limits_.send_stall);
  // The empty chunk ends the body, so the connection can be used for another request.
  auto [end_error, end_bytes] = co_await asio::async_write(stream_, http::make_chunk_last(), no_throw);
  (void)end_bytes;
  stream_.expires_never();
  lines_.reset();
  co_return !end_error;
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, std::shared_ptr<Registry> registry,
                                  std::shared_ptr<RequestHandler> handler, std::shared_ptr<const HttpLimits> limits,
                                  IoThreads* threads) {
  for (;;) {
    // Without own threads the connections share the acceptor's executor, which may have several
    // threads, so a strand keeps their handlers from running at the same time.
    asio::any_io_executor home =
        threads ? threads->next() : asio::any_io_executor(asio::make_strand(acceptor.get_executor()));
    auto [error, socket] = co_await acceptor.async_accept(home, no_throw);
    // The accept was cancelled, because the stop ended first in serve_http.
    if (error == asio::error::operation_aborted) co_return;
    if (error) {
      // Out of descriptors, most likely: give the running connections a
      // moment to end rather than spin.
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(100));
      auto [waited] = co_await pause.async_wait(no_throw);
      (void)waited;
      continue;
    }
    auto connection = std::make_shared<Connection>(std::move(socket), *handler, *limits);
    if (!registry->add(connection, limits->max_connections)) continue;  // closed as it goes
    // The handler and limits outlive every connection: the registry's wait
    // holds serve_http's frame until the last one has ended.
    asio::co_spawn(connection->executor(), connection->run(),
                   [registry, connection](std::exception_ptr) { registry->remove(connection); });
  }
}

}  // namespace

// Parses a request held in memory under the same size limits as a connection. Gives none for
// malformed, oversized or incomplete bytes; anything after a complete request is ignored.
std::optional<Request> parse_request(std::string_view bytes, const HttpLimits& limits) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.max_head_bytes));
  parser.body_limit(limits.max_body_bytes);
  // Lets one put() go on from the head into the body instead of returning after the head.
  parser.eager(true);
  boost::system::error_code error;
  asio::const_buffer rest(bytes.data(), bytes.size());
  while (!error && !parser.is_done() && rest.size() > 0) {
    const std::size_t used = parser.put(rest, error);
    if (error == http::error::need_more) break;
    // No progress and no error would otherwise repeat forever.
    if (used == 0 && !error) break;
    rest += used;
  }
  if (error || !parser.is_done()) return std::nullopt;
  http::request<http::string_body> message = parser.release();
  return to_record(message);
}

std::expected<tcp::acceptor, std::error_code> listen_on_loopback(asio::any_io_executor executor, std::uint16_t port) {
  tcp::acceptor acceptor(executor);
  boost::system::error_code error;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor.open(endpoint.protocol(), error);
  // Each step runs only if those before it succeeded, so error holds the first failure.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  // From here the system queues incoming connections, so a browser opened before serve_http starts
  // accepting is not turned away.
  if (!error) acceptor.listen(tcp::acceptor::max_listen_connections, error);
  if (error) return std::unexpected(static_cast<std::error_code>(error));
  return acceptor;
}

asio::awaitable<void> serve_http(tcp::acceptor acceptor, RequestHandler handler, HttpLimits limits,
                                 asio::awaitable<void> stop, unsigned io_threads) {
  using namespace asio::experimental::awaitable_operators;
  // Joined when serving ends, after the last connection is gone.
  std::unique_ptr<IoThreads> threads = io_threads > 0 ? std::make_unique<IoThreads>(io_threads) : nullptr;
  auto registry = std::make_shared<Registry>(acceptor.get_executor());
  auto shared_handler = std::make_shared<RequestHandler>(std::move(handler));
  auto shared_limits = std::make_shared<const HttpLimits>(limits);
  // Whichever side ends first cancels the other. The accept loop ends only by cancellation, so in
  // practice this waits for the stop.
  co_await (accept_loop(acceptor, registry, shared_handler, shared_limits, threads.get()) || std::move(stop));
  boost::system::error_code ignored;
  acceptor.close(ignored);
  registry->stop_all();
  // accept_loop's connections hold plain references to the handler and limits owned by this frame,
  // so it must not end before they do.
  co_await registry->wait_until_empty();
}

}  // namespace app::server
