/*
 * Puts an McpServer and an McpSession on the test's io context and virtual clock and talks to them
 * in JSON-RPC lines. What the session sends is appended to `lines`, and the lookup helpers parse
 * their results back out of it. A test calls start_writing() first, then handshake() if the
 * client's capabilities matter, and then plans and applies, both by way of result_of().
 */
#pragma once
// A session over the demo phone that may write, with its wall clock tied to
// the test's virtual clock, and helpers to plan and to answer the client's
// side of a confirmation.

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "tests/app/mcp/session_fixture.h"

namespace mcp_test {

class WritesTest : public SessionTest {
protected:
  // May be called again within a test: it replaces the server and session but keeps `lines` and
  // `next_id`. The key is the same on each call, so a test that needs a foreign key must build its
  // own McpServer.
  void start_writing(app::AppContext context, app::mcp::WriteMode mode = {.allowed = true},
                     std::optional<app::mcp::DialogAnswer> dialog = std::nullopt) {
    app::mcp::SealKey key{};
    key[0] = 42;
    server = std::make_shared<app::mcp::McpServer>(std::move(context), key, mode, dialog);
    // The zero point of this server's wall clock. Advancing the virtual clock by 3601 seconds from
    // here makes it read 11:00:01.
    const core::Instant began = clock.now();
    server->set_wall_clock([this, began] {
      return std::chrono::sys_days(std::chrono::year(2026) / 11 / 13) + std::chrono::hours(10) +
             std::chrono::duration_cast<std::chrono::system_clock::duration>(clock.now() - began);
    });
    session = app::mcp::McpSession::create(boost::asio::make_strand(io.get_executor()), server,
                                           [this](std::string line) { lines.push_back(std::move(line)); });
  }
  // initialize with these client capabilities.
  void handshake(nlohmann::json capabilities) {
    request(1, "initialize",
            {{"protocolVersion", "2025-06-18"},
             {"capabilities", std::move(capabilities)},
             {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
  }

  // `extra` holds members that sit beside `arguments` in params, such as _meta or requestState. An
  // answer without a result gives null.
  nlohmann::json result_of(std::string tool, nlohmann::json arguments, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json params = std::move(extra);
    params["name"] = std::move(tool);
    params["arguments"] = std::move(arguments);
    const int id = next_id++;
    nlohmann::json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", std::move(params)}};
    feed(message.dump());
    return response(id)["result"];
  }
  // The answer to request `id` among the lines, notifications aside.
  nlohmann::json response(int id) const {
    // Newest first. A request from the server also has an id, which may equal ours, so lines with
    // a method are skipped.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      nlohmann::json line = nlohmann::json::parse(*it);
      if (!line.contains("method") && line.value("id", -1) == id) return line;
    }
    ADD_FAILURE() << "no answer to request " << id;
    return nullptr;
  }

  // Moves Messages to the end of the Dock: a change the rules allow.
  static nlohmann::json move_ops() {
    return nlohmann::json::array({{{"op", "move"}, {"item", "com.apple.MobileSMS"}, {"to", {{"in", "dock"}}}}});
  }
  // Here `extra` holds more tool arguments, whereas the `extra` of apply() goes beside the
  // arguments.
  nlohmann::json make_plan(nlohmann::json ops = move_ops(), nlohmann::json extra = nlohmann::json::object()) {
    extra["ops"] = std::move(ops);
    const nlohmann::json planned = result_of("plan_changes", std::move(extra));
    EXPECT_EQ(planned["isError"], false) << planned.dump();
    return planned["structuredContent"]["plan"];
  }
  nlohmann::json apply(nlohmann::json plan, nlohmann::json extra = nlohmann::json::object()) {
    return result_of("apply_plan", {{"plan", std::move(plan)}, {"user_confirmed", true}}, std::move(extra));
  }

  static std::string text(const nlohmann::json& result) { return result["content"][0]["text"]; }
  // Empty when the tool reported no error; `result` must have structuredContent.
  static std::string code(const nlohmann::json& result) {
    return result["structuredContent"].contains("error") ? result["structuredContent"]["error"]["code"].get<std::string>()
                                                         : "";
  }
  // The lines written since `from` that are requests to the client.
  std::vector<nlohmann::json> client_requests(std::size_t from = 0) const {
    std::vector<nlohmann::json> out;
    for (std::size_t i = from; i < lines.size(); ++i) {
      nlohmann::json line = nlohmann::json::parse(lines[i]);
      // Notifications lack an id and answers lack a method.
      if (line.contains("method") && line.contains("id")) out.push_back(std::move(line));
    }
    return out;
  }
  std::vector<nlohmann::json> progress_lines(std::size_t from = 0) const {
    std::vector<nlohmann::json> out;
    for (std::size_t i = from; i < lines.size(); ++i) {
      nlohmann::json line = nlohmann::json::parse(lines[i]);
      if (line.value("method", "") == "notifications/progress") out.push_back(line["params"]);
    }
    return out;
  }
};

}  // namespace mcp_test
