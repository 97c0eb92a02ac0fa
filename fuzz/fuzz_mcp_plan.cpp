// Reads arbitrary JSON as a plan and opens arbitrary text as a plan digest
// and as a confirmation state; a plan that reads must give signed bytes that
// read back as the same plan, and nothing but a digest sealed here over
// those very bytes may open. Any crash, leak or undefined behaviour is a bug.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/mcp/plan.h"
#include "app/mcp/seal.h"
#include "base/json_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const app::mcp::SealKey key{};
  const app::mcp::RequestSeal seal(key);

  // The input as a digest over fixed bytes, and as a confirmation state.
  if (app::mcp::open_plan(seal, input, "{}", 0) == app::mcp::PlanSeal::ok) __builtin_trap();
  (void)seal.open_bound("apply|x", input, 0);

  auto node = base::parse_json_document(input);
  if (!node) return 0;
  const nlohmann::json value = base::json_value_from_node(*node);
  auto plan = app::mcp::read_plan(value);
  if (!plan) return 0;
  const std::string bytes = app::mcp::plan_signed_bytes(*plan);
  nlohmann::json again = nlohmann::json::parse(bytes);
  again["digest"] = plan->digest;
  auto reread = app::mcp::read_plan(again);
  if (!reread || app::mcp::plan_signed_bytes(*reread) != bytes) __builtin_trap();
  // A digest opens only for the bytes it was sealed over.
  const std::string digest = app::mcp::seal_plan(seal, bytes, 0);
  if (app::mcp::open_plan(seal, digest, bytes, 1) != app::mcp::PlanSeal::ok) __builtin_trap();
  if (app::mcp::open_plan(seal, digest, bytes + " ", 1) == app::mcp::PlanSeal::ok) __builtin_trap();
  return 0;
}
