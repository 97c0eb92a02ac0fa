#pragma once
// An MCP session over the demo phone on a virtual clock: lines go in as the
// stdin thread would hand them over, and the lines the session writes are
// collected.

#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "app/mcp/session.h"
#include "tests/app/app_fixture.h"

namespace mcp_test {

class SessionTest : public app_test::AppTest {
protected:
  void start(app::AppContext context, app::mcp::WriteMode mode = {}) {
    app::mcp::SealKey key{};
    server = std::make_shared<app::mcp::McpServer>(std::move(context), key, mode, std::nullopt);
    session = app::mcp::McpSession::create(boost::asio::make_strand(io.get_executor()), server,
                                           [this](std::string line) { lines.push_back(std::move(line)); });
  }
  void start_demo() { start(demo()); }

  // Hands one line over and runs until every request has ended.
  void feed(std::string text) {
    session->receive(app::mcp::Frame{.text = std::move(text)});
    settle([&] { return session->running() == 0; });
  }
  // The one line that `text` is answered with.
  nlohmann::json answer(std::string text) {
    const std::size_t before = lines.size();
    feed(std::move(text));
    EXPECT_EQ(lines.size(), before + 1);
    if (lines.size() <= before) return nullptr;
    return nlohmann::json::parse(lines.back());
  }
  nlohmann::json request(const nlohmann::json& id, std::string method, nlohmann::json params = nlohmann::json::object()) {
    nlohmann::json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", std::move(method)}, {"params", std::move(params)}};
    return answer(message.dump());
  }
  nlohmann::json call(std::string tool, nlohmann::json arguments = nlohmann::json::object()) {
    return request(next_id++, "tools/call", {{"name", std::move(tool)}, {"arguments", std::move(arguments)}});
  }
  static nlohmann::json stateless_meta() {
    return {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
            {"io.modelcontextprotocol/clientCapabilities", nlohmann::json::object()}};
  }

  std::shared_ptr<app::mcp::McpServer> server;
  std::shared_ptr<app::mcp::McpSession> session;
  std::vector<std::string> lines;
  int next_id = 100;
};

}  // namespace mcp_test
