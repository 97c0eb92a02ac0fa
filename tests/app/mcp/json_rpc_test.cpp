/*
 * Tests the path of a message from raw bytes to an answer. FrameReader turns chunks into frames,
 * decode_line parses the text of a line, classify sorts the parsed message, and result_line and
 * error_line write the reply. A line over the reader's limit takes a side path: only its ends are
 * kept, and oversized_request_id looks there for the id to answer with. Most tests are tables
 * whose case name is put in the failure trace.
 */
#include "app/mcp/json_rpc.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using app::mcp::Frame;
using app::mcp::FrameReader;

// Feeds the chunks in order, then calls finish, which hands over a last line that had no line
// feed. All frames go to one vector, so their order is checked as well.
std::vector<Frame> read_all(FrameReader& reader, const std::vector<std::string>& chunks) {
  std::vector<Frame> out;
  for (const std::string& chunk : chunks) reader.feed(chunk, out);
  reader.finish(out);
  return out;
}

Frame line(std::string text) { return Frame{.text = std::move(text)}; }
Frame oversized(std::string head, std::string tail) {
  return Frame{.kind = Frame::Kind::oversized, .text = std::move(head), .tail = std::move(tail)};
}

TEST(FrameReader, SplitsLinesWhereverTheChunksEnd) {
  const struct {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<Frame> frames;
  } cases[] = {
      {"one chunk, two lines", {"{\"a\":1}\n{\"b\":2}\n"}, {line("{\"a\":1}"), line("{\"b\":2}")}},
      {"a line over three chunks", {"{\"a\"", ":", "1}\n"}, {line("{\"a\":1}")}},
      {"carriage return before the line feed", {"{}\r\n"}, {line("{}")}},
      {"blank lines are skipped", {"\n  \n{}\n\n"}, {line("{}")}},
      {"a last line without a line feed", {"{}\n[1]"}, {line("{}"), line("[1]")}},
      {"nothing at all", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A reader holds the unfinished part of a line between feeds, so each case starts with its
    // own.
    FrameReader reader;
    EXPECT_EQ(read_all(reader, c.chunks), c.frames);
  }
}

TEST(FrameReader, DropsAnOversizedLineAndKeepsTheNextOne) {
  FrameReader reader(8);
  // The limit is 8 bytes: the first line has exactly 8 and stays whole. The second has 6 + 3 + 4 =
  // 13 over three chunks and is oversized. It is short enough for head and tail to hold all of it,
  // so both are equal. The line after it comes through as usual.
  EXPECT_EQ(read_all(reader, {"12345678\n", "123456", "789", "0123\n{}\n"}),
            (std::vector<Frame>{line("12345678"), oversized("1234567890123", "1234567890123"), line("{}")}));
  FrameReader unterminated(4);
  // Nine bytes against a limit of 4, with no line feed: finish still reports the oversized line.
  EXPECT_EQ(read_all(unterminated, {"123456789"}), std::vector<Frame>{oversized("123456789", "123456789")});
  // Of a long line only its two ends are kept, wherever the chunks end.
  const std::size_t kept = app::mcp::oversized_kept_bytes;
  // Five times the kept size: the head must be all a and the tail all c, with the b part between
  // them dropped.
  const std::string long_line = std::string(kept, 'a') + std::string(3 * kept, 'b') + std::string(kept, 'c');
  FrameReader chunked(kept);
  std::vector<std::string> chunks;
  // Chunks of 1000 bytes, the last perhaps shorter since substr stops at the end. The line feed
  // follows as a chunk of its own.
  for (std::size_t at = 0; at < long_line.size(); at += 1000) chunks.push_back(long_line.substr(at, 1000));
  chunks.push_back("\n");
  EXPECT_EQ(read_all(chunked, chunks), std::vector<Frame>{oversized(std::string(kept, 'a'), std::string(kept, 'c'))});
}

// An oversized request is answered with its own id when the kept ends of
// the line show it: clients write the id first or last.
TEST(JsonRpc, TheIdOfAnOversizedRequest) {
  // Holds two false ids that must not be taken: 9 stands inside a string, behind escaped quotes,
  // and 8 belongs to a nested object.
  const std::string pad = R"("params":{"pad":"x\"id\":9,[{"}, "list":[1,{"id":8}]})";
  const struct {
    const char* name;
    std::string head;
    std::string tail;
    // Null stands for "no id found". For example, a head that ends in 12 may be the start of 123,
    // so that number can't be used.
    nlohmann::json id;
  } cases[] = {
      {"first", R"({"jsonrpc":"2.0","id":3,"method":"ping",)" + pad, "", 3},
      {"after the method", R"({ "method" : "ping" , "id" : "é-1" , )" + pad, "", "é-1"},
      {"an escaped key", R"({"\u0069d":-5,)" + pad, "", -5},
      {"last, as the SDK writes it", "", R"(x"}},"jsonrpc":"2.0","id":12} )", 12},
      {"last, a string with escaped quotes", "", R"(]},"id" : "a\"b\\"})", "a\"b\\"},
      {"only nested ids", R"({"params":{"id":4},"x":[{"id":5}],)" + pad, R"("list":[{"id":6}]}})", nullptr},
      {"an id in a string", R"({"pad":"\"id\":7,",)", R"(,"x":"\"id\":7}"})", nullptr},
      {"the start cut inside the value before the id", R"({"params":{"pad":"xxxx)", "", nullptr},
      {"an id that is no string or integer", R"({"id":1.5,)", R"(,"id":[1]})", nullptr},
      {"a number cut by the kept bytes", R"({"id":12)", "", nullptr},
      {"not an object", R"([{"id":1}])", R"([{"id":1}])", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<nlohmann::json> id = app::mcp::oversized_request_id(oversized(c.head, c.tail));
    // A missing id becomes JSON null here, so one comparison serves both kinds of row.
    EXPECT_EQ(id.value_or(nullptr), c.id);
  }
}

TEST(JsonRpc, LinesThatAreNotJsonOrNotUtf8AreParseErrors) {
  // The deeply nested case is well-formed JSON, with 100000 arrays inside one another, and is
  // refused for its depth alone.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", "{\"jsonrpc\":"},
      {"trailing text", "{} {}"},
      {"invalid UTF-8", "{\"jsonrpc\":\"2.0\",\"method\":\"a\xff\"}"},
      {"nested too deep", std::string(100000, '[') + std::string(100000, ']')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = app::mcp::decode_line(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().code, app::mcp::rpc_code::parse_error);
  }
}

TEST(JsonRpc, ClassifiesMessages) {
  using Kind = app::mcp::Message::Kind;
  const struct {
    const char* name;
    std::string text;
    // Empty where the message must be refused. Those rows are still valid JSON: decode_line
    // accepts them, and it is classify that turns them down.
    std::optional<Kind> kind;
  } cases[] = {
      {"request", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", Kind::request},
      {"string id", R"({"jsonrpc":"2.0","id":"a","method":"ping"})", Kind::request},
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", Kind::notification},
      {"response", R"({"jsonrpc":"2.0","id":1,"result":{}})", Kind::response},
      {"error response", R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"x"}})", Kind::response},
      {"a batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", std::nullopt},
      {"wrong version", R"({"jsonrpc":"1.0","id":1,"method":"ping"})", std::nullopt},
      {"a real id", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", std::nullopt},
      {"a method that is not text", R"({"jsonrpc":"2.0","id":1,"method":7})", std::nullopt},
      {"params that are text", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":"x"})", std::nullopt},
      {"both result and error", R"({"jsonrpc":"2.0","id":1,"result":{},"error":{}})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = app::mcp::decode_line(c.text);
    ASSERT_TRUE(decoded.has_value());
    const auto kind = app::mcp::classify(*decoded);
    if (c.kind)
      EXPECT_EQ(kind, *c.kind);
    else
      EXPECT_EQ(kind.error().code, app::mcp::rpc_code::invalid_request);
  }
}

TEST(JsonRpc, ResponsesEchoTheIdAndSortTheirMembers) {
  // The members are given as z, a and come out as a, z. The é in the id is written as UTF-8, not
  // as an escape.
  EXPECT_EQ(app::mcp::result_line(nlohmann::json("a\u00e9"), {{"z", 1}, {"a", 2}}),
            "{\"id\":\"a\u00e9\",\"jsonrpc\":\"2.0\",\"result\":{\"a\":2,\"z\":1}}");
  // The largest unsigned 64-bit number must come back digit for digit; a double could not hold it
  // exactly.
  EXPECT_EQ(app::mcp::result_line(nlohmann::json(18446744073709551615u), nlohmann::json::object()),
            "{\"id\":18446744073709551615,\"jsonrpc\":\"2.0\",\"result\":{}}");
  // The data is passed as JSON text and appears in the line as an object, not as a quoted string.
  // The null id is written out rather than left away.
  EXPECT_EQ(app::mcp::error_line(nullptr, {app::mcp::rpc_code::parse_error, "Parse error", "{\"x\":1}"}),
            "{\"error\":{\"code\":-32700,\"data\":{\"x\":1},\"message\":\"Parse error\"},\"id\":null,\"jsonrpc\":\"2.0\"}");
}

}  // namespace
