#include "core/demo.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>

#include "base/json_read.h"
#include "base/platform.h"
#include "base/result.h"
#include "base/time.h"
#include "core/backups.h"
#include "core/demo_data.h"
#include "core/fingerprint.h"
#include "core/ops.h"
#include "core/payload.h"
#include "plist/codec.h"

namespace core {
namespace {

// Tries of every demo run of the process share one count, so two runs at
// once never try the same name.
std::atomic<std::uint64_t> folder_tries{0};

// A free name is found at once unless the folder is crowded with leftovers
// or under attack; past this many taken names the call gives up.
constexpr int max_folder_tries = 64;

[[noreturn]] void broken_build(std::string_view what, std::string_view why) {
  throw std::logic_error(fmt::format("the built-in demo {} cannot be read: {}", what, why));
}

plist::Value built_in_plist(std::string_view what, std::string_view xml) {
  auto value = plist::parse_xml(xml);
  if (!value) broken_build(what, value.error().message);
  return std::move(*value);
}

template <class T>
T built_in_json(std::string_view what, std::string_view text, base::JsonResult<T> (*reader)(const base::JsonNode&)) {
  auto document = base::parse_json_document(text);
  if (!document) broken_build(what, base::format_json_error(document.error(), text));
  auto value = reader(*document);
  if (!value) broken_build(what, base::format_json_error(value.error(), text));
  return std::move(*value);
}

}  // namespace

std::expected<std::unique_ptr<DemoFolder>, std::string> DemoFolder::make() {
  const std::filesystem::path parent = base::temporary_folder();
  for (int attempt = 0; attempt < max_folder_tries; ++attempt) {
    std::array<std::uint8_t, 8> random{};
    if (auto filled = base::random_bytes(random); !filled) return std::unexpected(filled.error().message());
    std::uint64_t number = 0;
    for (std::uint8_t byte : random) number = number << 8 | byte;
    const std::filesystem::path path =
        parent / fmt::format("plinkora-demo-{}-{}-{:016x}", ::getpid(), folder_tries.fetch_add(1), number);
    // Made without parents, so a name that exists (a folder, a file, or a
    // link someone planted) is never taken over.
    if (::mkdir(path.c_str(), 0700) == 0) return std::unique_ptr<DemoFolder>(new DemoFolder(path));
    if (errno != EEXIST) return std::unexpected(std::system_category().message(errno));
  }
  return std::unexpected(std::system_category().message(EEXIST));
}

DemoFolder::~DemoFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

DeviceInfo demo_device() { return built_in_json("device", demo_device_json(), read_device_info); }

std::vector<InstalledApp> demo_installed_apps() {
  return built_in_json("installed apps", demo_installed_apps_json(), read_installed_apps);
}

plist::Value demo_icon_state() { return built_in_plist("icon state", demo_icon_state_xml()); }

plist::Value demo_metrics() { return built_in_plist("metrics", demo_metrics_xml()); }

FakePhoneState demo_phone_state(DemoScenario scenario) {
  FakePhoneState state;
  state.device = demo_device();
  state.icon_state = demo_icon_state();
  state.metrics = demo_metrics();
  state.installed_apps = demo_installed_apps();
  state.ignore_fractional_dates = true;
  state.locked = scenario == DemoScenario::locked;
  return state;
}

std::optional<Layout> demo_sample_layout() { return demo_sample_layout(demo_icon_state()); }

std::optional<Layout> demo_sample_layout(const plist::Value& icon_state) {
  auto layout = parse_icon_state(icon_state);
  if (!layout) broken_build("icon state", layout.error().message());
  std::vector<Op> ops;
  if (!layout->dock.empty())
    ops.push_back(Op{Op::Move{.item = layout->dock.front().id, .to = Location{Location::Dock{}}}});
  if (layout->pages.size() >= 3) ops.push_back(Op{Op::MovePage{.from = 1, .to = 2}});
  auto sample = apply_ops(*layout, ops);
  if (!sample) return std::nullopt;
  return std::move(*sample);
}

StoreResult<std::optional<std::filesystem::path>> store_demo_sample(const std::filesystem::path& data_folder,
                                                                    std::string created_at) {
  return store_demo_sample(data_folder, std::move(created_at), demo_phone_state(DemoScenario::normal));
}

StoreResult<std::optional<std::filesystem::path>> store_demo_sample(const std::filesystem::path& data_folder,
                                                                    std::string created_at,
                                                                    const FakePhoneState& built_in) {
  const std::optional<Layout> layout = demo_sample_layout(built_in.icon_state);
  if (!layout) return std::optional<std::filesystem::path>();
  const BackupFacts facts{
      .device = built_in.device,
      .installed_apps = built_in.installed_apps,
      .created_at = std::move(created_at),
      .reason = "demo-sample",
      .fingerprint = layout_fingerprint(*layout),
  };
  return std::optional<std::filesystem::path>(TRY(save_backup(data_folder, encode_icon_state(*layout), facts)));
}

std::expected<DemoSetup, DemoError> open_demo(DemoScenario scenario, DemoBackups backups) {
  auto made = DemoFolder::make();
  if (!made) return std::unexpected(DemoError::folder_failed(std::move(made.error())));
  // Owned from here on: an early return below removes the folder.
  std::shared_ptr<DemoFolder> folder = std::move(*made);

  // The built-in data is read once: the phone and the seeded backup share it.
  FakePhoneState state = demo_phone_state(scenario);

  // The start of the UTC day, not a time counted back from now: the backup's
  // id carries its time, and an id copied from one run's listing must name
  // the seeded backup in every later run of the same day.
  const base::UnixSeconds day_start = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  if (backups == DemoBackups::sample) {
    if (auto stored = store_demo_sample(folder->path(), base::format_utc(day_start), state); !stored)
      return std::unexpected(DemoError::store_failed(std::move(stored.error())));
  }
  auto phone = make_fake_phone(std::move(state));

  return DemoSetup{
      .phone = std::move(phone),
      .scenario = scenario,
      .folder = std::move(folder),
  };
}

}  // namespace core
