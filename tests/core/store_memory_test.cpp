/*
 * Checks how a phone's widgets, web clips and web apps are gathered from a layout into a
 * remembered record, stored as JSON and read back, also with damaged files, failing file steps and
 * several writers at once. Small builders make the layouts; most tests pass one to an update in a
 * fresh temporary folder and compare the returned memory, its note and the file's text. A fault
 * hook makes a chosen store step fail while it lives, so it is installed only after the set-up
 * that needs that step. In the lock tests a helper process's printed lines tell the test when the
 * lock is held or a writer is ready.
 */
#include "core/device_memory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <thread>

#include "base/json_write.h"
#include "core/model.h"
#include "core/store_internal.h"
#include "tests/core/store_helper_process.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_folder.h"

namespace {

using core::store_internal::ScopedFaultHook;
using core::store_internal::StoreStep;
using test_support::FailsWith;
using test_support::HasValue;
using test_support::read_file;
using test_support::TempFolder;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Doubles as the name of the phone's folder, so the file under test is devices/u/memory.json.
constexpr const char* udid = "u";

plist::Value dict(std::initializer_list<plist::Dictionary::Entry> entries) {
  return plist::Value(plist::Dictionary(entries));
}

// Without an address the webClipURL member is left out altogether, not set to null; the tests
// expect such a clip to be remembered with no address.
core::Item web_clip(std::string id, std::string name, std::optional<std::string> url = std::nullopt) {
  plist::Dictionary raw{{"displayName", plist::Value(std::move(name))}};
  if (url) raw.set("webClipURL", plist::Value(*url));
  return {core::ItemKind::web_clip, std::move(id), plist::Value(std::move(raw)), {}, {}};
}

// Without an element id the member is missing from the raw dictionary, which is the case where the
// widget should add nothing to the memory.
core::Item widget(std::string id, std::optional<std::string> element) {
  plist::Dictionary raw{{"gridSize", plist::Value("small")}};
  if (element) raw.set("userSelectedElementIdentifier", plist::Value(*element));
  return {core::ItemKind::widget, std::move(id), plist::Value(std::move(raw)), {}, {}};
}

// The bundle identifier is Safari's own and the web app's id stands only in displayIdentifier.
// That is what sets it apart from the items made by app(), which are expected to leave the memory
// as it was.
core::Item safari_web_app(std::string id, std::string name) {
  return {core::ItemKind::app, id,
          dict({{"bundleIdentifier", plist::Value("com.apple.mobilesafari")},
                {"displayIdentifier", plist::Value(id)},
                {"displayName", plist::Value(std::move(name))}}),
          {}, {}};
}

core::Item app(std::string id) {
  return {core::ItemKind::app, id, dict({{"bundleIdentifier", plist::Value(id)}}), {}, {}};
}

core::Item folder(std::string id, std::vector<core::Item> contents) {
  return {core::ItemKind::folder, std::move(id), dict({{"displayName", plist::Value("Work")}}), {}, {contents}};
}

// Always makes exactly one page, even from an empty list: layout_of({}) is a layout with one empty
// page and an empty dock.
core::Layout layout_of(std::vector<core::Item> page, std::vector<core::Item> dock = {}) {
  core::Layout layout;
  layout.dock = std::move(dock);
  layout.pages.push_back(std::move(page));
  return layout;
}

fs::path memory_path(const TempFolder& data) { return data / "devices" / udid / "memory.json"; }

// Makes the phone's folder first, because the tests call this before any update has had a chance
// to create it, and an ofstream does not create folders.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Fails any attempt to write memory.json, to show that an update wrote nothing.
ScopedFaultHook refuse_writes() {
  // Failing the creation of the temporary file stops a write at its start. The caller must keep
  // the returned hook in a named variable, since an unnamed one would be gone before the update
  // ran.
  return ScopedFaultHook([](StoreStep step, const fs::path&) -> std::optional<std::error_code> {
    if (step == StoreStep::create_temporary) return std::make_error_code(std::errc::read_only_file_system);
    return std::nullopt;
  });
}

// Pins the exact text of the file: the order of the three members, empty maps written as {},
// two-space indents and no newline at the end.
TEST(DeviceMemory, FirstReadWritesTheFile) {
  TempFolder data;
  auto update = core::update_device_memory(data.path(), udid,
                                           layout_of({web_clip("clip:news", "News", "https://news.example/")}));
  ASSERT_THAT(update, HasValue());
  EXPECT_EQ(update->note, std::nullopt);
  EXPECT_EQ(read_file(memory_path(data)),
            "{\n"
            "  \"widget_element_ids\": {},\n"
            "  \"web_clips\": {\n"
            "    \"clip:news\": {\n"
            "      \"name\": \"News\",\n"
            "      \"url\": \"https://news.example/\"\n"
            "    }\n"
            "  },\n"
            "  \"web_apps\": {}\n"
            "}");
  // The mask keeps only the permission bits, without the file type; 0600 lets the owner alone read
  // and write.
  struct stat st{};
  ASSERT_EQ(::stat(memory_path(data).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(fs::exists(data / "devices" / udid / "memory.lock"));
}

// The second update runs while every new temporary file is refused, so its success shows that it
// did not try to write. Comparing the text alone would miss a rewrite with the same content.
TEST(DeviceMemory, SameLayoutAgainWritesNothing) {
  TempFolder data;
  const auto layout = layout_of({web_clip("clip:news", "News", "https://news.example/"), widget("widget:w", "E1")});
  ASSERT_THAT(core::update_device_memory(data.path(), udid, layout), HasValue());
  const std::string before = read_file(memory_path(data));
  auto hook = refuse_writes();
  EXPECT_THAT(core::update_device_memory(data.path(), udid, layout), HasValue());
  EXPECT_EQ(read_file(memory_path(data)), before);
}

// The memory only gathers: the second layout no longer has clip:b, yet its entry must stay, while
// clip:a takes the new name.
TEST(DeviceMemory, RenamesUpdateAndDeletedItemsStay) {
  TempFolder data;
  ASSERT_THAT(core::update_device_memory(data.path(), udid,
                                         layout_of({web_clip("clip:a", "A", "https://a/"), web_clip("clip:b", "B")})),
              HasValue());
  auto update = core::update_device_memory(data.path(), udid, layout_of({web_clip("clip:a", "Renamed", "https://a/")}));
  ASSERT_THAT(update, HasValue());
  const std::map<std::string, core::RememberedWebClip> expected = {
      {"clip:a", {"Renamed", "https://a/"}},
      {"clip:b", {"B", std::nullopt}},
  };
  EXPECT_EQ(update->memory.web_clips, expected);
  auto stored = core::read_device_memory(memory_path(data));
  ASSERT_THAT(stored, HasValue());
  // A file that reads as no memory becomes an empty one here, so the comparison fails with a
  // message instead of reaching into an empty optional.
  EXPECT_EQ(stored->value_or(core::DeviceMemory{}).web_clips, expected);
  // A clip without an address is stored without the url member, rather than with a null.
  EXPECT_THAT(read_file(memory_path(data)), HasSubstr("\"clip:b\": {\n      \"name\": \"B\"\n    }"));
}

// Each layout is merged into a copy of the same starting memory. The returned flag must say
// whether an entry really changed: element id E1 replaced by E2 gives true, while a widget without
// an element id gives false and leaves the memory equal to the start. An address missing from a
// newer clip clears the remembered one.
TEST(DeviceMemory, WhatALayoutAdds) {
  const core::DeviceMemory known = {
      .widget_element_ids = {{"widget:w", "E1"}},
      .web_clips = {{"clip:a", {"A", "https://a/"}}},
      .web_apps = {{"com.apple.webapp.paper", {"Paper", std::nullopt}}},
  };
  const struct {
    const char* name;
    core::Layout layout;
    bool changed;
    core::DeviceMemory after;
  } cases[] = {
      {"the same entries", layout_of({widget("widget:w", "E1"), web_clip("clip:a", "A", "https://a/"),
                                      safari_web_app("com.apple.webapp.paper", "Paper")}),
       false, known},
      {"widget without an element id", layout_of({widget("widget:x", std::nullopt)}), false, known},
      {"plain apps and folders", layout_of({app("com.apple.Maps"), folder("folder:Work", {app("com.example.a")})}),
       false, known},
      {"a new element id", layout_of({widget("widget:w", "E2")}), true,
       {{{"widget:w", "E2"}}, known.web_clips, known.web_apps}},
      {"a clip loses its address", layout_of({web_clip("clip:a", "A")}), true,
       {known.widget_element_ids, {{"clip:a", {"A", std::nullopt}}}, known.web_apps}},
      {"a clip inside a folder, in the dock",
       layout_of({}, {folder("folder:Work", {web_clip("clip:f", "F", "https://f/")})}), true,
       {known.widget_element_ids, {{"clip:a", {"A", "https://a/"}}, {"clip:f", {"F", "https://f/"}}}, known.web_apps}},
      {"a new Safari web app keeps no address", layout_of({safari_web_app("com.apple.webapp.x", "X")}), true,
       {known.widget_element_ids, known.web_clips,
        {{"com.apple.webapp.paper", {"Paper", std::nullopt}}, {"com.apple.webapp.x", {"X", std::nullopt}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::DeviceMemory memory = known;
    EXPECT_EQ(core::remember_from_layout(memory, c.layout), c.changed);
    EXPECT_EQ(memory, c.after);
  }
}

// The ids go in as b, é, B, a and must come out by byte value: B is 66, a is 97, b is 98, and é
// begins with 0xC3, which is 195. A sort by language rules would mix the cases and fail here.
TEST(DeviceMemory, IdsAreInByteOrder) {
  core::DeviceMemory memory;
  for (const char* id : {"b", "\xC3\xA9", "B", "a"}) memory.widget_element_ids[id] = "e";
  EXPECT_EQ(base::compact_json(core::to_json(memory)),
            "{\"widget_element_ids\":{\"B\":\"e\",\"a\":\"e\",\"b\":\"e\",\"\xC3\xA9\":\"e\"},"
            "\"web_clips\":{},\"web_apps\":{}}");
}

// Missing, null and unknown members are accepted; a wrong type or a repeated member is refused
// with its position. Columns count from 1 and point at the last character of the offending part:
// in {"widget_element_ids":{"w":5}} the 5 is character 28, and for the repeated web_apps column 25
// is the closing quote of the second name.
TEST(DeviceMemory, ReadingTheFile) {
  const struct {
    const char* name;
    std::string text;
    std::string error;  // empty when the file reads
  } cases[] = {
      {"only web clips", R"({"web_clips":{"c":{"name":"N"}}})", ""},
      {"unknown members", R"({"web_apps":{"x":{"url":null,"icon":"y"}},"later":[1]})", ""},
      {"clip members null", R"({"web_clips":{"c":{"name":null,"url":null}}})", ""},
      {"empty object", "{}", ""},
      {"member twice", R"({"web_apps":{},"web_apps":{}})", "duplicate field `web_apps` at line 1 column 25"},
      {"map of the wrong type", R"({"web_clips":[]})", "invalid type: sequence, expected a map at line 1 column 15"},
      {"element id not text", R"({"widget_element_ids":{"w":5}})",
       "invalid type: integer `5`, expected a string at line 1 column 28"},
      {"clip name not text", R"({"web_clips":{"c":{"name":true}}})",
       "invalid type: boolean `true`, expected a string at line 1 column 30"},
      {"not an object", "[]", "invalid type: sequence, expected struct DeviceMemory at line 1 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder data;
    write_text(memory_path(data), c.text);
    auto r = core::read_device_memory(memory_path(data));
    if (c.error.empty()) {
      ASSERT_THAT(r, HasValue());
      // Even {} counts as a stored memory, unlike a missing file, which reads as nullopt.
      EXPECT_TRUE(r->has_value());
    } else {
      EXPECT_THAT(r, FailsWith(memory_path(data).string() + ": " + c.error));
    }
  }
}

// A missing file is a success holding nullopt and not an error, so a first update can tell it from
// a file that failed to read.
TEST(DeviceMemory, NoFileIsNoMemory) {
  TempFolder data;
  EXPECT_THAT(core::read_device_memory(data / "memory.json"), HasValue(::testing::Eq(std::nullopt)));
}

// The text is cut off in the middle of an object, so it cannot be parsed. The update must still
// succeed, move the old bytes to a new name, say so in its note and write a memory holding only
// what the layout gives.
TEST(DeviceMemory, DamagedFileIsKeptAsideAndTheMemoryStartsAgain) {
  TempFolder data;
  write_text(memory_path(data), "{\"web_clips\": ");
  auto update = core::update_device_memory(data.path(), udid, layout_of({web_clip("clip:a", "A")}));
  ASSERT_THAT(update, HasValue());
  ASSERT_TRUE(update->note.has_value());
  EXPECT_THAT(*update->note, HasSubstr("could not be read"));
  EXPECT_THAT(*update->note, HasSubstr("memory-damaged-"));
  EXPECT_EQ(update->memory.web_clips.size(), 1u);

  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(memory_path(data).parent_path()))
    if (e.path().filename().string().starts_with("memory-damaged-")) kept.push_back(e.path());
  // Exactly one kept copy, with the old bytes unchanged; the note must give that copy's name so
  // that a user can find it.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0]), "{\"web_clips\": ");
  EXPECT_THAT(*update->note, HasSubstr(kept[0].filename().string()));
  auto stored = core::read_device_memory(memory_path(data));
  ASSERT_THAT(stored, HasValue());
  EXPECT_EQ(stored->value_or(core::DeviceMemory{}), update->memory);
}

// Setting the damaged file aside goes through the link step, which fails here. The update still
// answers from the layout, but it must not write over memory.json, as that is the only copy of the
// old bytes.
TEST(DeviceMemory, DamagedFileThatCannotBeMovedIsLeftAlone) {
  TempFolder data;
  write_text(memory_path(data), "not json");
  ScopedFaultHook hook([](StoreStep step, const fs::path&) -> std::optional<std::error_code> {
    if (step == StoreStep::link) return std::make_error_code(std::errc::permission_denied);
    return std::nullopt;
  });
  auto update = core::update_device_memory(data.path(), udid, layout_of({web_clip("clip:a", "A")}));
  ASSERT_THAT(update, HasValue());
  ASSERT_TRUE(update->note.has_value());
  EXPECT_THAT(*update->note, HasSubstr("Permission denied"));
  EXPECT_EQ(update->memory.web_clips.size(), 1u);
  EXPECT_EQ(read_file(memory_path(data)), "not json");
}

// A failed read says nothing about the content, which is good here. So the update reports the
// error and does not start again with an empty memory, as it does for damaged text.
TEST(DeviceMemory, UnreadableFileStopsTheUpdate) {
  TempFolder data;
  write_text(memory_path(data), "{}");
  ScopedFaultHook hook([](StoreStep step, const fs::path&) -> std::optional<std::error_code> {
    if (step == StoreStep::read) return std::make_error_code(std::errc::io_error);
    return std::nullopt;
  });
  EXPECT_THAT(core::update_device_memory(data.path(), udid, layout_of({})),
              FailsWith(memory_path(data).string() + ": Input/output error"));
}

// The helper prints "locked" only once it holds memory.lock, so reading that line first makes sure
// that the attempts below meet a held lock.
TEST(DeviceMemoryLock, HeldElsewhereTheUpdateWaitsOnlyAsLongAsAllowed) {
  TempFolder data;
  core_test::HelperProcess holder({"memory-lock", data.path().string(), udid});
  ASSERT_EQ(holder.read_line(), std::optional<std::string>("locked"));
  const auto layout = layout_of({web_clip("clip:a", "A")});

  // Two ways to be told that the lock is taken: the trying form succeeds with nullopt, while the
  // waiting form with no time allowed returns an error.
  auto tried = core::try_update_device_memory(data.path(), udid, layout);
  ASSERT_THAT(tried, HasValue());
  EXPECT_EQ(*tried, std::nullopt);
  EXPECT_THAT(core::update_device_memory(data.path(), udid, layout, std::chrono::milliseconds(0)),
              FailsWith("another Plinkora process is updating its memory of this device"));
  EXPECT_FALSE(fs::exists(memory_path(data)));

  // A patient update goes through once the holder lets go.
  std::optional<core::StoreResult<core::MemoryUpdate>> waited;
  // It makes no difference whether the thread reaches the lock before or after the holder lets go.
  // Its result is read only after join, so the two threads never touch it at the same time.
  std::thread waiter([&] { waited = core::update_device_memory(data.path(), udid, layout, std::chrono::minutes(1)); });
  holder.close_input();
  EXPECT_EQ(holder.wait(), 0);
  waiter.join();
  ASSERT_TRUE(waited.has_value());
  EXPECT_THAT(*waited, HasValue());
  EXPECT_TRUE(fs::exists(memory_path(data)));
}

// Each helper reports "ready" before any gets "go", so process start-up does not spread the
// updates out in time. An update that read the file before another one's write and wrote after it
// would lose that entry.
TEST(DeviceMemoryLock, ConcurrentUpdatesFromProcessesLoseNothing) {
  TempFolder data;
  constexpr int writers = 4;
  std::vector<std::unique_ptr<core_test::HelperProcess>> helpers;
  for (int i = 0; i < writers; ++i) {
    helpers.push_back(std::make_unique<core_test::HelperProcess>(
        std::vector<std::string>{"remember", data.path().string(), udid, "clip:" + std::to_string(i)}));
    ASSERT_EQ(helpers.back()->read_line(), std::optional<std::string>("ready"));
  }
  for (auto& h : helpers) h->write_line("go");
  // This process joins in as a fifth writer, with a widget where the helpers add clips, so both
  // maps are at stake.
  auto mine = core::update_device_memory(data.path(), udid, layout_of({widget("widget:w", "E1")}),
                                         std::chrono::minutes(1));
  ASSERT_THAT(mine, HasValue());
  // Waiting for each "remembered" makes sure that all the updates have finished before the file is
  // read.
  for (auto& h : helpers) EXPECT_EQ(h->read_line(), std::optional<std::string>("remembered"));

  auto stored = core::read_device_memory(memory_path(data));
  ASSERT_THAT(stored, HasValue());
  ASSERT_TRUE(stored->has_value());
  // The four helpers used different ids, clip:0 to clip:3, so a lost update shows as a smaller
  // count.
  EXPECT_EQ((*stored)->web_clips.size(), static_cast<std::size_t>(writers));
  EXPECT_EQ((*stored)->widget_element_ids.size(), 1u);
}

}  // namespace
