#pragma once
// One MCP conversation over a line transport, in both protocol eras: the
// handshake era (initialize, then requests) and the stateless era, where
// every request names its protocol version and the client's capabilities
// in its _meta. Requests run as tasks of their own, side by side; a
// cancelled request's task is cancelled and answers nothing.
//
// Every member function runs on the session's strand.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/mcp/json_rpc.h"
#include "app/mcp/server.h"

namespace app::mcp {

// The revisions initialize negotiates; an unknown one gets the latest.
inline constexpr std::string_view handshake_versions[] = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};
inline constexpr std::string_view stateless_version = "2026-07-28";
// The version initialize answers for a revision it does not know, and for
// the stateless one, which has no handshake.
std::string negotiate_handshake_version(std::string_view requested);

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

class McpSession : public std::enable_shared_from_this<McpSession> {
public:
  // `output` writes one line (without its line feed); lines go out in the
  // order it is called.
  using Output = std::function<void(std::string line)>;

  static std::shared_ptr<McpSession> create(Strand strand, std::shared_ptr<McpServer> server, Output output);

  // One line from the client.
  void receive(Frame frame);
  // Completes once no request task runs.
  boost::asio::awaitable<void> wait_idle();
  // Cancels every running request.
  void cancel_all();
  // Sends a request to the client and waits for its answer; the error is
  // the client's, or internal_error when the session ended first.
  boost::asio::awaitable<std::expected<nlohmann::json, RpcError>> ask_client(std::string method,
                                                                            nlohmann::json params);
  // Ends the waits of ask_client.
  void close();

  std::size_t running() const { return running_.size(); }

private:
  McpSession(Strand strand, std::shared_ptr<McpServer> server, Output output);

  void start_request(nlohmann::json message);
  void handle_notification(const nlohmann::json& message);
  void handle_response(const nlohmann::json& message);
  void finished(const std::string& key);
  boost::asio::awaitable<void> run_request(nlohmann::json message);

  struct Pending;

  Strand strand_;
  std::shared_ptr<McpServer> server_;
  Output output_;
  std::map<std::string, std::shared_ptr<boost::asio::cancellation_signal>> running_;
  std::map<std::string, std::shared_ptr<Pending>> pending_;
  std::int64_t next_id_ = 1;
  bool closed_ = false;
  boost::asio::steady_timer idle_;
  // From initialize: what the client declared, and the version agreed.
  std::shared_ptr<const nlohmann::json> client_capabilities_;
  std::string negotiated_version_;
};

}  // namespace app::mcp
