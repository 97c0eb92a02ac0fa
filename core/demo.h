#pragma once
// What a demo run needs besides the application context: a fresh private
// data folder of its own, the demo phone filled with the built-in data
// (core/demo_data.h), one backup already stored so that backups and restore
// can be tried at once. Nothing of the demo touches the person's real data
// folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/demo_scenario.h"
#include "core/device_records.h"
#include "core/fake.h"
#include "core/model.h"
#include "core/store.h"
#include "plist/value.h"

namespace core {

// A data folder that belongs to one demo run: removed with everything in it
// when the owner is destroyed.
class DemoFolder {
public:
  // Makes "plinkora-demo-{pid}-{n}-{16 hex digits}" in
  // base::temporary_folder() (never created here), with n a process-wide
  // count of tries and the digits 8 random bytes. The folder is private
  // (0700): it holds the person's layouts. Store writes inside it are not
  // flushed to disk. A name that exists already is passed over for the
  // next. Fails with the system's error text.
  static std::expected<std::unique_ptr<DemoFolder>, std::string> make();

  DemoFolder(const DemoFolder&) = delete;
  DemoFolder& operator=(const DemoFolder&) = delete;
  ~DemoFolder();

  const std::filesystem::path& path() const { return path_; }

private:
  explicit DemoFolder(std::filesystem::path path) : path_(std::move(path)), unflushed_(path_) {}

  std::filesystem::path path_;
  // Removed when the run ends, so nothing in it needs to reach the disk.
  UnflushedDataFolder unflushed_;
};

// The built-in data, read with the real readers. It is compiled in and
// always valid: a failure to read it is a broken build and throws
// std::logic_error.
DeviceInfo demo_device();
std::vector<InstalledApp> demo_installed_apps();
plist::Value demo_icon_state();
plist::Value demo_metrics();

// The demo phone as it starts: the built-in device, icon state, metrics and
// installed apps, no wallpaper picture, dates with fractions of a second
// ignored (as a phone does), `locked` for the locked scenario, every other
// script empty or off.
FakePhoneState demo_phone_state(DemoScenario scenario);

// The seeded backup's layout: the built-in Home Screen with the Dock's first
// item moved to the end of the Dock (when the Dock is not empty) and page 1
// moved to position 2 (when there are at least three pages). None when the
// ops do not apply.
std::optional<Layout> demo_sample_layout();
// The same from an icon state already read from the built-in data.
std::optional<Layout> demo_sample_layout(const plist::Value& icon_state);

// Stores the seeded backup (reason "demo-sample", made at `created_at`, the
// built-in device and installed apps) in the data folder; none when there is
// no sample layout. Gives the backup's property-list file.
StoreResult<std::optional<std::filesystem::path>> store_demo_sample(const std::filesystem::path& data_folder,
                                                                    std::string created_at);
// The same with the built-in data already read (demo_phone_state): its
// icon state, device and installed apps.
StoreResult<std::optional<std::filesystem::path>> store_demo_sample(const std::filesystem::path& data_folder,
                                                                    std::string created_at,
                                                                    const FakePhoneState& built_in);

// Everything a demo run is built from. The folder is shared so that the
// context and every running write can keep it alive.
struct DemoSetup {
  std::shared_ptr<FakePhone> phone;
  DemoScenario scenario = DemoScenario::normal;
  std::shared_ptr<DemoFolder> folder;
};

struct DemoError {
  enum class Kind { folder, store };
  Kind kind = Kind::folder;
  std::string folder_text;  // folder: the system's error text
  StoreError store;         // store: storing the seeded backup failed

  static DemoError folder_failed(std::string text) { return {Kind::folder, std::move(text), {}}; }
  static DemoError store_failed(StoreError error) { return {Kind::store, {}, std::move(error)}; }
};

// Whether a demo run seeds its sample backup. A command that never looks at
// backups (a read) leaves it out: storing it is most of a demo read's file
// work, all of it removed again when the run ends.
enum class DemoBackups { sample, none };

// Makes the data folder, the demo phone and, unless told otherwise, the
// seeded backup (made at the start of the current UTC day, so its id stays
// the same all day). When storing the backup fails the folder is removed at
// once.
std::expected<DemoSetup, DemoError> open_demo(DemoScenario scenario, DemoBackups backups = DemoBackups::sample);

}  // namespace core
