#pragma once
// The editor server's requests and replies as plain records, so that the
// guard, the router and the handlers work without sockets. Only
// http_server.cpp turns them into and out of the wire form.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app::server {

// One header as it arrived: the name keeps its case, repeats stay apart and
// in order.
struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;  // as sent: "GET", "POST", ...
  std::string target;  // the raw request target: path and query, undecoded
  std::vector<Header> headers;
  std::string body;

  // Every value of the header named `name` (ASCII case-insensitive), in order.
  std::vector<std::string_view> values(std::string_view name) const;
  // The target without its query.
  std::string_view path() const;
};

class LineQueue;

struct Reply {
  int status = 200;
  std::vector<Header> headers;
  // The body: `body` unless `static_body` or `stream` is set.
  std::string body;
  // Bytes that live as long as the program (the embedded editor files).
  std::optional<std::span<const unsigned char>> static_body;
  // A body sent chunk by chunk as lines arrive, until the queue ends.
  std::shared_ptr<LineQueue> stream;

  // The value of the header named `name` (case-insensitive), when set.
  const std::string* header(std::string_view name) const;
  // Sets the header, replacing every value it had.
  void set_header(std::string_view name, std::string value);
};

// True when the two names are equal without regard to ASCII case.
bool header_name_equal(std::string_view a, std::string_view b);

// Every byte is visible ASCII, a space or a tab: a header value that reads
// as text.
bool is_visible_ascii(std::string_view value);

}  // namespace app::server
