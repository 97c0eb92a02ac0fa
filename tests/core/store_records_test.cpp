/*
 * Checks how device and app records are turned into JSON and back, and what the readers say about
 * input they refuse. Two template helpers parse a text and pass the root node to a typed reader:
 * one returns the outcome as a string for comparing errors, the other returns the record itself.
 * The tests share no state and touch no disk beyond reading one fixture. Most of the cases are
 * table rows, so a new rule usually means a new row.
 */
#include "core/device_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_write.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::HasValue;

// Folds three outcomes into one string: a text that does not parse gives "syntax: " and the
// parser's message, an accepted record gives "ok", and a refused one gives the formatted error. T
// is deduced from the reader passed in.
template <class T>
std::string read_error(std::string_view text, base::JsonResult<T> (*reader)(const base::JsonNode&)) {
  auto doc = base::parse_json_document(text);
  if (!doc) return "syntax: " + doc.error().message;
  auto r = reader(*doc);
  if (r) return "ok";
  // The source text is passed along with the error, since the expected messages give a line and
  // column in it.
  return base::format_json_error(r.error(), text);
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A reader's failure is
// recorded and a default record returned, so T must be default constructible.
template <class T>
T read_ok(std::string_view text, base::JsonResult<T> (*reader)(const base::JsonNode&)) {
  auto doc = base::parse_json_document(text);
  EXPECT_THAT(doc, HasValue());
  auto r = reader(*doc);
  EXPECT_THAT(r, HasValue());
  return r ? *r : T{};
}

TEST(DeviceRecords, DeviceFixtureRoundTripsByteForByte) {
  const std::string text = test_support::read_file(test_support::fixture("core/store/device_info.json"));
  const auto info = read_ok(text, core::read_device_info);
  EXPECT_EQ(info.transport, core::Transport::usb);
  EXPECT_EQ(info.name, "Ada\u2019s iPhone");
  EXPECT_EQ(info.device_class, "iPhone");
  // Equality here covers whitespace, member order and the form of the curly apostrophe in the
  // name, not just the values.
  EXPECT_EQ(base::pretty_json(core::to_json(info)), text);
}

TEST(DeviceRecords, InstalledAppForms) {
  // Each row is used both ways: the record must write exactly this text, and the text must read
  // back as an equal record. User and system kinds are plain strings, while other kinds become an
  // object that carries the original word.
  const struct {
    const char* name;
    core::InstalledApp app;
    std::string compact;
  } cases[] = {
      {"user app with a name", {"com.example.notes", "Notes", core::AppKind::user(), false, false},
       R"({"bundle_id":"com.example.notes","name":"Notes","kind":"user","hidden":false,"placeholder":false})"},
      {"no name is null", {"com.apple.Maps", std::nullopt, core::AppKind::system(), true, true},
       R"({"bundle_id":"com.apple.Maps","name":null,"kind":"system","hidden":true,"placeholder":true})"},
      {"another type keeps the phone's word", {"com.example.vpn", "VPN", core::AppKind::other("VPNPlugin"), false, false},
       R"({"bundle_id":"com.example.vpn","name":"VPN","kind":{"other":"VPNPlugin"},"hidden":false,"placeholder":false})"},
      {"no type is an empty word", {"com.example.x", "X", core::AppKind::other(""), false, false},
       R"({"bundle_id":"com.example.x","name":"X","kind":{"other":""},"hidden":false,"placeholder":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::compact_json(core::to_json(c.app)), c.compact);
    EXPECT_EQ(read_ok(c.compact, core::read_installed_app), c.app);
  }
}

// The writer puts null for an absent name, but the reader also accepts a record without the
// member. Both forms give an empty optional.
TEST(DeviceRecords, LeftOutNameReadsAsAbsent) {
  const auto app = read_ok(R"({"bundle_id":"a","kind":"user","hidden":false,"placeholder":false})",
                           core::read_installed_app);
  EXPECT_EQ(app.name, std::nullopt);
}

TEST(DeviceRecords, KindFromThePhonesType) {
  EXPECT_EQ(core::app_kind_from_type("User"), core::AppKind::user());
  EXPECT_EQ(core::app_kind_from_type("System"), core::AppKind::system());
  // Matching is case-sensitive: lower-case "user" is not the user kind but an other kind that
  // keeps the word. A missing type becomes other with an empty word.
  EXPECT_EQ(core::app_kind_from_type("user"), core::AppKind::other("user"));
  EXPECT_EQ(core::app_kind_from_type(std::nullopt), core::AppKind::other(""));
}

TEST(DeviceRecords, ReadingRules) {
  // Holds the remaining device members without braces, so each row's own part must end in a comma
  // and the row must add the closing brace.
  const std::string device_tail = R"("name":"n","product_type":"p","product_version":"v","build_version":"b","device_class":"c")";
  // Positions point at the end of the offending token. In {"udid":"u","transport":"wifi" the value
  // fills columns 25 to 30, so the error says 30. A missing member is reported at the object's
  // closing brace, as in the 41-character row without product_type, and a value of the wrong
  // container type at its closing bracket or brace.
  const struct {
    const char* name;
    std::string text;
    bool device;  // else an installed app
    std::string result;
  } cases[] = {
      {"unknown member skipped", R"({"udid":"u","transport":"usb","later":[{"x":1}],)" + device_tail + "}", true, "ok"},
      {"transport wifi",
       R"({"udid":"u","transport":"wifi",)" + device_tail + "}", true,
       "unknown variant `wifi`, expected `usb` or `network` at line 1 column 30"},
      {"transport not a string", R"({"udid":"u","transport":1,)" + device_tail + "}", true,
       "invalid type: integer `1`, expected enum Transport at line 1 column 25"},
      {"missing member", R"({"udid":"u","transport":"usb","name":"n"})", true,
       "missing field `product_type` at line 1 column 41"},
      {"repeated member", R"({"udid":"u","udid":"v","transport":"usb",)" + device_tail + "}", true,
       "duplicate field `udid` at line 1 column 18"},
      {"device not an object", R"(["u"])", true, "invalid type: sequence, expected struct DeviceInfo at line 1 column 5"},
      {"hidden missing", R"({"bundle_id":"a","kind":"user","placeholder":false})", false,
       "missing field `hidden` at line 1 column 51"},
      {"hidden not a boolean", R"({"bundle_id":"a","kind":"user","hidden":0,"placeholder":false})", false,
       "invalid type: integer `0`, expected a boolean at line 1 column 41"},
      {"unknown kind", R"({"bundle_id":"a","kind":"beta","hidden":false,"placeholder":false})", false,
       "unknown variant `beta`, expected one of `user`, `system`, `other` at line 1 column 30"},
      {"unknown kind object", R"({"bundle_id":"a","kind":{"beta":"x"},"hidden":false,"placeholder":false})", false,
       "unknown variant `beta`, expected one of `user`, `system`, `other` at line 1 column 31"},
      {"other without its word", R"({"bundle_id":"a","kind":"other","hidden":false,"placeholder":false})", false,
       "invalid type: string \"other\", expected enum AppKind at line 1 column 31"},
      {"other word not text", R"({"bundle_id":"a","kind":{"other":3},"hidden":false,"placeholder":false})", false,
       "invalid type: integer `3`, expected a string at line 1 column 34"},
      {"kind object with two members",
       R"({"bundle_id":"a","kind":{"other":"x","user":"y"},"hidden":false,"placeholder":false})", false,
       "invalid type: map, expected enum AppKind at line 1 column 48"},
      {"name of the wrong type", R"({"bundle_id":"a","name":7,"kind":"user","hidden":false,"placeholder":false})", false,
       "invalid type: integer `7`, expected a string at line 1 column 25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The two readers return different types, so a flag picks the call; one function pointer
    // column could not hold both.
    if (c.device) {
      EXPECT_EQ(read_error(c.text, core::read_device_info), c.result);
    } else {
      EXPECT_EQ(read_error(c.text, core::read_installed_app), c.result);
    }
  }
}

}  // namespace
