/*
 * Checks how a plan is read, written and sealed. A plan arrives as JSON, is read strictly into a
 * struct, and is turned back into one fixed byte string; the digest is a seal over such bytes that
 * also carries a time limit. The tests compare the bytes and the error texts exactly.
 */
#include "app/mcp/plan.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// A plan that reads without error. It leaves out the optional "at" and "index", and its digest
// comes from no seal, since reading doesn't check it.
json plan_value() {
  return {{"plinkora_plan", 1},
          {"udid", "U1"},
          {"fingerprint", std::string(64, 'a')},
          {"demo", false},
          {"ops", json::array({{{"op", "add_page"}}, {{"op", "move"}, {"item", "a"}, {"to", {{"in", "dock"}}}}})},
          {"created_at", "2026-11-13T10:00:00Z"},
          {"digest", "rs1.x.y"}};
}

TEST(McpPlan, ReadsStrictlyAndSignsTheSameBytesHoweverItWasWritten) {
  auto plan = app::mcp::read_plan(plan_value());
  ASSERT_TRUE(plan.has_value()) << plan.error();
  const std::string bytes = app::mcp::plan_signed_bytes(*plan);
  // The signed bytes have a fixed member order, write absent optional members as null, and leave
  // out the digest, which can't cover itself.
  EXPECT_EQ(bytes,
            R"({"plinkora_plan":1,"udid":"U1","fingerprint":")" + std::string(64, 'a') +
                R"(","demo":false,"ops":[{"op":"add_page","at":null},{"op":"move","item":"a","to":{"in":"dock","index":null}}],"created_at":"2026-11-13T10:00:00Z"})");
  // The written form reads back as the same plan (its nulls are absent members).
  json written = json::parse(app::mcp::plan_text(*plan));
  EXPECT_EQ(app::mcp::read_plan(written), plan);
  EXPECT_EQ(app::mcp::read_plan(app::mcp::plan_json(*plan)), plan);

  // Each lambda is called on the spot and spoils one member of a fresh plan. 4294967296 is 2 to
  // the power 32, one more than 32 unsigned bits hold.
  const struct {
    const char* name;
    json value;
    std::string error_start;
  } refused[] = {
      {"text", "plan", "invalid type: string \"plan\", expected struct Plan"},
      {"an extra member", [] { json p = plan_value(); p["note"] = 1; return p; }(), "unknown field `note`"},
      {"a missing digest", [] { json p = plan_value(); p.erase("digest"); return p; }(), "missing field `digest`"},
      {"a format past 32 bits", [] { json p = plan_value(); p["plinkora_plan"] = 4294967296ull; return p; }(),
       "invalid value: integer `4294967296`, expected u32"},
      {"a short list", json::array({1, "U1"}), "invalid length 2, expected struct Plan with 7 elements"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto read = app::mcp::read_plan(c.value);
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().starts_with(c.error_start)) << read.error();
  }
}

TEST(McpPlan, ADigestOpensOnlyOverItsBytesUntilItsHourIsOver) {
  app::mcp::SealKey key{};
  const app::mcp::RequestSeal seal(key);
  const std::int64_t made = 1'000'000;
  const std::string digest = app::mcp::seal_plan(seal, "bytes", made);
  using app::mcp::PlanSeal;
  // The last millisecond of the lifetime still counts; one more and the plan has expired.
  EXPECT_EQ(app::mcp::open_plan(seal, digest, "bytes", made + app::mcp::plan_lifetime_ms), PlanSeal::ok);
  EXPECT_EQ(app::mcp::open_plan(seal, digest, "bytes", made + app::mcp::plan_lifetime_ms + 1), PlanSeal::expired);
  EXPECT_EQ(app::mcp::open_plan(seal, digest, "bytez", made), PlanSeal::invalid);
  // A state sealed over the same bytes for another purpose is no plan.
  EXPECT_EQ(app::mcp::open_plan(seal, seal.seal_bound("bytes", "nonce", made + 10), "bytes", made), PlanSeal::invalid);
  EXPECT_EQ(app::mcp::open_plan(app::mcp::RequestSeal(app::mcp::SealKey{1}), digest, "bytes", made), PlanSeal::invalid);
  // Adding 3600 would pass the largest 64-bit value, so the sum stops there instead of
  // overflowing.
  EXPECT_EQ(app::mcp::expiry_after(INT64_MAX - 5, 3600), INT64_MAX);
}

}  // namespace
