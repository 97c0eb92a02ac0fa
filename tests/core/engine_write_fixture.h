/*
 * Runs whole writes through the engine and gives the tests a view of what each left behind. A plan
 * is tied to a fingerprint of the phone, read just before the write unless the test passes an
 * earlier one. A test that scripts faults reads the fingerprint first, then scripts the phone,
 * then applies. Afterwards it looks at the report's steps, the marker and the saved files, all
 * under one data folder.
 */
#pragma once
// Writes through the engine on the demo phone: plans made against a fresh
// read, the marker and backups on disk, and the store's fault seam.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/backups.h"
#include "core/ops.h"
#include "core/pending_write.h"
#include "core/store_internal.h"
#include "tests/core/engine_fixture.h"

namespace engine_fixture {

inline core::Op move_to_dock(std::string item) {
  return core::Op{core::Op::Move{std::move(item), core::Location{core::Location::Dock{}}}};
}
// Page and index count from 0, so (0, 0) is the front of the page that reports call page 1.
inline core::Op move_on_page(std::string item, std::uint64_t page, std::uint64_t index) {
  return core::Op{core::Op::Move{std::move(item), core::Location{core::Location::Page{page, index}}}};
}

class EngineWriteTest : public EngineTest {
protected:
  // The fingerprint of the phone as the engine reads it now; the read's step
  // is not kept.
  std::string fingerprint() {
    auto read = drive(engine->read(fake_fixture::listed()));
    if (!read) throw std::runtime_error("the read failed: " + read.error().text());
    seen.clear();
    return read->fingerprint;
  }

  core::ApplyReport apply(std::vector<core::Op> ops, std::optional<std::string> plan = std::nullopt) {
    // With a plan given, no extra connection is opened, which matters to tests that count or delay
    // connections by number.
    const std::string against = plan ? *plan : fingerprint();
    core::PlannedChanges changes{std::move(ops)};
    return drive(engine->apply(fake_fixture::listed(), against, std::move(changes)));
  }

  core::ApplyReport apply_layout(core::Layout planned) {
    const std::string against = fingerprint();
    core::PlannedChanges changes{std::move(planned)};
    return drive(engine->apply(fake_fixture::listed(), against, std::move(changes)));
  }

  std::optional<core::PendingWrite> marker() {
    // No marker gives an empty optional; a marker that cannot be read throws, so a test cannot
    // take it for none.
    auto read = core::read_pending_write(data.path(), fake_fixture::udid);
    if (!read) throw std::runtime_error(read.error().text());
    return *read;
  }

  std::filesystem::path marker_path() { return *core::pending_write_path(data.path(), fake_fixture::udid); }

  std::size_t files_in(const std::string& shelf) {
    const auto folder = data.path() / "devices" / core::file_safe_udid(fake_fixture::udid) / shelf;
    // A shelf folder that does not exist yet counts as empty.
    if (!std::filesystem::exists(folder)) return 0;
    std::size_t n = 0;
    // Adds 1 for a .plist file and 0 for others.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) n += entry.path().extension() == ".plist";
    return n;
  }

  std::vector<std::string> names(const core::ApplyReport& report) {
    std::vector<std::string> out;
    for (const auto& step : report.steps) out.push_back(step.name);
    return out;
  }

  // Points into the report's own steps, so the report must outlive the result. Gives the first
  // step of that name, or null if the run did not get that far.
  const core::Step* step(const core::ApplyReport& report, const std::string& name) {
    for (const auto& s : report.steps)
      if (s.name == name) return &s;
    return nullptr;
  }

  // A marker as a killed or unsettled run leaves it.
  core::PendingWrite left_marker(std::string kind, std::string before) {
    // The target is a fingerprint the phone does not show, so a match can come from `before`
    // alone.
    return core::PendingWrite{.udid = fake_fixture::udid,
                              .started_at = "2026-03-01T09:30:00Z",
                              .kind = std::move(kind),
                              .backup = (data.path() / "b" / "20260301T093000Z-before-apply.plist").string(),
                              .before = std::move(before),
                              .target = std::string(64, 'a')};
  }

  std::string shown() { return core::fingerprint_ignoring_widget_ids(phone_layout()); }
};

}  // namespace engine_fixture
