/*
 * Runs an MCP session through JSON-RPC messages and checks each reply, or the lack of one. Every
 * test first starts a server on a demo phone or a scripted one; replies and outgoing questions
 * then collect in `lines`. The helpers request(), call() and answer() hand back a parsed reply,
 * while raw frames go in through session->receive(), which suits the tests that expect silence or
 * a question from the server. Both protocol styles are covered: the initialize handshake and the
 * stateless requests that carry their version in `_meta`.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>

#include "app/mcp/tools_internal.h"
#include "tests/app/mcp/session_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

using nlohmann::json;

class McpSessionTest : public mcp_test::SessionTest {};

TEST_F(McpSessionTest, InitializeEchoesAKnownVersionAndOffersTheLatestOtherwise) {
  start_demo();
  const struct {
    const char* name;
    // This is json and not a string so that the last row can send the number 7. The four versions
    // that are known are echoed; any other value in the table is answered with 2025-11-25, even
    // 2026-07-28, which is spoken without a handshake.
    json requested;
    std::string answered;
  } cases[] = {
      {"2024-11-05", "2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26", "2025-03-26"},
      {"2025-06-18", "2025-06-18", "2025-06-18"}, {"2025-11-25", "2025-11-25", "2025-11-25"},
      {"the stateless revision has no handshake", "2026-07-28", "2025-11-25"},
      {"an unknown one", "2099-01-01", "2025-11-25"}, {"not text", 7, "2025-11-25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json reply = request(1, "initialize", {{"protocolVersion", c.requested}, {"capabilities", json::object()}});
    const json& result = reply["result"];
    EXPECT_EQ(result["protocolVersion"], c.answered);
    EXPECT_EQ(result["capabilities"], (json{{"tools", json::object()}}));
    EXPECT_EQ(result["serverInfo"]["name"], "plinkora");
    EXPECT_EQ(result["serverInfo"]["icons"].size(), 2u) << "the SVG icon and the same drawn as a PNG";
    EXPECT_TRUE(result["instructions"].get<std::string>().starts_with("Plinkora reads and safely rearranges"));
    // resultType belongs to stateless replies, as the next tests show, so a handshake reply must
    // not carry it.
    EXPECT_FALSE(result.contains("resultType"));
  }
  // The whole object is compared, so an extra member would fail the test, and the id must come
  // back as the text it was sent as.
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":"p","method":"ping"})"),
            (json{{"jsonrpc", "2.0"}, {"id", "p"}, {"result", json::object()}}));
}

TEST_F(McpSessionTest, ToolsListIsTheSameTenToolsInEveryModeAndEra) {
  start_demo();
  // A cursor is accepted but has no effect: the complete list comes in one reply, which is why no
  // nextCursor may follow.
  const json listed = request(1, "tools/list", {{"cursor", "ignored"}})["result"];
  std::vector<std::string> names;
  for (const json& tool : listed["tools"]) names.push_back(tool["name"]);
  std::vector<std::string> table;
  for (const app::mcp::ToolRow& row : app::mcp::tool_rows()) table.emplace_back(row.name);
  // The comparison is by position, so the reply must keep the order of the table as well as its
  // names.
  EXPECT_EQ(names, table);
  EXPECT_FALSE(listed.contains("nextCursor"));
  const std::string golden = test_support::read_file(test_support::fixture("app/mcp/tools_list.json"));
  // Both sides are parsed JSON, so spacing and member order in the golden file do not matter. The
  // order of the tools and every word of their descriptions and schemas do.
  EXPECT_EQ(listed["tools"], json::parse(golden)) << "tools/list changed; compare with the golden file";

  // Starting again with other write settings must leave the list as it was: permissions do not
  // hide or add tools.
  start(demo(), {.allowed = true, .without_confirmation = true});
  EXPECT_EQ(request(2, "tools/list")["result"]["tools"], listed["tools"]);

  // The `_meta` member alone makes a request stateless; no initialize came before it. The tools
  // stay equal and the result gains the extra members checked below.
  const json stateless = request(3, "tools/list", {{"_meta", stateless_meta()}})["result"];
  EXPECT_EQ(stateless["tools"], listed["tools"]);
  EXPECT_EQ(stateless["resultType"], "complete");
  EXPECT_EQ(stateless["ttlMs"], 0);
  EXPECT_EQ(stateless["cacheScope"], "private");
  EXPECT_EQ(stateless["_meta"]["io.modelcontextprotocol/serverInfo"]["name"], "plinkora");
}

TEST_F(McpSessionTest, TheStatelessEraIsDiscoveredAndChecksEveryRequestsVersion) {
  start_demo();
  const json discovered = request(1, "server/discover", {{"_meta", stateless_meta()}})["result"];
  EXPECT_EQ(discovered["supportedVersions"][0], "2026-07-28");
  EXPECT_EQ(discovered["capabilities"], (json{{"tools", json::object()}}));
  EXPECT_EQ(discovered["resultType"], "complete");
  EXPECT_TRUE(discovered["instructions"].is_string());

  json meta = stateless_meta();
  // Just the version is changed here, so the error can come from nothing else. Its data repeats
  // the version asked for and lists the supported ones, which lets a client pick another and try
  // again.
  meta["io.modelcontextprotocol/protocolVersion"] = "2030-01-01";
  const json unknown = request(2, "tools/list", {{"_meta", meta}});
  EXPECT_EQ(unknown["error"]["code"], -32022);
  EXPECT_EQ(unknown["error"]["data"]["requested"], "2030-01-01");
  EXPECT_EQ(unknown["error"]["data"]["supported"][0], "2026-07-28");

  // The version is a known one, so this gets past the version check and fails as invalid
  // parameters (-32602) instead of -32022.
  const json bare = request(3, "tools/list", {{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"}}}});
  EXPECT_EQ(bare["error"]["code"], -32602) << "the client's capabilities are missing";

  const json called = request(4, "tools/call", {{"name", "list_devices"}, {"_meta", stateless_meta()}})["result"];
  EXPECT_EQ(called["resultType"], "complete");
  EXPECT_EQ(called["isError"], false);
}

TEST_F(McpSessionTest, MethodsOtherThanTheToolsAreNotFound) {
  start_demo();
  for (const char* method : {"tasks/get", "tasks/list", "resources/subscribe", "prompts/list", "logging/setLevel"}) {
    SCOPED_TRACE(method);
    // The id holds a character outside ASCII to show that it is returned unchanged. The error
    // message is the bare method name.
    const json reply = request("id-é", method);
    EXPECT_EQ(reply["id"], "id-é");
    EXPECT_EQ(reply["error"], (json{{"code", -32601}, {"message", method}}));
  }
  // An unknown tool fails as a JSON-RPC error, not as a tool result with isError set.
  const json unknown_tool = call("delete_everything");
  EXPECT_EQ(unknown_tool["error"]["code"], -32602);
  EXPECT_EQ(unknown_tool["error"]["message"],
            "Unknown tool: delete_everything. Call tools/list for the tools this server has.");
  EXPECT_EQ(request(5, "tools/call", {{"name", 3}})["error"]["code"], -32602);
}

TEST_F(McpSessionTest, LinesThatAreNotRequestsGetErrorsWithoutAnId) {
  start_demo();
  // Nothing can be read from a line that does not parse, so the reply has a null id. In the
  // request below, the method has the wrong type but the id is readable, so 7 is kept.
  EXPECT_EQ(answer("{not json")["error"]["code"], -32700);
  EXPECT_EQ(answer("{not json")["id"], nullptr);
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":7,"method":5})"), (json{{"jsonrpc", "2.0"}, {"id", 7},
                                                                     {"error", {{"code", -32600}, {"message", "Invalid Request"}}}}));
  const std::size_t before = lines.size();
  // An oversized frame without any text still gets exactly one reply, with a null id.
  session->receive(app::mcp::Frame{.kind = app::mcp::Frame::Kind::oversized});
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(json::parse(lines.back())["error"]["code"], -32600);
  EXPECT_EQ(json::parse(lines.back())["id"], nullptr);
  // The text is just the beginning of a message, cut off inside a string, so it cannot be parsed
  // as a whole. The id is still found in it and used for the reply.
  session->receive(app::mcp::Frame{.kind = app::mcp::Frame::Kind::oversized, .text = R"({"id":"big","params":{"pad":"x)"});
  EXPECT_EQ(json::parse(lines.back())["id"], "big");
  // Notifications and answers nobody waits for are not answered.
  feed(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  feed(R"({"jsonrpc":"2.0","id":99,"result":{}})");
  // The two added lines are the replies to the two oversized frames; the notification and the
  // stray result add none.
  EXPECT_EQ(lines.size(), before + 2);
}

// Lists no phone until a long time has passed.
class SlowAccess final : public core::DeviceAccess {
public:
  // The clock is held by reference and must outlive this object.
  explicit SlowAccess(core::Clock& clock) : clock_(clock) {}
  // Keeps a list_devices call suspended on the given clock, so that a test can cancel it midway.
  boost::asio::awaitable<core::DeviceResult<std::vector<core::ListedDevice>>> list() override {
    co_await clock_.sleep(std::chrono::hours(1));
    co_return std::vector<core::ListedDevice>{};
  }
  boost::asio::awaitable<core::DeviceResult<std::unique_ptr<core::Session>>> open(core::ListedDevice) override {
    co_return std::unexpected(device::DeviceError::no_device());
  }

private:
  core::Clock& clock_;
};

TEST_F(McpSessionTest, ACancelledRequestStopsAndAnswersNothing) {
  start(app::AppContext(app::DeviceSource::real(std::make_shared<SlowAccess>(clock)), folder.path(),
                        core::EngineSettings::demo(), blocking_pool.get_executor(), nullptr, clock));
  session->receive(app::mcp::Frame{.text = R"({"jsonrpc":"2.0","id":"slow","method":"tools/call","params":{"name":"list_devices"}})"});
  // The call has to reach its sleep before it is cancelled. Without the check that one request is
  // running, the empty `lines` at the end would also fit a call that never began.
  test_support::run_until_idle(io);
  EXPECT_EQ(session->running(), 1u);
  // The requestId must equal the id of the call, here "slow"; the notification has no id of its
  // own and so gets no reply either.
  session->receive(app::mcp::Frame{
      .text = R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"slow","reason":"user"}})"});
  settle([&] { return session->running() == 0; });
  EXPECT_TRUE(lines.empty());
}

TEST_F(McpSessionTest, AQuestionToTheClientGetsItsAnswerById) {
  start_demo();
  // The optional tells whether the coroutine has ended, and the expected inside it holds the
  // client's answer or an error. It is captured by reference, so it must outlive the spawned
  // coroutine.
  std::optional<std::expected<json, app::mcp::RpcError>> got;
  boost::asio::co_spawn(io, session->ask_client("elicitation/create", {{"message", "Write?"}}),
                        [&](std::exception_ptr, std::expected<json, app::mcp::RpcError> answer) { got = answer; });
  test_support::run_until_idle(io);
  ASSERT_EQ(lines.size(), 1u);
  const json asked = json::parse(lines[0]);
  EXPECT_EQ(asked["method"], "elicitation/create");
  // The server chose the id of its question. Copying it into the reply is what leads the answer
  // back to the waiting ask_client call.
  json reply = {{"jsonrpc", "2.0"}, {"id", asked["id"]}, {"result", {{"action", "accept"}}}};
  session->receive(app::mcp::Frame{.text = reply.dump()});
  settle([&] { return got.has_value(); });
  EXPECT_EQ(got->value(), (json{{"action", "accept"}}));
}

}  // namespace
