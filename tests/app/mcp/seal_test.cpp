/*
 * Checks that a sealed request state opens only with the same key, the same bound bytes and before
 * its expiry, and that a table keeps one write record per phone. The seal takes the time as an
 * argument, so expiry is tested without a clock. The table is driven in the order of a real write:
 * start, relayed steps, then finish with a report.
 */
#include "app/mcp/seal.h"

#include <gtest/gtest.h>

#include <string>

#include "app/mcp/write_tasks.h"

namespace {

using app::mcp::RequestSeal;
using app::mcp::SealError;

// Every byte of the key is the same, so key_of(7) and key_of(8) are fixed keys that differ from
// each other.
app::mcp::SealKey key_of(std::uint8_t fill) {
  app::mcp::SealKey key;
  key.fill(fill);
  return key;
}

TEST(RequestSeal, OpensWhatItSealedUntilItsLastMillisecond) {
  const RequestSeal seal(key_of(7));
  const std::string state = seal.seal_bound("plan bytes", "payload bytes", 1000);
  EXPECT_TRUE(state.starts_with("rs1."));
  // The expiry is inclusive: a state sealed until 1000 opens at 1000 and is expired at 1001.
  EXPECT_EQ(seal.open_bound("plan bytes", state, 1000), "payload bytes");
  EXPECT_EQ(seal.open_bound("plan bytes", state, 1001), std::unexpected(SealError::expired));
}

TEST(RequestSeal, RefusesEveryChangedState) {
  const RequestSeal seal(key_of(7));
  const std::string state = seal.seal_bound("plan bytes", "payload", 1000);
  const std::size_t dot = state.rfind('.');
  // Starts at 4 to pass over the prefix "rs1." and skips the last dot. No particular error is
  // asked for, as a changed character may spoil either the encoding or the seal.
  for (std::size_t i = 4; i < state.size(); ++i) {
    if (i == dot) continue;
    std::string changed = state;
    // An 'A' becomes 'B' and anything else becomes 'A', so the character is sure to differ.
    changed[i] = changed[i] == 'A' ? 'B' : 'A';
    SCOPED_TRACE(i);
    // Time 0 is far before the expiry, so a refusal cannot be put down to age.
    const auto opened = seal.open_bound("plan bytes", changed, 0);
    ASSERT_FALSE(opened.has_value());
  }
  EXPECT_EQ(seal.open_bound("plan bytez", state, 0), std::unexpected(SealError::forged)) << "other bound bytes";
  EXPECT_EQ(RequestSeal(key_of(8)).open_bound("plan bytes", state, 0), std::unexpected(SealError::forged))
      << "another process's key";
  EXPECT_EQ(seal.open_bound("plan bytes", "rs2." + state.substr(4), 0), std::unexpected(SealError::malformed));
  EXPECT_EQ(seal.open_bound("plan bytes", state.substr(0, dot), 0), std::unexpected(SealError::malformed));
  EXPECT_EQ(seal.open_bound("plan bytes", "rs1.AAAA.AAAA", 0), std::unexpected(SealError::malformed));
}

TEST(RequestSeal, KeysComeFromTheRandomSourceAndDiffer) {
  auto first = app::mcp::make_seal_key();
  auto second = app::mcp::make_seal_key();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
}

TEST(WriteTaskTable, KeepsTheLastWritePerPhone) {
  app::mcp::WriteTaskTable table;
  EXPECT_FALSE(table.find("phone").has_value());
  table.start("phone", "apply", app::mcp::ConfirmedBy::client, "2026-11-13T10:00:00Z");
  table.step("phone", core::Step{.name = "started", .ok = true});
  // No write was started for "other", so this step is dropped and creates no record.
  table.step("other", core::Step{.name = "lost"});
  ASSERT_EQ(table.find("phone")->steps.size(), 1u);
  EXPECT_FALSE(table.find("other").has_value());

  core::ApplyReport report;
  report.outcome = core::Outcome::verified;
  report.steps = {core::Step{.name = "lock", .ok = true}, core::Step{.name = "read", .ok = true}};
  table.finish("phone", report, "2026-11-13T10:00:09Z");
  const auto done = table.find("phone");
  EXPECT_EQ(done->steps.size(), 2u) << "the report's steps replace the relayed ones";
  EXPECT_EQ(done->finished_at, "2026-11-13T10:00:09Z");
  EXPECT_EQ(done->confirmed_by, app::mcp::ConfirmedBy::client);

  table.start("phone", "restore", app::mcp::ConfirmedBy::dialog, "2026-11-13T10:05:00Z");
  const auto second = table.find("phone");
  EXPECT_EQ(second->kind, "restore");
  EXPECT_FALSE(second->report.has_value()) << "a new write replaces the finished one";
  EXPECT_TRUE(second->steps.empty());
}

}  // namespace
