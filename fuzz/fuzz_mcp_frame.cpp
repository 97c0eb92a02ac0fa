// Feeds arbitrary bytes to the MCP frame reader in chunks whose sizes the
// input chooses, then decodes and classifies every line; any crash, leak or
// undefined behaviour is a bug. A small line limit makes the oversized path
// reachable, and the id search over its kept ends with it.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/mcp/json_rpc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  const std::size_t limit = 16 + data[0] * 16;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  app::mcp::FrameReader reader(limit);
  std::vector<app::mcp::Frame> frames;
  while (!rest.empty()) {
    const std::size_t take = rest.size() < chunk ? rest.size() : chunk;
    reader.feed(rest.substr(0, take), frames);
    rest.remove_prefix(take);
  }
  reader.finish(frames);
  for (const app::mcp::Frame& frame : frames) {
    if (frame.kind == app::mcp::Frame::Kind::oversized) {
      if (frame.text.size() > app::mcp::oversized_kept_bytes || frame.tail.size() > app::mcp::oversized_kept_bytes)
        __builtin_trap();
      if (auto id = app::mcp::oversized_request_id(frame); id && !id->is_string() && !id->is_number_integer())
        __builtin_trap();
      continue;
    }
    if (frame.text.size() > limit) __builtin_trap();
    auto message = app::mcp::decode_line(frame.text);
    if (!message) continue;
    auto kind = app::mcp::classify(*message);
    if (kind && *kind != app::mcp::Message::Kind::notification) {
      const nlohmann::json& id = (*message)["id"];
      (void)app::mcp::result_line(id, nlohmann::json::object());
    }
  }
  return 0;
}
