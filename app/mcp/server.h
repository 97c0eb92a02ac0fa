#pragma once
// The MCP server object: made once per `plinkora mcp`, shared by every
// request and by the background writes, which hold it until they end.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/app.h"
#include "app/mcp/json_rpc.h"
#include "app/mcp/seal.h"
#include "app/mcp/write_tasks.h"

namespace app::mcp {

enum class DialogAnswer { apply, cancel, unavailable };

// Who may write, fixed for the life of the process.
struct WriteMode {
  bool allowed = false;
  bool without_confirmation = false;
};

// The rule for PLINKORA_ALLOW_APPLY: its value, trimmed of white space and
// with ASCII letters in lower case, is "1", "true", "yes" or "on". An unset
// variable (none), or a value that is not UTF-8, leaves writes off.
bool environment_allows_writes(std::optional<std::string_view> value);
// The options decide when given; only then is the environment not read.
WriteMode decide_write_mode(bool allow_apply, bool without_confirmation,
                            const std::function<std::optional<std::string>()>& read_environment);

// "plinkora 1.0.0-rc.1: MCP server on stdio{demo}; writing to the phone is {mode}."
std::string start_notice(bool demo, WriteMode mode);

class McpServer {
public:
  McpServer(AppContext app, SealKey key, WriteMode mode, std::optional<DialogAnswer> demo_dialog);

  const AppContext& app() const { return app_; }
  bool demo() const { return app_.demo(); }
  const RequestSeal& seal() const { return seal_; }
  WriteMode write_mode() const { return mode_; }
  std::optional<DialogAnswer> demo_dialog_answer() const { return demo_dialog_; }
  // initialize's serverInfo, with its icons.
  const nlohmann::json& server_info() const { return *server_info_; }
  const nlohmann::json& tools() const { return *tools_; }

  // The last read of each phone, replaced by every fresh read.
  std::optional<ReadView> remembered_read(const std::string& udid) const;
  void remember_read(const std::string& udid, ReadView read);

  WriteTaskTable& write_tasks() { return write_tasks_; }
  const WriteTaskTable& write_tasks() const { return write_tasks_; }

  // Marks a confirmation as spent; false when it already was.
  bool use_confirmation(const std::string& nonce);

  // Wall-clock time for plan dates and seal expiries; tests replace it.
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  void set_wall_clock(WallClock clock) { wall_clock_ = std::move(clock); }
  std::chrono::system_clock::time_point wall_now() const;
  // Milliseconds since 1970.
  std::int64_t now_ms() const;

private:
  AppContext app_;
  RequestSeal seal_;
  WriteMode mode_;
  std::optional<DialogAnswer> demo_dialog_;
  std::shared_ptr<const nlohmann::json> server_info_;
  std::shared_ptr<const nlohmann::json> tools_;

  mutable std::mutex reads_mutex_;
  std::map<std::string, ReadView, std::less<>> reads_;
  WriteTaskTable write_tasks_;
  std::mutex confirmations_mutex_;
  std::set<std::string, std::less<>> confirmations_;
  WallClock wall_clock_;
};

// The instructions for agents, four paragraphs.
extern const std::string_view server_instructions;
// The program's 64×64 icon.
extern const std::string_view svg_icon;

// What a tool call knows of its request.
struct ToolCall {
  // Sends one notification line to the client.
  std::function<void(std::string line)> send;
  // The request's progress token as compact JSON, when it gave one.
  std::optional<std::string> progress_token;
  // The request came in the stateless era (2026-07-28 or later).
  bool stateless = false;
  // The call's params as sent: requestState, inputResponses and _meta are
  // read from them, never from the tool's arguments.
  std::shared_ptr<const nlohmann::json> params;
  // What the client declared at initialize; none without a handshake.
  std::shared_ptr<const nlohmann::json> initialize_capabilities;
  // The version initialize agreed; empty without a handshake.
  std::string negotiated_version;
  // Sends the client a request and waits for its answer (elicitation).
  std::function<boost::asio::awaitable<std::expected<nlohmann::json, RpcError>>(std::string method,
                                                                               nlohmann::json params)>
      ask;
};

// notifications/progress with the call's progress token; nothing when the
// request gave none.
void send_progress(const ToolCall& call, std::uint64_t progress, std::optional<std::uint64_t> total,
                   std::string message);

// The tool result, or the protocol error of an unknown tool name.
boost::asio::awaitable<std::expected<nlohmann::json, RpcError>> dispatch_tool(std::shared_ptr<McpServer> server,
                                                                             std::string name,
                                                                             nlohmann::json arguments, ToolCall call);

}  // namespace app::mcp
