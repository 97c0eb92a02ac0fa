/*
 * Pins the JSON text that views, reports and stream lines are written as, down to the order of
 * members, and the request bodies that are accepted. Small builders make a device, a layout and a
 * report that several tests share, and expect_forms compares the compact form exactly and the
 * pretty form by parsing it back. The expected strings carry the rule for absent values: an unset
 * optional is left out, while some lists are written even when empty, which differs from view to
 * view. The body tests go the other way, from text to a struct or a bad_request error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/views.h"
#include "base/json_write.h"
#include "tests/support/matchers.h"

namespace {

using base::JsonStyle;
using test_support::HasValue;

core::DeviceInfo phone_info() {
  // Filled by position, so the strings must follow the order of the fields. The compiler would
  // accept two of them swapped; only the expected JSON would show it.
  return core::DeviceInfo{"U-1", core::Transport::usb, "Ann's iPhone", "iPhone16,1", "18.1", "22B83", "iPhone"};
}

core::ItemView view_item(std::string id, core::ItemKind kind, core::Place place) {
  core::ItemView item;
  item.id = id;
  item.kind = kind;
  // The id doubles as the name, which is why the expected JSON shows names like folder:Work. A
  // caller that wants another name sets it afterwards.
  item.name = id;
  item.place = std::move(place);
  return item;
}

// Between them these items cover the three kinds of place (Dock, page and folder) and four kinds
// of item (app, folder, widget and stack).
core::LayoutView small_layout() {
  core::LayoutView layout;
  core::ItemView mail = view_item("com.apple.mobilemail", core::ItemKind::app, core::DockPlace{0});
  mail.name = "Mail";
  mail.bundle_id = "com.apple.mobilemail";
  layout.dock.push_back(mail);
  core::ItemView folder = view_item("folder:Work", core::ItemKind::folder, core::PagePlace{0, 0});
  // The folder has one page with one app, yet the place says page 1, index 2. The output shows
  // these numbers as given, so the writer copies the place and does not work it out from the
  // position.
  folder.pages.push_back({view_item("com.a", core::ItemKind::app, core::FolderPlace{"folder:Work", 1, 2})});
  core::ItemView widget = view_item("widget:w", core::ItemKind::widget, core::PagePlace{0, 1});
  // A host without a name is written with its bundle id alone.
  widget.host = core::HostApp{"com.apple.weather", std::nullopt};
  widget.widget_kind = "forecast";
  widget.widget_size = core::WidgetSize("small");
  // Set only here. The other items keep the default and their JSON has no slots member.
  widget.slots = 4;
  core::ItemView stack = view_item("stack:s", core::ItemKind::stack, core::PagePlace{0, 2});
  // One element has a host and no widget kind, the next a kind and no host, so each is seen with
  // its other half left out.
  stack.elements.push_back(core::StackElementView{core::HostApp{"com.b", "B"}, std::nullopt});
  stack.elements.push_back(core::StackElementView{std::nullopt, "clock"});
  layout.pages.push_back({folder, widget, stack});
  return layout;
}

// Both forms hold the same members in the same order.
template <class View>
void expect_forms(const View& view, const std::string& compact) {
  EXPECT_EQ(app::write_view(view, JsonStyle::compact), compact);
  const std::string pretty = app::write_view(view, JsonStyle::pretty);
  // ordered_json keeps the members in the order of the text. The plain json type sorts them by
  // key, and a wrong order in the pretty form would go unnoticed.
  EXPECT_EQ(base::compact_json(nlohmann::ordered_json::parse(pretty)), compact);
  // Proves that the text really is indented; a writer that ignored the style would pass the
  // comparison above.
  EXPECT_NE(pretty.find("\n  "), std::string::npos);
}

TEST(AppViews, StateViewLeavesOutWhatIsAbsent) {
  app::StateView view{"1.0.0-rc.1", true, {}, {}};
  // Everything not named keeps its default. The status is written even so, as ready, while
  // writing, info, error and changes_need_cable are left out. The second device sets all of these
  // but info.
  view.devices.push_back(app::DeviceEntry{.udid = "U-1", .transport = core::Transport::usb});
  view.devices.push_back(app::DeviceEntry{.udid = "U-2",
                                          .transport = core::Transport::network,
                                          .status = app::DeviceStatus::error,
                                          .writing = true,
                                          .info = std::nullopt,
                                          .error = device::DeviceError::timeout("asking"),
                                          .changes_need_cable = true});
  expect_forms(view,
               R"({"version":"1.0.0-rc.1","demo":true,"devices":[{"udid":"U-1","transport":"usb","status":"ready"},)"
               R"({"udid":"U-2","transport":"network","status":"error","writing":true,)"
               R"("error":{"kind":"timeout","detail":"asking"},"changes_need_cable":true}]})");
  view.devices.resize(1);
  view.devices[0].info = phone_info();
  // The warnings member appears only now: the expected text above has none while the list is
  // empty.
  view.warnings.push_back("Wi-Fi devices could not be looked for: x");
  EXPECT_EQ(app::write_view(view, JsonStyle::pretty), R"({
  "version": "1.0.0-rc.1",
  "demo": true,
  "devices": [
    {
      "udid": "U-1",
      "transport": "usb",
      "status": "ready",
      "info": {
        "udid": "U-1",
        "transport": "usb",
        "name": "Ann's iPhone",
        "product_type": "iPhone16,1",
        "product_version": "18.1",
        "build_version": "22B83",
        "device_class": "iPhone"
      }
    }
  ],
  "warnings": [
    "Wi-Fi devices could not be looked for: x"
  ]
})");
}

TEST(AppViews, ReadView) {
  app::ReadView view;
  view.device = phone_info();
  view.lock_state = device::LockState::unlocked;
  // The first field is the fallback. It is empty here, so the grid is written with its five
  // numbers only.
  view.grid = core::Grid{std::nullopt, 4, 6, 4, 3, 3};
  view.layout = small_layout();
  view.fingerprint = std::string(64, 'a');
  // A kind made with other() is written as an object, {"other":"Plugin"}, so that its text is
  // kept.
  view.library.push_back(app::LibraryApp{"com.x", "X", core::AppKind::other("Plugin"), true});
  view.read_at = "2026-03-01T09:30:00Z";
  view.demo = false;
  // Unlike the state view, a read view writes its warnings when there are none, and demo when it
  // is false.
  expect_forms(
      view,
      R"({"device":{"udid":"U-1","transport":"usb","name":"Ann's iPhone","product_type":"iPhone16,1",)"
      R"("product_version":"18.1","build_version":"22B83","device_class":"iPhone"},"lock_state":"unlocked",)"
      R"("grid":{"columns":4,"rows":6,"dock_max":4,"folder_columns":3,"folder_rows":3},)"
      R"("layout":{"dock":[{"id":"com.apple.mobilemail","kind":"app","name":"Mail",)"
      R"("bundle_id":"com.apple.mobilemail","place":{"in":"dock","index":0}}],)"
      R"("pages":[[{"id":"folder:Work","kind":"folder","name":"folder:Work","place":{"in":"page","page":0,"index":0},)"
      R"("pages":[[{"id":"com.a","kind":"app","name":"com.a","place":{"in":"folder","folder":"folder:Work",)"
      R"("page":1,"index":2}}]]},)"
      R"({"id":"widget:w","kind":"widget","name":"widget:w","host":{"bundle_id":"com.apple.weather"},)"
      R"("widget_kind":"forecast","widget_size":"small","slots":4,"place":{"in":"page","page":0,"index":1}},)"
      R"({"id":"stack:s","kind":"stack","name":"stack:s","elements":[{"host":{"bundle_id":"com.b","name":"B"}},)"
      R"({"widget_kind":"clock"}],"place":{"in":"page","page":0,"index":2}}]]},)"
      R"("fingerprint":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
      R"("library":[{"id":"com.x","name":"X","kind":{"other":"Plugin"},"placeholder":true}],"warnings":[],)"
      R"("read_at":"2026-03-01T09:30:00Z","demo":false})");
}

TEST(AppViews, PreviewWithAndWithoutAnOpError) {
  app::PreviewView view;
  view.op_error = app::OpErrorView{2, "move", "There is no item x."};
  view.unchanged = true;
  // The empty layout, library, validation and diff are still written in full, so a client finds
  // these members with or without an error. Only op_error comes and goes.
  expect_forms(view, R"({"layout":{"dock":[],"pages":[]},"library":[],"validation":{"errors":[],"warnings":[]},)"
                     R"("diff":{"changes":[],"lines":[]},"op_error":{"index":2,"op":"move",)"
                     R"("message":"There is no item x."},"unchanged":true})");
  view.op_error.reset();
  view.unchanged = false;
  view.diff.lines.push_back("Moved Mail.");
  expect_forms(view, R"({"layout":{"dock":[],"pages":[]},"library":[],"validation":{"errors":[],"warnings":[]},)"
                     R"("diff":{"changes":[],"lines":["Moved Mail."]},"unchanged":false})");
}

TEST(AppViews, BackupEntryAndView) {
  // The id joins the time, without its separators, and the reason: 2026-03-01T09:30:00Z and
  // before-apply give 20260301T093000Z-before-apply.
  const app::BackupEntry entry{"20260301T093000Z-before-apply", "2026-03-01T09:30:00Z", "before-apply",
                               core::BackupContents::before_write, "2 pages, 4 in the Dock, 9 apps on the Home Screen"};
  EXPECT_EQ(app::write_view(entry, JsonStyle::pretty), R"({
  "id": "20260301T093000Z-before-apply",
  "created_at": "2026-03-01T09:30:00Z",
  "reason": "before-apply",
  "contents": "before_write",
  "summary": "2 pages, 4 in the Dock, 9 apps on the Home Screen"
})");
  // A list of entries becomes a bare array, with no object around it.
  expect_forms(std::vector<app::BackupEntry>{entry},
               R"([{"id":"20260301T093000Z-before-apply","created_at":"2026-03-01T09:30:00Z","reason":"before-apply",)"
               R"("contents":"before_write","summary":"2 pages, 4 in the Dock, 9 apps on the Home Screen"}])");

  app::BackupView view;
  // The fallback comes first in the struct but last in the JSON, after the five numbers.
  view.grid = core::Grid{"rows", 4, 6, 4, 3, 3};
  view.fingerprint = "f";
  view.unchanged = true;
  expect_forms(view, R"({"layout":{"dock":[],"pages":[]},"grid":{"columns":4,"rows":6,"dock_max":4,)"
                     R"("folder_columns":3,"folder_rows":3,"fallback":"rows"},"diff":{"changes":[],"lines":[]},)"
                     R"("fingerprint":"f","unchanged":true})");
  // Notes are written only when there are some, and then after unchanged as the last member.
  view.notes.push_back("Kept Mail.");
  EXPECT_THAT(app::write_view(view, JsonStyle::compact), ::testing::EndsWith(R"("unchanged":true,"notes":["Kept Mail."]})"));
}

TEST(AppViews, PendingResolution) {
  app::PendingResolution resolution{core::ResolveState::nothing_pending, "No unfinished write is recorded.", {}};
  EXPECT_EQ(base::compact_json(app::resolution_to_json(resolution)),
            R"({"state":"nothing_pending","advice":"No unfinished write is recorded."})");
  resolution.state = core::ResolveState::target;
  // The marker is the last field of the resolution, but it is written between state and advice.
  resolution.marker = core::PendingWrite{"U-1", "2026-03-01T09:30:00Z", "apply", "/d/b.plist", "b", "t"};
  EXPECT_EQ(base::compact_json(app::resolution_to_json(resolution)),
            R"({"state":"target","marker":{"udid":"U-1","started_at":"2026-03-01T09:30:00Z","kind":"apply",)"
            R"("backup":"/d/b.plist","before":"b","target":"t"},"advice":"No unfinished write is recorded."})");
}

core::ApplyReport refused_report() {
  core::ApplyReport report;
  report.udid = "U-1";
  report.kind = "apply";
  report.outcome = core::Outcome::refused;
  report.refusal = core::Refusal{core::Refusal::StalePlan{"a", "b"}};
  // The empty detail is there to be left out: in the expected JSON this step ends after its ms of
  // 0, while the next one shows its detail.
  report.steps.push_back(core::Step{"lock", true, 0, ""});
  report.steps.push_back(core::Step{"read", true, 12, "4 pages"});
  report.advice = "Read again.";
  report.total_ms = 12;
  return report;
}

TEST(AppViews, ReportsLeaveOutWhatIsAbsent) {
  // Steps and changes are written even when empty. The backup, validation, landed_differences and
  // notes are unset here and do not appear.
  EXPECT_EQ(base::compact_json(app::report_to_json(refused_report())),
            R"({"udid":"U-1","kind":"apply","outcome":"refused","refusal":{"reason":"stale_plan","expected":"a",)"
            R"("actual":"b"},"steps":[{"name":"lock","ok":true,"ms":0},{"name":"read","ok":true,"ms":12,)"
            R"("detail":"4 pages"}],"changes":[],"advice":"Read again.","total_ms":12})");
  // The same report turned into a success. Advice and total_ms are not touched, so they keep the
  // values from the refused one.
  core::ApplyReport verified = refused_report();
  verified.outcome = core::Outcome::verified;
  verified.refusal.reset();
  verified.steps.clear();
  verified.backup = "/d/b.plist";
  verified.backup_id = "b";
  verified.changes = {"Moved Mail."};
  // Setting the optional is enough: a validation without findings is written with two empty lists,
  // which is not the same as no validation.
  verified.validation = core::Validation{};
  verified.landed_differences = {"x"};
  verified.notes = {"n"};
  EXPECT_EQ(base::compact_json(app::report_to_json(verified)),
            R"({"udid":"U-1","kind":"apply","outcome":"verified","steps":[],"backup":"/d/b.plist","backup_id":"b",)"
            R"("changes":["Moved Mail."],"validation":{"errors":[],"warnings":[]},"landed_differences":["x"],)"
            R"("notes":["n"],"advice":"Read again.","total_ms":12})");
}

TEST(AppViews, ABackupPathThatIsNotUtf8StillGivesTheWholeReport) {
  core::ApplyReport report = refused_report();
  // E9 opens a three-byte character in UTF-8, but a hyphen follows, so it becomes U+FFFD, the
  // bytes EF BF BD. The four bytes after the hyphen are a valid character and pass unchanged. By
  // default nlohmann's dump throws on invalid UTF-8, which would cost the whole report and not
  // just the path.
  report.backup = std::string("/d/caf\xE9-\xF0\x9F\x98\x80.plist");
  report.backup_id = "b";
  const std::string line = base::compact_json(app::report_to_json(report));
  EXPECT_THAT(line, ::testing::HasSubstr("\"backup\":\"/d/caf\xEF\xBF\xBD-\xF0\x9F\x98\x80.plist\""));
  EXPECT_THAT(line, ::testing::HasSubstr(R"("outcome":"refused")"));
  EXPECT_THAT(line, ::testing::HasSubstr(R"("backup_id":"b")"));
  EXPECT_TRUE(nlohmann::json::accept(line));
}

TEST(AppViews, LossyUtf8) {
  // E2 82 is a proper start of a three-byte character and is replaced once. ED may not be followed
  // by A0, so each of those three bytes is replaced by itself. The literals with a b at the end
  // are split in two because b is a hex digit and would otherwise be read as part of the escape.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"x\xE2\x82", "x\xEF\xBF\xBD"},  // a cut-off character is one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(app::lossy_utf8(c.in), c.out);
  }
}

TEST(AppViews, ReportLines) {
  app::ReportLine step{app::ReportLine::Type::step, core::Step{"started", true, 0, ""}, {}};
  // A step line writes its detail even when empty, unlike a step inside a report. Only the start
  // is compared, so the wording of the label stays open.
  EXPECT_THAT(base::compact_json(app::to_json(step)),
              ::testing::StartsWith(R"({"type":"step","name":"started","ok":true,"ms":0,"detail":"","label":)"));
  // The type decides which member is written: the step is left at its default here and does not
  // show.
  app::ReportLine last{app::ReportLine::Type::report, {}, refused_report()};
  EXPECT_THAT(base::compact_json(app::to_json(last)),
              ::testing::StartsWith(R"({"type":"report","report":{"udid":"U-1","kind":"apply",)"));
}

TEST(AppBodies, OpsBodies) {
  const std::string fp(64, 'a');
  // A body may be an object or an array with the values in field order, and white space around it
  // is allowed. Unknown and repeated fields are refused and not ignored, and so is text after the
  // closing brace.
  const struct {
    std::string body;
    bool ok;
    std::string message;  // a part of it
  } cases[] = {
      {R"({"fingerprint":")" + fp + R"(","ops":[{"op":"add_page"}]})", true, ""},
      {R"(  [")" + fp + R"(",[]]  )", true, ""},
      {R"({"fingerprint":"f","ops":[],"extra":1})", false, "unknown field `extra`"},
      {R"({"ops":[]})", false, "missing field `fingerprint`"},
      {R"({"fingerprint":"f","fingerprint":"g","ops":[]})", false, "duplicate field `fingerprint`"},
      {R"({"fingerprint":"f","ops":[{"op":"fly"}]})", false, "unknown variant `fly`"},
      {R"(["f"])", false, "invalid length 1"},
      {R"(42)", false, "struct OpsBody"},
      {R"({"fingerprint":"f","ops":[]} x)", false, "line 1"},
      {"", false, "The request body is not what this endpoint expects: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto body = app::decode_ops_body(c.body);
    if (c.ok) {
      ASSERT_THAT(body, HasValue());
      EXPECT_EQ(body->fingerprint, fp);
    } else {
      ASSERT_FALSE(body.has_value());
      EXPECT_EQ(body.error().code, "bad_request");
      // Every refusal has the same opening and a final full stop; only the part between them names
      // the cause.
      EXPECT_THAT(body.error().message, ::testing::StartsWith("The request body is not what this endpoint expects: "));
      EXPECT_THAT(body.error().message, ::testing::HasSubstr(c.message));
      EXPECT_THAT(body.error().message, ::testing::EndsWith("."));
    }
  }
  // Members of an object may come in either order, here with the fingerprint last.
  auto parsed = app::decode_ops_body(R"({"ops":[{"op":"add_page"}],"fingerprint":"f"})");
  ASSERT_THAT(parsed, HasValue());
  EXPECT_EQ(parsed->ops.size(), 1u);
}

TEST(AppBodies, RestoreBodies) {
  const struct {
    std::string body;
    // The outer optional tells whether the body is accepted, the inner one which fingerprint it
    // gives. A missing fingerprint, a null and a one-element array all give an accepted body with
    // an empty inner value.
    std::optional<std::optional<std::string>> fingerprint;  // none: refused
  } cases[] = {
      {R"({"backup_id":"b"})", std::optional<std::string>{}},
      {R"({"backup_id":"b","fingerprint":null})", std::optional<std::string>{}},
      {R"({"backup_id":"b","fingerprint":"f"})", std::optional<std::string>{"f"}},
      {R"(["b"])", std::optional<std::string>{}},
      {R"(["b","f"])", std::optional<std::string>{"f"}},
      {R"({"fingerprint":"f"})", std::nullopt},
      {R"({"backup_id":1})", std::nullopt},
      {R"(["b","f",3])", std::nullopt},
      {R"("b")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto body = app::decode_restore_body(c.body);
    if (c.fingerprint) {
      ASSERT_THAT(body, HasValue());
      EXPECT_EQ(body->backup_id, "b");
      // Takes off the outer optional only, so an empty inner value is compared as no fingerprint.
      EXPECT_EQ(body->fingerprint, *c.fingerprint);
    } else {
      ASSERT_FALSE(body.has_value());
      EXPECT_EQ(app::http_status_for_error(body.error()), 400);
    }
  }
  // The array form may leave out the fingerprint at its end, but not the backup_id.
  auto wrong = app::decode_restore_body("[]");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_THAT(wrong.error().message, ::testing::HasSubstr("struct RestoreBody"));
}

}  // namespace
