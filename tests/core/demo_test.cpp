/*
 * Exercises the demo mode from its parts up to the whole: the temporary folder, the fake phone's
 * starting state, the sample layout, and the setup that joins them. Tests that make a folder first
 * point TMPDIR at a place of their own, so the folder's parent is known. The setup owns its
 * folder, and the seeded backup is read back through the ordinary loader and compared with the
 * sample layout. Dates and folder removal are checked against the real clock and file system.
 */
#include "core/demo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/platform.h"
#include "base/time.h"
#include "core/backups.h"
#include "core/fingerprint.h"
#include "core/payload.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::HasValue;

// Reduces a list to its ids in order, for comparing lists whose items may differ in other fields.
// It does not descend into folders.
std::vector<std::string> ids(const core::ItemList& items) {
  std::vector<std::string> out;
  for (const core::Item& item : items) out.push_back(item.id);
  return out;
}

// Sets TMPDIR for the lifetime of the object.
class TemporaryFolderSetting {
public:
  explicit TemporaryFolderSetting(const std::filesystem::path& value) {
    // The old value must be copied before setenv replaces it. saved_ stays empty when TMPDIR was
    // not set, which the destructor tells apart from a TMPDIR set to an empty string.
    if (const char* before = std::getenv("TMPDIR")) saved_ = before;
    setenv("TMPDIR", value.c_str(), 1);
  }
  ~TemporaryFolderSetting() {
    if (saved_)
      setenv("TMPDIR", saved_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

private:
  std::optional<std::string> saved_;
};

TEST(DemoFolder, IsFreshPrivateAndRemovedWithItsContents) {
  test_support::TempFolder parent;
  // Declared after the parent folder, so it is destroyed first and TMPDIR is restored before the
  // folder it names goes away.
  const TemporaryFolderSetting setting(parent.path());
  auto first = core::DemoFolder::make();
  auto second = core::DemoFolder::make();
  ASSERT_THAT(first, HasValue());
  ASSERT_THAT(second, HasValue());
  // A copy, because the reset below destroys the object that the path is read from.
  const std::filesystem::path path = (*first)->path();
  EXPECT_NE(path, (*second)->path());
  EXPECT_EQ(path.parent_path(), parent.path());
  EXPECT_THAT(path.filename().string(),
              ::testing::MatchesRegex("plinkora-demo-" + std::to_string(::getpid()) + "-[0-9]+-[0-9a-f]{16}"));
  // The mask keeps the nine permission bits and drops setuid, setgid and sticky. What remains must
  // be 0700: full access for the owner and none for others.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // Nested content makes the removal prove itself on a folder that is not empty.
  std::filesystem::create_directories(path / "devices" / "x");
  std::ofstream(path / "devices" / "x" / "file") << "data";
  first->reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists((*second)->path()));
}

TEST(DemoFolder, FailsWithTheSystemsText) {
  // /proc takes no new folders, for root neither; a permission test could
  // not show this when the tests run as root.
  if (!std::filesystem::is_directory("/proc")) GTEST_SKIP() << "needs /proc";
  const TemporaryFolderSetting setting("/proc");
  auto folder = core::DemoFolder::make();
  ASSERT_FALSE(folder.has_value());
  // Both texts are compared whole, so a prefix or a path added to the system's message would fail
  // here.
  EXPECT_THAT(folder.error(), ::testing::AnyOf("No such file or directory", "Permission denied"));
}

TEST(DemoPhone, StartsFromTheBuiltInData) {
  for (core::DemoScenario scenario : core::demo_scenarios()) {
    SCOPED_TRACE(std::string(core::demo_scenario_name(scenario)));
    const core::FakePhoneState state = core::demo_phone_state(scenario);
    EXPECT_EQ(state.device, core::demo_device());
    EXPECT_EQ(state.installed_apps, core::demo_installed_apps());
    EXPECT_EQ(state.icon_state, core::demo_icon_state());
    EXPECT_EQ(state.metrics, core::demo_metrics());
    EXPECT_TRUE(state.ignore_fractional_dates);
    // The lock is the one field here whose expected value depends on the scenario; the other
    // expectations are the same for each.
    EXPECT_EQ(state.locked, scenario == core::DemoScenario::locked);
    EXPECT_EQ(state.wallpaper, core::WallpaperPicture::none());
    EXPECT_TRUE(state.behaviours.empty());
    EXPECT_TRUE(state.connect_failures.empty());
  }
  // The phone remembers the web clip it starts with.
  auto phone = core::make_fake_phone(core::demo_phone_state(core::DemoScenario::normal));
  EXPECT_EQ(core::lock_fake_state(*phone)->remembered_web_clips.size(), 1u);
}

TEST(DemoSample, HasPhoneAtTheEndOfTheDockAndPagesOneAndTwoSwapped) {
  const auto built_in = core::parse_icon_state(core::demo_icon_state());
  ASSERT_THAT(built_in, HasValue());
  const std::optional<core::Layout> sample = core::demo_sample_layout();
  ASSERT_TRUE(sample.has_value());
  EXPECT_THAT(ids(sample->dock), ::testing::ElementsAre("com.apple.mobilesafari", "com.apple.MobileSMS",
                                                        "com.apple.Music", "com.apple.mobilephone"));
  ASSERT_EQ(sample->pages.size(), built_in->pages.size());
  // order[i] is the built-in page expected at place i, counted from 0. For example, place 1 must
  // hold built-in page 2, and place 2 built-in page 1.
  const std::vector<std::size_t> order = {0, 2, 1, 3, 4};
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    EXPECT_EQ(sample->pages[i], built_in->pages[order[i]]);
  }
}

TEST(OpenDemo, SeedsOneBackupFromAnHourAgo) {
  test_support::TempFolder parent;
  const TemporaryFolderSetting setting(parent.path());
  // Brackets the call so the date check below holds even if midnight UTC passes during it. Within
  // one day both bounds are the same midnight, which leaves a single accepted value.
  const auto before = std::chrono::system_clock::now();
  // The optional lets the test destroy the setup before its end. setup->has_value() below
  // therefore asks the expected inside it, not the optional.
  std::optional<std::expected<core::DemoSetup, core::DemoError>> setup(core::open_demo(core::DemoScenario::locked));
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(setup->has_value());
  EXPECT_EQ((*setup)->scenario, core::DemoScenario::locked);
  EXPECT_TRUE(core::lock_fake_state(*(*setup)->phone)->locked);

  const core::DeviceInfo device = core::demo_device();
  const auto backups = core::load_backups((*setup)->folder->path(), device.udid);
  ASSERT_THAT(backups, HasValue());
  ASSERT_EQ(backups->size(), 1u);
  const core::StoredBackup& backup = backups->front();
  EXPECT_EQ(backup.sidecar.reason, "demo-sample");
  EXPECT_EQ(backup.sidecar.device, device);
  EXPECT_EQ(backup.sidecar.installed_apps, core::demo_installed_apps());
  const auto created = base::parse_utc(backup.sidecar.created_at);
  ASSERT_TRUE(created.has_value());
  // The start of the UTC day, whichever second of it the run began in.
  EXPECT_GE(*created, std::chrono::floor<std::chrono::days>(before));
  EXPECT_LE(*created, std::chrono::floor<std::chrono::days>(after));

  const auto layout = core::parse_icon_state(backup.property_list);
  ASSERT_THAT(layout, HasValue());
  // The store keeps whole seconds of dates, as the phone does; the layout is
  // the sample's.
  const core::Layout sample = *core::demo_sample_layout();
  EXPECT_EQ(ids(layout->dock), ids(sample.dock));
  ASSERT_EQ(layout->pages.size(), sample.pages.size());
  for (std::size_t i = 0; i < sample.pages.size(); ++i) EXPECT_EQ(ids(layout->pages[i]), ids(sample.pages[i]));
  // One fingerprint must match both the sample in memory and the layout read back from the store,
  // so dates cut to whole seconds may not change it.
  EXPECT_EQ(backup.sidecar.fingerprint, core::layout_fingerprint(sample));
  EXPECT_EQ(backup.sidecar.fingerprint, core::layout_fingerprint(*layout));

  const std::filesystem::path folder = (*setup)->folder->path();
  setup.reset();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(OpenDemo, WithoutBackupsStoresNothingButStillGivesThePhone) {
  test_support::TempFolder parent;
  const TemporaryFolderSetting setting(parent.path());
  auto setup = core::open_demo(core::DemoScenario::normal, core::DemoBackups::none);
  ASSERT_TRUE(setup.has_value());
  EXPECT_FALSE(core::lock_fake_state(*setup->phone)->locked);
  EXPECT_TRUE(std::filesystem::is_empty(setup->folder->path()));
  // A folder that holds nothing must load as an empty list, not as an error.
  const auto backups = core::load_backups(setup->folder->path(), core::demo_device().udid);
  ASSERT_THAT(backups, HasValue());
  EXPECT_TRUE(backups->empty());
}

}  // namespace
