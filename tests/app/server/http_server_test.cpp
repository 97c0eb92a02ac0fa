// The HTTP server's own limits, in process on the loopback with short
// limits: a stalled request, a silent or idle connection, the connection
// table, a stream slower than the send limit, and the stop.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/server/http_server.h"
#include "app/server/replies.h"
#include "app/server/write_stream.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
// With this token a co_await yields a tuple whose first element is the error code, so a failed
// connect or a closed connection is a value to look at and not an exception.
constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);
using Stop = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// The server and the test's clients share `io`, which the test's own thread runs one handler at a
// time, so neither side moves on except inside the run_one loops. The limits and io_threads are
// handed over when start is called, so a test sets them before that and calls finish last.
class HttpServerTest : public ::testing::Test {
protected:
  asio::io_context io;
  app::server::HttpLimits limits;
  std::uint16_t port = 0;
  unsigned io_threads = 0;
  // Room for one message lets finish send the stop even if nobody is receiving at that moment: the
  // message waits in the channel.
  std::shared_ptr<Stop> stop = std::make_shared<Stop>(io, 1);
  bool served = false;

  // Port 0 lets the system choose a free port, which is read back before the acceptor is moved
  // into the server. Clients may connect as soon as this returns, though the server itself has not
  // run yet.
  void start(app::server::RequestHandler handler) {
    auto acceptor = app::server::listen_on_loopback(io.get_executor(), 0);
    ASSERT_TRUE(acceptor.has_value());
    port = acceptor->local_endpoint().port();
    // The channel is a parameter and not a capture: a coroutine keeps its parameters in its own
    // frame, while captures live in the lambda object, which is gone once start returns.
    auto stopped = [](std::shared_ptr<Stop> stop) -> asio::awaitable<void> {
      auto [ignored] = co_await stop->async_receive(no_throw);
      (void)ignored;
    };
    // This queues the server on `io` and returns. The completion handler sets `served` however the
    // server ends, and finish waits for that.
    asio::co_spawn(io, app::server::serve_http(std::move(*acceptor), std::move(handler), limits, stopped(stop), io_threads),
                   [this](std::exception_ptr) { served = true; });
  }

  // Sends `request` and reads until the server closes the connection.
  asio::awaitable<std::string> exchange(std::string request) {
    tcp::socket socket(io);
    auto [connect_error] = co_await socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), no_throw);
    if (connect_error) co_return "connect failed";
    // An empty request leaves the connection open and silent, which is how a client that never
    // speaks is played.
    if (!request.empty()) {
      auto [write_error, written] = co_await asio::async_write(socket, asio::buffer(request), no_throw);
      (void)written;
      // Failures on the client's side come back as words, so an empty result means that the server
      // closed the connection without sending anything.
      if (write_error) co_return "write failed";
    }
    std::string got;
    // Without a completion condition the read goes on until an error, normally end of file. A
    // request therefore has to ask for the close, or a server limit has to bring it about, or this
    // never finishes.
    auto [read_error, n] = co_await asio::async_read(socket, asio::dynamic_buffer(got), no_throw);
    (void)read_error;
    (void)n;
    co_return got;
  }

  // Runs one exchange to its end, driving the server in the same loop. The handler writes to
  // locals by reference, which holds because the function does not return before `done` is set.
  std::string run_exchange(std::string request) {
    std::string out;
    bool done = false;
    asio::co_spawn(io, exchange(std::move(request)), [&](std::exception_ptr, std::string got) {
      out = std::move(got);
      done = true;
    });
    while (!done) io.run_one();
    return out;
  }

  // Asks the server to stop and runs `io` until serve_http has completed, so handlers that refer
  // to a test's locals are finished before those go out of scope.
  void finish() {
    stop->try_send(boost::system::error_code{});
    while (!served) io.run_one();
  }
};

app::server::Reply page(app::server::Request) { return app::server::text_reply(200, "page"); }

TEST_F(HttpServerTest, ARequestThatDoesNotArriveInTimeIsDropped) {
  limits.request_time = 50ms;
  start([](app::server::Request r) -> asio::awaitable<app::server::Reply> { co_return page(std::move(r)); });
  // The blank line that ends the headers is missing, so the request never becomes whole and the 50
  // ms limit closes the connection without an answer.
  EXPECT_EQ(run_exchange("GET / HTTP/1.1\r\nHost: x\r\n"), "");
  // A whole request is answered, and the connection closes when asked.
  EXPECT_THAT(run_exchange("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
              ::testing::AllOf(::testing::StartsWith("HTTP/1.1 200 OK\r\n"), ::testing::EndsWith("\r\n\r\npage")));
  finish();
}

TEST_F(HttpServerTest, ABodyWithinTheLimitIsAskedForWithContinue) {
  start([](app::server::Request r) -> asio::awaitable<app::server::Reply> {
    co_return app::server::text_reply(200, "got " + r.body);
  });
  // The socket is driven by hand because exchange sends everything at once, while here the body
  // must wait for the interim answer.
  tcp::socket client(io);
  client.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n";
  asio::write(client, asio::buffer(head));
  std::string got;
  bool continued = false;
  // The dynamic buffer appends to `got`, so the later read adds the final answer behind the
  // interim one in the same string.
  asio::async_read_until(client, asio::dynamic_buffer(got), "\r\n\r\n",
                         [&](boost::system::error_code, std::size_t) { continued = true; });
  while (!continued) io.run_one();
  EXPECT_THAT(got, ::testing::StartsWith("HTTP/1.1 100 Continue\r\n"));
  asio::write(client, asio::buffer(std::string("body")));
  bool ended = false;
  asio::async_read(client, asio::dynamic_buffer(got), [&](boost::system::error_code, std::size_t) { ended = true; });
  while (!ended) io.run_one();
  // The handler puts "got " before what it received, so this also shows that the four bytes sent
  // late reached it as the body.
  EXPECT_THAT(got, ::testing::EndsWith("\r\n\r\ngot body"));
  finish();
}

TEST_F(HttpServerTest, ASocketThatSendsNothingGetsTheRequestLimitFromItsAccept) {
  limits.request_time = 50ms;
  // With an hour for idling, the request limit is what can end this connection soon. If a socket
  // that has not yet spoken were counted as idle, the exchange would hang.
  limits.idle_time = std::chrono::hours(1);
  start([](app::server::Request r) -> asio::awaitable<app::server::Reply> { co_return page(std::move(r)); });
  EXPECT_EQ(run_exchange(""), "");
  finish();
}

TEST_F(HttpServerTest, SilentSocketsDoNotKeepANewClientOut) {
  // More sockets that never send than the table holds (the default cap):
  // each new one closes the one idle longest, so the last client is served.
  start([](app::server::Request r) -> asio::awaitable<app::server::Reply> { co_return page(std::move(r)); });
  std::vector<tcp::socket> silent;
  // These connects do not run `io`, so the server begins to accept them in run_exchange below,
  // with the last client queued behind them. The vector keeps the sockets open, as closing them
  // would free their places.
  for (int i = 0; i < 200; ++i) {
    silent.emplace_back(io);
    silent.back().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  }
  EXPECT_THAT(run_exchange("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
              ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  finish();
}

TEST_F(HttpServerTest, AnIdleConnectionIsClosed) {
  // The request does not ask for a close, so the exchange can end only when the server drops the
  // kept connection after 50 ms.
  limits.idle_time = 50ms;
  start([](app::server::Request r) -> asio::awaitable<app::server::Reply> { co_return page(std::move(r)); });
  // Answered and kept alive, then closed by the server once idle.
  EXPECT_THAT(run_exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), ::testing::EndsWith("\r\n\r\npage"));
  finish();
}

TEST_F(HttpServerTest, ConnectionsAboveTheCapAreClosedWhenNoneIsIdle) {
  limits.max_connections = 1;
  // The queue is shared between the handler, which streams from it, and the test, which decides
  // when the stream ends.
  auto lines = std::make_shared<app::server::LineQueue>(io.get_executor());
  start([lines](app::server::Request r) -> asio::awaitable<app::server::Reply> {
    // One handler plays both parts: a POST gets the open stream that occupies the place, anything
    // else gets the page.
    if (r.method != "POST") co_return page(std::move(r));
    lines->push("first\n");
    app::server::Reply reply;
    reply.stream = lines;
    co_return reply;
  });
  // A stream in progress: the one place is taken and not idle.
  tcp::socket held(io);
  held.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  const std::string stream_request = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
  asio::write(held, asio::buffer(stream_request));
  std::string answer;
  bool answered = false;
  // Seeing the first line proves that the stream is running before the second client tries, so the
  // only place is surely taken.
  asio::async_read_until(held, asio::dynamic_buffer(answer), "first\n",
                         [&](boost::system::error_code, std::size_t) { answered = true; });
  while (!answered) io.run_one();
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  // Empty means closed unanswered: a connection with a stream under way is not given up for a new
  // one.
  EXPECT_EQ(run_exchange(request), "");
  lines->close();
  held.close();
  // The place comes free once the server has seen the close.
  std::string freed;
  // A refused try returns an empty string and the loop goes round again. The bound of 1000 makes
  // the test fail rather than run forever if the place never comes free.
  for (int i = 0; i < 1000 && freed.empty(); ++i)
    freed = run_exchange("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(freed, ::testing::StartsWith("HTTP/1.1 200"));
  finish();
}

TEST_F(HttpServerTest, AFullTableClosesTheConnectionIdleLongest) {
  limits.max_connections = 2;
  start([](app::server::Request r) -> asio::awaitable<app::server::Reply> { co_return page(std::move(r)); });
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  // Asks on a kept connection; the error of reading its answer.
  auto ask = [&](tcp::socket& socket) {
    // Reading up to "page" takes in the whole answer, as the body ends there, and leaves the
    // connection open for another request. No error means that the answer arrived.
    asio::write(socket, asio::buffer(request));
    std::string answer;
    boost::system::error_code error;
    bool answered = false;
    asio::async_read_until(socket, asio::dynamic_buffer(answer), "page",
                           [&](boost::system::error_code e, std::size_t) {
                             error = e;
                             answered = true;
                           });
    while (!answered) io.run_one();
    return error;
  };
  // Both kept alive after their answer; the first has been idle longer.
  tcp::socket older(io);
  older.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  // The order matters: this connection gets its answer first, so its idle time starts before that
  // of `newer`.
  ASSERT_FALSE(ask(older));
  tcp::socket newer(io);
  newer.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  ASSERT_FALSE(ask(newer));
  EXPECT_THAT(run_exchange("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
              ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  std::string rest;
  boost::system::error_code closed;
  bool ended = false;
  // Reads until the connection ends, so that the error tells how: end of file is an orderly close
  // by the server.
  asio::async_read(older, asio::dynamic_buffer(rest), [&](boost::system::error_code e, std::size_t) {
    closed = e;
    ended = true;
  });
  while (!ended) io.run_one();
  EXPECT_EQ(closed, asio::error::eof) << "the one idle longest was closed";
  EXPECT_FALSE(ask(newer)) << "the other still answers on its kept connection";
  finish();
}

TEST_F(HttpServerTest, AStreamSlowerThanTheSendLimitIsKept) {
  limits.send_stall = 30ms;
  start([this](app::server::Request) -> asio::awaitable<app::server::Reply> {
    auto lines = std::make_shared<app::server::LineQueue>(io.get_executor());
    lines->push("one\n");
    // The next line comes well after the send limit.
    auto timer = std::make_shared<asio::steady_timer>(io, 120ms);
    // The handler holds the timer as well as the queue. Without that reference the timer would be
    // destroyed when the coroutine returns, and its wait cancelled.
    timer->async_wait([lines, timer](boost::system::error_code) {
      lines->push("two\n");
      lines->close();
    });
    app::server::Reply reply;
    reply.stream = lines;
    co_return reply;
  });
  // Chunked coding: each line is sent as its size in hex, here 4 for "one\n", then the data, and a
  // chunk of size 0 ends the stream. Its presence shows that the 120 ms pause was not taken for a
  // stalled send.
  EXPECT_THAT(run_exchange("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"),
              ::testing::EndsWith("\r\n\r\n4\r\none\n\r\n4\r\ntwo\n\r\n0\r\n\r\n"));
  finish();
}

TEST_F(HttpServerTest, StoppingEndsIdleConnectionsAndStreams) {
  auto lines = std::make_shared<app::server::LineQueue>(io.get_executor());
  start([lines](app::server::Request) -> asio::awaitable<app::server::Reply> {
    lines->push("first\n");
    app::server::Reply reply;
    reply.stream = lines;
    co_return reply;
  });
  tcp::socket idle(io);
  idle.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  tcp::socket streaming(io);
  streaming.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  // Neither a close is asked for nor the queue ever closed, so nothing but the stop can end this
  // stream.
  const std::string request = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
  asio::write(streaming, asio::buffer(request));
  std::string streamed;
  bool seen_first = false;
  asio::async_read_until(streaming, asio::dynamic_buffer(streamed), "first\n",
                         [&](boost::system::error_code, std::size_t) { seen_first = true; });
  while (!seen_first) io.run_one();
  finish();  // returns only once both connections are gone
  boost::system::error_code error;
  // A blocking read will do now that the server has ended: what it sent is already waiting,
  // followed by the close. It is appended to what was read before.
  asio::read(streaming, asio::dynamic_buffer(streamed), error);
  EXPECT_THAT(streamed, ::testing::EndsWith("6\r\nfirst\n\r\n"));  // cut: no last chunk
  std::string rest;
  asio::read(idle, asio::dynamic_buffer(rest), error);
  EXPECT_EQ(error, asio::error::eof);
}

TEST_F(HttpServerTest, OnThreadsOfItsOwnEachConnectionStaysOnOne) {
  io_threads = 2;
  // Handlers of different connections may run at the same time on the two threads, so the map
  // needs a lock.
  std::mutex mutex;
  std::map<std::string, std::set<std::thread::id>> seen;  // connection -> threads its requests ran on
  start([&](app::server::Request request) -> asio::awaitable<app::server::Reply> {
    {
      std::lock_guard lock(mutex);
      // The name is looked up in lower case though it is sent as X-Connection. A set keeps a
      // thread once, so two requests on one thread leave a single entry.
      seen[std::string(request.values("x-connection").at(0))].insert(std::this_thread::get_id());
    }
    co_return app::server::text_reply(200, "page");
  });
  tcp::socket idle(io);
  idle.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  for (const std::string name : {"a", "b", "c"}) {
    const std::string one = "GET / HTTP/1.1\r\nHost: x\r\nX-Connection: " + name + "\r\n";
    // Both requests go out in one write on one connection. The second asks for the close, which
    // ends the exchange after two answers.
    const std::string answers = run_exchange(one + "\r\n" + one + "Connection: close\r\n\r\n");
    EXPECT_EQ(answers.find("HTTP/1.1 200"), 0u);
    // The last status line stands somewhere other than at the start, so there are two of them.
    EXPECT_NE(answers.rfind("HTTP/1.1 200"), 0u);  // both answered
  }
  finish();  // also ends the idle connection on its thread
  boost::system::error_code error;
  std::string rest;
  asio::read(idle, asio::dynamic_buffer(rest), error);
  EXPECT_EQ(error, asio::error::eof);
  // Read without the lock, since finish has waited for the server to end and no handler is left to
  // write.
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& [name, threads] : seen) {
    SCOPED_TRACE(name);
    ASSERT_EQ(threads.size(), 1u);
    // The test's thread runs `io`, so a different id shows that the handler ran on one of the
    // server's own threads.
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
  }
}

}  // namespace
