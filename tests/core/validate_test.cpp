/*
 * Drives core::validate_plan with pairs of layouts, a baseline as the phone has it and a target as
 * the plan wants it, and compares the errors and warnings that come back, wording and order
 * included. Layouts come from the builder helpers and go through check(), which supplies the grid,
 * the installed apps and the system version; lines() then flattens the issues so they can be set
 * against strings made by line(). The larger tests are tables of cases run by one loop, which adds
 * the two standing warnings, gaps and hidden, to what a case expects. The last three tests leave
 * validate_plan out and look at the issue codes, push_issue and the JSON output directly. The
 * tests share only constants, so they can run in any order.
 */
#include "core/validate.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/json_write.h"
#include "tests/core/layout_builder.h"
#include "tests/support/hostile_names.h"

namespace {

using core::IssueCode;
using core::Layout;
using core::Validation;
using namespace core_test;

// Issues as "code item: message", so a failing case prints what differs.
std::vector<std::string> lines(const std::vector<core::Issue>& issues) {
  std::vector<std::string> out;
  // The order of the issues is kept, so a comparison also fails when the right issues come out in
  // the wrong order. An issue without an item, such as one about the Dock or a whole page, prints
  // "-" in its place. Severity is not printed; tests that care about it must look at the issue
  // itself.
  for (const core::Issue& issue : issues)
    out.push_back(fmt::format("{} {}: {}", core::as_str(issue.code), issue.item.value_or("-"), issue.message));
  return out;
}

// Builds one expected entry in the very format lines() prints, so the two format strings must
// change together. For an issue that carries no item, pass "-" as the item.
std::string line(IssueCode code, std::string_view item, std::string_view message) {
  return fmt::format("{} {}: {}", core::as_str(code), item, message);
}

// Apps that count as installed in the tests that use check(). Ids left out on purpose by the
// cases, such as com.example.gone and com.example.zz, must stay out of this list, or the
// app_not_installed cases stop finding anything.
const std::vector<std::string_view> installed_ids = {
    "com.apple.Maps", "com.apple.mobilemail", "com.apple.mobilesafari", "com.apple.Notes", "com.example.a",
    "com.example.b",  "com.example.c",        "com.example.d",          "com.example.e",   "com.apple.Music"};

// Baseline comes first and target second; swapping them turns an added item into a removed one.
// The defaults describe an iPhone grid and a version below 27, so the stack warning that depends
// on the version stays out of the other tests.
Validation check(const Layout& baseline, const Layout& target, const core::Grid& grid = iphone_grid(),
                 std::string_view version = "26.1") {
  auto apps = installed(installed_ids);
  // Adds com.example.0 to com.example.39, the ids apps() makes for counts up to 40. The case with
  // nine apps and a large widget needs them: its baseline holds only com.example.a, so
  // com.example.0 to com.example.8 are new to the layout and would each be reported as not
  // installed.
  for (int i = 0; i < 40; ++i) apps.push_back(core::InstalledApp{.bundle_id = fmt::format("com.example.{}", i)});
  return core::validate_plan(baseline, target, core::ValidationContext{grid, apps, version});
}

// These two warnings close the list of warnings for each layout checked here, gaps before hidden,
// whatever the plan does. Tests append them in that order after the warnings a case expects. Both
// are kept in the finished "code item: message" form, so they can be pushed straight into a list
// of expected lines.
const std::string gaps =
    "gaps_cleared -: Empty spaces you left between icons on the phone cannot be seen here; writing closes them up, "
    "on every page.";
const std::string hidden =
    "hidden_pages_unseen -: Pages hidden on the phone cannot be seen here. Unhide them first if you are "
    "rearranging a lot.";

// Ids count up from zero, so a longer list starts with the whole of a shorter one: apps(4) ends at
// com.example.3 and apps(5) adds com.example.4. The Dock cases rely on this to add exactly one
// item, and the baseline for it places com.example.4 on a page so that it is not new.
Entries apps(int count, std::string_view prefix = "com.example.") {
  Entries out;
  for (int i = 0; i < count; ++i) out.push_back(app(fmt::format("{}{}", prefix, i)));
  return out;
}

// The layout has a widget, a folder of two pages and a web clip, kinds that draw issues when they
// are added, removed or misplaced. Left where they are, they must draw none.
TEST(Validation, ReadCheckedAgainstItselfGivesOnlyTheTwoStandingWarnings) {
  const Layout read = layout({app("com.apple.mobilesafari"), app("com.apple.mobilemail")},
                             {{widget("w1", "small"), app("com.apple.Maps"),
                               folder("Work", {{app("com.example.a")}, {app("com.example.b")}})},
                              {web_clip("clip", "News")}});
  const Validation v = check(read, read);
  // Warnings do not stop a plan from passing; only errors do. The next line shows that two
  // warnings are present at the same time.
  EXPECT_TRUE(v.passed());
  EXPECT_EQ(lines(v.warnings), (std::vector<std::string>{gaps, hidden}));
}

// One table for the single rules, with passing cases set beside failing ones at the limits: a Dock
// of 4 and of 5, a page of 24 cells and of 25, a folder name of 256 characters and of 257. Both
// lists are compared in full, so a case also proves that no other rule fired. When adding a case,
// keep the rest of its layout free of issues, or list them too.
TEST(Validation, RuleCases) {
  // Baseline for the case that puts a widget in the Dock. That target keeps every item and only
  // swaps places, the widget into the Dock and Safari onto the page. Dropping the stack there
  // would add a warning and dropping the web clip an error, which would hide what the case is
  // about.
  const Layout phone = layout({app("com.apple.mobilesafari")},
                              {{widget("w1", "small"), stack("s1", "medium"), app("com.apple.Maps", "Maps"),
                                folder("Work", {{app("com.example.a"), app("com.example.b")}}),
                                web_clip("clip", "News"), app("com.apple.mobilesafari.webapp", "Ledger")}});
  // A Safari web app: Safari's bundle id under an id of its own.
  plist::Value safari_web_app = plist::Dictionary{{"bundleIdentifier", "com.apple.mobilesafari"},
                                                  {"displayIdentifier", "com.apple.webapp.ledger"},
                                                  {"displayName", "Ledger"}};
  const Layout phone_with_web_app = layout({}, {{app("com.apple.Maps"), safari_web_app}});

  // The cases name their fields with designated initialisers, which C++ requires in the order of
  // declaration, so moving a field here means reordering the cases. A field a case leaves out is
  // empty: no errors, no warnings beyond the standing ones.
  const struct {
    const char* name;
    Layout baseline;
    Layout target;
    // Listed in the order the checks run, and within one check in the order of the layout.
    // Removals follow the baseline, since the target no longer has the items: clip, odd and then
    // the web app, which is reported under its display id and not under Safari's bundle id.
    std::vector<std::string> errors;
    std::vector<std::string> warnings;  // before the two standing ones
    // Left as nullopt, the case runs on iphone_grid(). Only the case about guessed sizes sets it.
    std::optional<core::Grid> grid = std::nullopt;
  } cases[] = {
      {.name = "an id three times is reported once, at its first place, with its count",
       .baseline = layout({}, {{app("com.apple.Maps", "Maps")}}),
       .target = layout({app("com.apple.Maps", "Maps")},
                        {{app("com.apple.Maps", "Maps"), folder("F", {{app("com.apple.Maps", "Maps")}})}}),
       .errors = {line(IssueCode::duplicate_item, "com.apple.Maps",
                       "Maps appears 3 times; each item can be in one place only.")}},
      {.name = "a Dock of exactly dock_max passes",
       .baseline = layout(apps(4), {}),
       .target = layout(apps(4), {})},
      {.name = "one more than dock_max",
       .baseline = layout(apps(4), {{app("com.example.4")}}),
       .target = layout(apps(5), {}),
       .errors = {line(IssueCode::dock_over_capacity, "-", "The Dock holds 5 items here, but this device allows 4.")}},
      {.name = "a widget in the Dock",
       .baseline = phone,
       .target = layout({widget("w1", "small")},
                        {{stack("s1", "medium"), app("com.apple.Maps", "Maps"),
                          folder("Work", {{app("com.example.a"), app("com.example.b")}}), web_clip("clip", "News"),
                          app("com.apple.mobilesafari.webapp", "Ledger"), app("com.apple.mobilesafari")}}),
       .errors = {line(IssueCode::widget_in_dock, "w1",
                       "the weather widget (small) is a widget; widgets cannot go in the Dock.")}},
      {.name = "a widget in a folder",
       .baseline = layout({}, {{widget("w1", "small"), folder("Work", {{app("com.example.a")}})}}),
       .target = layout({}, {{folder("Work", {{app("com.example.a"), widget("w1", "small")}})}}),
       .errors = {line(IssueCode::widget_in_folder, "w1",
                       "the weather widget (small) is a widget; widgets cannot go in folders.")}},
      {.name = "a folder in a folder",
       .baseline = layout({}, {{app("com.example.a"), app("com.example.b")}}),
       .target = layout({}, {{folder("Outer", {{app("com.example.a"), folder("Inner", {{app("com.example.b")}})}})}}),
       .errors = {line(IssueCode::nested_folder, "folder:Inner",
                       "the \u201cInner\u201d folder is inside another folder; folders cannot be nested.")}},
      {.name = "a page whose cells equal columns × rows passes",
       .baseline = layout({}, {[] {
                            // Eight apps take one cell each and the large widget takes 16, so 8 +
                            // 16 = 24, exactly the cells of a page. One cell more is refused, as
                            // the next case shows.
                            Entries p = apps(8);
                            p.push_back(widget("w1", "large"));
                            return p;
                          }()}),
       .target = layout({}, {[] {
                          // Same page as the baseline, so nothing is added or moved and the
                          // capacity of the page is the only thing in question. Both lists of the
                          // case are empty, so neither an error nor a warning about space may
                          // appear.
                          Entries p = apps(8);
                          p.push_back(widget("w1", "large"));
                          return p;
                        }()})},
      {.name = "a large widget and one item more than the cells left",
       .baseline = layout({}, {{app("com.example.a")}}),
       .target = layout({}, {{app("com.example.a")}, [] {
                               // Nine apps and the large widget need 9 + 16 = 25 cells, one too
                               // many. The page comes second in the layout and messages count
                               // pages from 1, hence "Page 2". The widget is also missing from the
                               // baseline, which gives the second error; the capacity check
                               // reports first.
                               Entries p = apps(9);
                               p.push_back(widget("w1", "large"));
                               return p;
                             }()}),
       .errors = {line(IssueCode::page_over_capacity, "-", "Page 2 needs 25 cells but a page has 24."),
                  line(IssueCode::widget_not_in_baseline, "w1",
                       "the weather widget (large) is not on the phone; widgets can only be added on the phone "
                       "itself.")}},
      {.name = "an extraLarge widget cannot be measured, so a full page is not checked",
       .baseline = layout({}, {[] {
                            // Thirty apps alone would overflow the 24 cells. Since the widget's
                            // size cannot be measured, the whole page is left out of the capacity
                            // check, and the only trace is the warning that names the widget and
                            // the page. With fewer apps the case could not tell a skipped check
                            // from a passed one.
                            Entries p = apps(30);
                            p.push_back(widget("w1", "extraLarge"));
                            return p;
                          }()}),
       .target = layout({}, {[] {
                          Entries p = apps(30);
                          p.push_back(widget("w1", "extraLarge"));
                          return p;
                        }()}),
       .warnings = {line(IssueCode::widget_size_unknown, "w1",
                         "the weather widget (extraLarge) has a size this tool cannot measure, so page 1 was not "
                         "checked for space.")}},
      {.name = "an app counts one cell whatever its gridSize says",
       .baseline = layout({}, {[] {
                            // Twenty-three apps and this entry fill the 24 cells exactly. Were its
                            // gridSize believed, the sum would be 23 + 16 = 39 and the page would
                            // be refused. The entry is written out as a dictionary so that it can
                            // carry a gridSize next to a bundle id.
                            Entries p = apps(23);
                            p.push_back(plist::Dictionary{{"bundleIdentifier", "com.apple.Music"},
                                                          {"gridSize", "large"}});
                            return p;
                          }()}),
       .target = layout({}, {[] {
                          Entries p = apps(23);
                          p.push_back(plist::Dictionary{{"bundleIdentifier", "com.apple.Music"},
                                                        {"gridSize", "large"}});
                          return p;
                        }()})},
      {.name = "a folder page over its capacity",
       .baseline = layout({}, {apps(10)}),
       .target = layout({}, {{folder("Work", {apps(10)})}}),
       .errors = {line(IssueCode::folder_page_over_capacity, "folder:Work",
                       "Page 1 of the \u201cWork\u201d folder has 10 items but a folder page holds 9.")}},
      {.name = "an app new to the layout that is not installed",
       .baseline = layout({}, {{app("com.apple.Maps")}}),
       .target = layout({}, {{app("com.apple.Maps"), app("com.example.gone", "Gone"), app("com.apple.Notes")}}),
       .errors = {line(IssueCode::app_not_installed, "com.example.gone", "Gone is not installed on this device.")}},
      {.name = "an app is looked up by its bundle id, not its display id",
       .baseline = layout({}, {{app("com.apple.Maps")}}),
       .target = layout({}, {{app("com.apple.Maps"),
                              plist::Dictionary{{"bundleIdentifier", "com.apple.Notes"},
                                                {"displayIdentifier", "com.apple.Notes.view"}}}})},
      {.name = "an app already on the phone is not looked up",
       .baseline = layout({}, {{app("com.example.sideloaded")}}),
       .target = layout({app("com.example.sideloaded")}, {})},
      {.name = "a web clip and an unknown item new to the layout",
       .baseline = layout({}, {{app("com.apple.Maps")}}),
       .target = layout({}, {{app("com.apple.Maps"), web_clip("clip", "News"), unknown_entry("odd")}}),
       .errors = {line(IssueCode::item_not_in_baseline, "clip",
                       "the web clip News is not on the phone and cannot be created by a write."),
                  line(IssueCode::item_not_in_baseline, "odd",
                       "odd is not on the phone and cannot be created by a write.")},
       .warnings = {line(IssueCode::unknown_item, "odd",
                         "An item of a kind this tool does not recognise will be written back exactly as it was "
                         "read.")}},
      {.name = "a folder emptied by the plan",
       .baseline = layout({}, {{folder("Work", {{app("com.example.a")}})}}),
       .target = layout({app("com.example.a")}, {{folder("Work", {{}})}}),
       .errors = {line(IssueCode::empty_folder, "folder:Work", "the \u201cWork\u201d folder is empty; dissolve it instead.")}},
      {.name = "a folder that was already empty on the phone",
       .baseline = layout({}, {{folder("Work", {{}})}, {app("com.example.a")}}),
       .target = layout({}, {{folder("Work", {{}}), app("com.example.a")}})},
      {.name = "an empty folder page beside one with items",
       .baseline = layout({}, {{folder("Work", {{app("com.example.a")}, {}})}}),
       .target = layout({}, {{folder("Work", {{app("com.example.a")}, {}})}}),
       .warnings = {line(IssueCode::empty_page_dropped, "folder:Work",
                         "An empty page of the \u201cWork\u201d folder will not be kept.")}},
      {.name = "an empty page",
       .baseline = layout({}, {{app("com.example.a")}}),
       .target = layout({}, {{app("com.example.a")}, {}}),
       .warnings = {line(IssueCode::empty_page_dropped, "-", "Page 2 is empty and will not be kept.")}},
      {.name = "a new folder named with two spaces",
       .baseline = layout({}, {{app("com.example.a")}}),
       .target = layout({}, {{folder("  ", {{app("com.example.a")}})}}),
       .errors = {line(IssueCode::bad_folder_name, "folder:  ",
                       "Folder names must have visible characters, at most 256 characters, and no line breaks or control characters.")}},
      {.name = "a folder renamed to a name with a line break",
       .baseline = layout({}, {{folder("Work", {{app("com.example.a")}})}}),
       .target = [] {
         // The folder is built as "Work" and renamed afterwards. Its id stays folder:Work, the id
         // the error carries, so it is matched with the folder on the phone and judged as a
         // rename. Passing the new name to folder() would give an id made from that name, and the
         // case would test a new folder instead.
         Layout l = layout({}, {{folder("Work", {{app("com.example.a")}})}});
         core::set_raw_string(l.pages[0][0], "displayName", "Wo\nrk");
         return l;
       }(),
       .errors = {line(IssueCode::bad_folder_name, "folder:Work",
                       "Folder names must have visible characters, at most 256 characters, and no line breaks or control characters.")}},
      {.name = "a new folder named with no-break spaces only",
       .baseline = layout({}, {{app("com.example.a")}}),
       .target = layout({}, {{folder("\u00a0\u3000", {{app("com.example.a")}})}}),
       .errors = {line(IssueCode::bad_folder_name, "folder:\u00a0\u3000",
                       "Folder names must have visible characters, at most 256 characters, and no line breaks or control characters.")}},
      {.name = "a new folder whose name holds a C1 control character",
       .baseline = layout({}, {{app("com.example.a")}}),
       .target = layout({}, {{folder("Wo\u0085rk", {{app("com.example.a")}})}}),
       .errors = {line(IssueCode::bad_folder_name, "folder:Wo\u0085rk",
                       "Folder names must have visible characters, at most 256 characters, and no line breaks or control characters.")}},
      {.name = "an overlong form is no line break: ill-formed bytes read as U+FFFD",
       .baseline = layout({}, {{app("com.example.a")}}),
       .target = layout({}, {{folder("Wo\xC0\x8Ark", {{app("com.example.a")}})}})},
      {.name = "a new folder with a name of 256 characters, the most a folder name may have",
       .baseline = layout({}, {{app("com.example.a")}}),
       .target = layout({}, {{folder(std::string(255, 'x') + "\u00e9", {{app("com.example.a")}})}})},
      {.name = "a new folder with a name of 257 characters",
       .baseline = layout({}, {{app("com.example.a")}}),
       .target = layout({}, {{folder(std::string(257, 'x'), {{app("com.example.a")}})}}),
       .errors = {line(IssueCode::bad_folder_name, "folder:" + std::string(257, 'x'),
                       "Folder names must have visible characters, at most 256 characters, and no line breaks or control characters.")}},
      {.name = "a new folder with a name in another script",
       .baseline = layout({}, {{app("com.example.a")}}),
       .target = layout({}, {{folder(" Spiele \u00e9t\u00e9 ", {{app("com.example.a")}})}})},
      {.name = "an unchanged folder keeps its odd name",
       .baseline = layout({}, {{folder("  ", {{app("com.example.a")}})}}),
       .target = layout({}, {{folder("  ", {{app("com.example.a")}})}})},
      {.name = "removing a web clip, a Safari web app and an unknown item",
       .baseline = layout({}, {{app("com.apple.Maps"), web_clip("clip", "News"), unknown_entry("odd"),
                                safari_web_app}}),
       .target = layout({}, {{app("com.apple.Maps")}}),
       .errors = {line(IssueCode::cannot_be_removed, "clip",
                       "the web clip News cannot be removed by a write; leave it in the layout, or delete it on "
                       "the phone."),
                  line(IssueCode::cannot_be_removed, "odd",
                       "odd cannot be removed by a write; leave it in the layout, or delete it on the phone."),
                  line(IssueCode::cannot_be_removed, "com.apple.webapp.ledger",
                       "Ledger cannot be removed by a write; leave it in the layout, or delete it on the phone.")}},
      {.name = "removing a widget and a stack warns; sending apps away and dissolving a folder does not",
       .baseline = layout({app("com.apple.mobilemail")},
                          {{widget("w1", "small"), stack("s1", "medium"), folder("Work", {{app("com.example.a")}}),
                            app("com.apple.Maps")}}),
       .target = layout({}, {{app("com.example.a"), app("com.apple.Maps")}}),
       .warnings = {line(IssueCode::widget_removed, "w1",
                         "the weather widget (small) will be removed. Widgets cannot be added back by a write, not "
                         "even by restoring a backup; only on the phone."),
                    line(IssueCode::widget_removed, "s1",
                         "a widget stack (medium) will be removed. Widgets cannot be added back by a write, not "
                         "even by restoring a backup; only on the phone.")}},
      {.name = "a widget new to the layout",
       .baseline = layout({}, {{app("com.apple.Maps")}}),
       .target = layout({}, {{app("com.apple.Maps"), widget("w9", "small")}}),
       .errors = {line(IssueCode::widget_not_in_baseline, "w9",
                       "the weather widget (small) is not on the phone; widgets can only be added on the phone "
                       "itself.")}},
      {.name = "a resized widget, and one whose size was taken away",
       .baseline = layout({}, {{widget("w1", "small"), widget("w2", "medium")}}),
       .target = layout({}, {{widget("w1", "large"), widget("w2", std::nullopt)}}),
       .warnings = {line(IssueCode::widget_size_unknown, "w2",
                         "the weather widget has a size this tool cannot measure, so page 1 was not checked for "
                         "space."),
                    line(IssueCode::widget_resize_unverified, "w1",
                         "Resizing the weather widget (large) has not been confirmed to work on a real device; the "
                         "write may be rolled back."),
                    line(IssueCode::widget_resize_unverified, "w2",
                         "Resizing the weather widget has not been confirmed to work on a real device; the write "
                         "may be rolled back.")}},
      {.name = "a widget whose baseline copy has no size is not a resize",
       .baseline = layout({}, {{widget("w1", std::nullopt), app("com.apple.Maps")}}),
       .target = layout({}, {{widget("w1", "small"), app("com.apple.Maps")}})},
      {.name = "a grid of guesses",
       .baseline = layout({}, {{app("com.apple.Maps")}}),
       .target = layout({}, {{app("com.apple.Maps")}}),
       .warnings = {line(IssueCode::grid_fallback, "-",
                         "Grid sizes are guesses: the device did not report homeScreenIconRows; typical iPhone "
                         "values were used.")},
       .grid = [] {
         // Only the fallback text is set; the sizes remain those of the normal grid, so no
         // capacity result can change. The text goes into the warning as it is, after "Grid sizes
         // are guesses: " and before a full stop, and so has none of its own.
         core::Grid g = iphone_grid();
         g.fallback = "the device did not report homeScreenIconRows; typical iPhone values were used";
         return g;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The grid of the case wins if it has one. The version keeps its default, since no case here
    // depends on it.
    const Validation v = check(c.baseline, c.target, c.grid.value_or(iphone_grid()));
    EXPECT_EQ(lines(v.errors), c.errors);
    // The case is const, so its warnings are copied before the standing two are added. They go at
    // the end because the checks report them last.
    std::vector<std::string> warnings = c.warnings;
    warnings.push_back(gaps);
    warnings.push_back(hidden);
    EXPECT_EQ(lines(v.warnings), warnings);
  }
}

// A new or renamed folder may not take a name that breaks a line, reorders
// text or shows nothing; a name already on the phone is never refused.
TEST(Validation, HostileFolderNames) {
  // Written out in the form lines() gives. The item is folder:Work for every name tried, because a
  // rename leaves the folder's id alone.
  const std::string refused = "bad_folder_name folder:Work: Folder names must have visible characters, at most 256 characters, and no line "
                              "breaks or control characters.";
  for (const test_support::HostileName& c : test_support::hostile_names()) {
    SCOPED_TRACE(c.what);
    const Layout before = layout({}, {{folder("Work", {{app("com.example.a")}}), app("com.example.b")}});
    // Copying the layout first and changing only the display name keeps the rename the sole
    // difference between baseline and target, so any error can only come from the name.
    Layout renamed = before;
    core::set_raw_string(renamed.pages[0][0], "displayName", c.name);
    // The whole text is compared here, so a refused name must give this one error and an allowed
    // name none at all.
    EXPECT_EQ(lines(check(before, renamed).errors),
              c.allowed_as_new ? std::vector<std::string>{} : std::vector<std::string>{refused});
    // Here the folder is new: its id comes from the name under test, and Work is gone. Dissolving
    // Work is no error, and both apps are still in the layout, so the name alone decides the
    // result.
    const Layout created = layout({}, {{folder(c.name, {{app("com.example.a")}}), app("com.example.b")}});
    // Only the number of errors is compared, as the item in the message changes with each name and
    // cannot equal the fixed text above.
    EXPECT_EQ(check(before, created).errors.size(), c.allowed_as_new ? 0u : 1u);
    // The renamed layout now stands for the phone as well. Even a name refused a moment ago must
    // pass, since the plan does not change it.
    EXPECT_TRUE(check(renamed, renamed).errors.empty());
  }
}

// A phone whose own layout breaks a rule can still be edited: what the plan
// leaves as the phone has it is a warning; what it moves or worsens is judged
// as any change.
TEST(Validation, ProblemsAlreadyOnThePhoneBlockOnlyWhatThePlanTouches) {
  // Starts with a space because it is appended to the usual message. A problem the plan leaves
  // alone thus differs from one it causes in two ways: this suffix, and the list it lands in.
  const std::string on_phone = " (Already on the phone; the plan leaves it as it is.)";
  // The app was built without a display name, so the message calls it by its bundle id. The count
  // is of places in the target.
  const std::string twice = "com.example.a appears 2 times; each item can be in one place only.";
  const std::string inner = "the \u201cInner\u201d folder is inside another folder; folders cannot be nested.";
  const std::string deepest = "the \u201cDeepest\u201d folder is inside another folder; folders cannot be nested.";
  // One copy sits in the Dock and one on the first page. The app on the second page takes no part
  // in the duplicate and can be moved to show that an unrelated change leaves the problem a
  // warning.
  const Layout duplicated = layout({app("com.example.a")}, {{app("com.example.a"), app("com.example.b")},
                                                           {app("com.example.c")}});
  // Inner breaks the nesting rule inside Outer, and com.example.c on the second page is the item
  // an unrelated plan can move.
  const Layout nested = layout(
      {}, {{folder("Outer", {{folder("Inner", {{app("com.example.a")}}), app("com.example.b")}})}, {app("com.example.c")}});
  // Inner and Deepest both sit inside another folder, so each gets an issue of its own, the outer
  // one first. The second page has two apps so that one can move to the Dock while the page keeps
  // an item; an empty page would add a warning.
  const Layout too_deep = layout(
      {}, {{folder("Outer", {{folder("Inner", {{folder("Deepest", {{app("com.example.a")}})}})}})},
           {app("com.example.c"), app("com.example.d")}});
  // The table separates leaving a problem alone from touching it. The duplicate keeps its count of
  // 2 when a copy goes from the Dock to page 2, yet that is an error, because a copy changed
  // place. A nested folder is placed relative to the folder around it: moving Outer to another
  // page leaves Inner where it was, while moving Inner to the second page of Outer, or adding an
  // app to it, counts as a change.
  const struct {
    const char* name;
    Layout baseline;
    Layout target;
    // A problem the plan worsens is reported without the suffix. For the Dock, going from 5 items
    // to 6 is an error that gives the new count, while swapping two apps on a page leaves the 5 as
    // a warning.
    std::vector<std::string> errors;
    // Empty in both lists means the problem is gone: with one copy of the app taken away, the
    // other is no longer a duplicate, and taking it away is no issue either.
    std::vector<std::string> warnings;
  } cases[] = {
      {.name = "a duplicated app, the plan moves another app",
       .baseline = duplicated,
       .target = layout({app("com.example.a"), app("com.example.c")}, {{app("com.example.a"), app("com.example.b")}}),
       .warnings = {line(IssueCode::duplicate_item, "com.example.a", twice + on_phone)}},
      {.name = "a duplicated app, the plan moves one copy",
       .baseline = duplicated,
       .target = layout({}, {{app("com.example.a"), app("com.example.b")}, {app("com.example.c"), app("com.example.a")}}),
       .errors = {line(IssueCode::duplicate_item, "com.example.a", twice)}},
      {.name = "a duplicated app, the plan takes one copy away",
       .baseline = duplicated,
       .target = layout({}, {{app("com.example.a"), app("com.example.b")}, {app("com.example.c")}})},
      {.name = "a nested folder, the plan moves another app",
       .baseline = nested,
       .target = layout({app("com.example.c")},
                        {{folder("Outer", {{folder("Inner", {{app("com.example.a")}}), app("com.example.b")}})}}),
       .warnings = {line(IssueCode::nested_folder, "folder:Inner", inner + on_phone)}},
      {.name = "a nested folder, the plan moves the outer folder: the inner one stays where it was",
       .baseline = nested,
       .target = layout({}, {{app("com.example.c")},
                             {folder("Outer", {{folder("Inner", {{app("com.example.a")}}), app("com.example.b")}})}}),
       .warnings = {line(IssueCode::nested_folder, "folder:Inner", inner + on_phone)}},
      {.name = "a nested folder, the plan moves it to another page of its folder",
       .baseline = nested,
       .target = layout({}, {{folder("Outer", {{app("com.example.b")}, {folder("Inner", {{app("com.example.a")}})}})},
                             {app("com.example.c")}}),
       .errors = {line(IssueCode::nested_folder, "folder:Inner", inner)}},
      {.name = "a nested folder, the plan changes what it holds",
       .baseline = nested,
       .target = layout({}, {{folder("Outer", {{folder("Inner", {{app("com.example.a"), app("com.example.c")}}),
                                                app("com.example.b")}})}}),
       .errors = {line(IssueCode::nested_folder, "folder:Inner", inner)}},
      {.name = "folders nested two deep, the plan moves another app",
       .baseline = too_deep,
       .target = layout({app("com.example.d")},
                        {{folder("Outer", {{folder("Inner", {{folder("Deepest", {{app("com.example.a")}})}})}})},
                         {app("com.example.c")}}),
       .warnings = {line(IssueCode::nested_folder, "folder:Inner",
                         "the \u201cInner\u201d folder is inside another folder; folders cannot be nested." + on_phone),
                    line(IssueCode::nested_folder, "folder:Deepest", deepest + on_phone)}},
      {.name = "folders nested two deep, the plan moves the deepest one up a level",
       .baseline = too_deep,
       .target = layout({}, {{folder("Outer", {{folder("Inner", {{app("com.example.b")}}),
                                                folder("Deepest", {{app("com.example.a")}})}})},
                             {app("com.example.c"), app("com.example.d")}}),
       .errors = {line(IssueCode::nested_folder, "folder:Inner",
                       "the \u201cInner\u201d folder is inside another folder; folders cannot be nested."),
                  line(IssueCode::nested_folder, "folder:Deepest", deepest)},
       .warnings = {}},
      {.name = "a Dock over its size, the plan adds one more to it",
       .baseline = layout(apps(5), {{app("com.example.a")}}),
       .target = layout([] { Entries d = apps(5); d.push_back(app("com.example.a")); return d; }(), {}),
       .errors = {line(IssueCode::dock_over_capacity, "-", "The Dock holds 6 items here, but this device allows 4.")}},
      {.name = "a Dock over its size, the plan leaves the Dock alone",
       .baseline = layout(apps(5), {{app("com.example.a"), app("com.example.b")}}),
       .target = layout(apps(5), {{app("com.example.b"), app("com.example.a")}}),
       .warnings = {line(IssueCode::dock_over_capacity, "-",
                         "The Dock holds 5 items here, but this device allows 4." + on_phone)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Validation v = check(c.baseline, c.target);
    EXPECT_EQ(lines(v.errors), c.errors);
    std::vector<std::string> warnings = c.warnings;
    warnings.push_back(gaps);
    warnings.push_back(hidden);
    EXPECT_EQ(lines(v.warnings), warnings);
    // Codes such as duplicate_item are errors elsewhere, so for these issues the code alone does
    // not settle the severity. lines() does not print it, so it is checked here: an issue moved to
    // the warnings must also say it is a warning.
    for (const core::Issue& warning : v.warnings) EXPECT_EQ(warning.severity, core::Severity::warning);
  }
}

// The read checks the phone's layout as its own plan in a single pass; it
// must judge exactly as the check of an equal copy, which runs two.
TEST(Validation, LayoutCheckedAsItselfMatchesAnEqualCopy) {
  // Setting the fallback text makes the grid count as guessed, so the case that uses it also
  // carries the grid_fallback warning through both ways of checking.
  core::Grid guessed = iphone_grid();
  guessed.fallback = "the device did not return its grid sizes";
  // The cases state no expected issues, only layouts that give the rules something to find. In the
  // oversized one, 5 items stand in a Dock for 4 and 40 apps on a page of 24 cells, and
  // com.example.0 to com.example.4 are in both places, so they are duplicates too.
  const struct {
    const char* name;
    Layout layout;
    core::Grid grid;
  } cases[] = {
      {.name = "a duplicated app",
       .layout = layout({app("com.example.a")}, {{app("com.example.a"), app("com.example.b")}, {app("com.example.c")}}),
       .grid = iphone_grid()},
      {.name = "folders nested two deep",
       .layout = layout({}, {{folder("Outer", {{folder("Inner", {{folder("Deepest", {{app("com.example.a")}})}})}})}}),
       .grid = iphone_grid()},
      {.name = "a Dock over its size and a page over its size, on guessed grid sizes",
       .layout = layout(apps(5), {apps(40)}),
       .grid = guessed},
      {.name = "an app that is not installed and a widget of no known size",
       .layout = layout({}, {{app("com.example.missing"), widget("w1", "huge")}}),
       .grid = iphone_grid()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy has to be an object of its own. In the first call below both parameters refer to
    // one layout, in the second to two equal ones, and that difference is what the test is about.
    const Layout copy = c.layout;
    const Validation itself = check(c.layout, c.layout, c.grid);
    const Validation copied = check(c.layout, copy, c.grid);
    EXPECT_EQ(lines(itself.errors), lines(copied.errors));
    EXPECT_EQ(lines(itself.warnings), lines(copied.warnings));
    // Compares the results as wholes, which takes in what lines() leaves out, such as severity.
    // The two comparisons of text come first so that a difference shows up in readable form.
    EXPECT_EQ(itself, copied);
  }
}

TEST(Validation, ChecksRunInTheirOrder) {
  // Each check finds something; the lists come out check by check, not item
  // by item.
  const Layout baseline = layout(
      {}, {{widget("w1", "small"), web_clip("clip", "News"), app("com.example.a"), app("com.example.b")}});
  // Each fault is there for one check: com.example.a is in the Dock and in the folder, the Dock
  // has 5 items for 4 places, one of them is the widget, the new folder's name is only spaces,
  // com.example.zz is not installed, and the web clip is left out. The empty first page gives a
  // warning. The other apps are installed and the widget is in the baseline, so they add nothing.
  const Layout target = layout({app("com.example.a"), app("com.example.b"), app("com.example.c"),
                                app("com.example.d"), widget("w1", "small")},
                               {{}, {folder("  ", {{app("com.example.a"), app("com.example.zz")}})}});
  core::Grid grid = iphone_grid();
  // Appears in the warning as "Grid sizes are guesses: guessed.", which comes after the empty page
  // and before the standing two.
  grid.fallback = "guessed";
  const Validation v = check(baseline, target, grid);
  // Checks of the target by itself, such as duplicates and the Dock, come before the check for
  // items lost from the baseline. A new check must be given its place in this list, since callers
  // that show the issues show them in this order.
  EXPECT_EQ(lines(v.errors),
            (std::vector<std::string>{
                line(IssueCode::duplicate_item, "com.example.a",
                     "com.example.a appears 2 times; each item can be in one place only."),
                line(IssueCode::dock_over_capacity, "-", "The Dock holds 5 items here, but this device allows 4."),
                line(IssueCode::widget_in_dock, "w1",
                     "the weather widget (small) is a widget; widgets cannot go in the Dock."),
                line(IssueCode::bad_folder_name, "folder:  ",
                     "Folder names must have visible characters, at most 256 characters, and no line breaks or control characters."),
                line(IssueCode::app_not_installed, "com.example.zz", "com.example.zz is not installed on this device."),
                line(IssueCode::cannot_be_removed, "clip",
                     "the web clip News cannot be removed by a write; leave it in the layout, or delete it on the "
                     "phone."),
            }));
  EXPECT_EQ(lines(v.warnings),
            (std::vector<std::string>{line(IssueCode::empty_page_dropped, "-", "Page 1 is empty and will not be kept."),
                                      line(IssueCode::grid_fallback, "-", "Grid sizes are guesses: guessed."), gaps,
                                      hidden}));
}

// The number before the first dot decides. Below 27, with or without a plus sign, there is no
// warning: "+26.1" reads as 26. Text that is not a plain number gives the warning, so a version
// that cannot be read is treated like 27. This covers an empty string, a leading space, trailing
// letters as in "26a.1", a lone sign and a negative number. 4294967296 is 2 to the power of 32 and
// would wrap to 0 in 32 bits; it must warn and not pass for a small number.
TEST(Validation, StackWarningDependsOnTheMajorVersion) {
  // The stack is the same on both sides, so it is neither removed nor resized, and the version is
  // all that can change the result.
  const Layout read = layout({}, {{stack("s1", "medium")}});
  const struct {
    std::string_view version;
    bool warns;
  } cases[] = {
      {"26.4", false}, {"+26.1", false}, {"9", false},           {"27.0", true}, {"27", true},
      {"", true},      {"abc", true},    {"4294967296.1", true}, {"-1", true},   {" 26", true},
      {"26a.1", true}, {"+", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // The grid has to be written out although it is the default, because C++ cannot skip one
    // default argument to reach the next.
    const Validation v = check(read, read, iphone_grid(), c.version);
    std::vector<std::string> expected;
    // The stack warning goes ahead of the standing two, which remain last.
    if (c.warns)
      expected.push_back(line(IssueCode::stack_selection_may_reset, "s1",
                              "On iOS 27 a write may make this widget stack show a different widget first."));
    expected.push_back(gaps);
    expected.push_back(hidden);
    EXPECT_EQ(lines(v.warnings), expected);
  }
}

TEST(Validation, CodesNamesAndSeverities) {
  EXPECT_EQ(core::as_str(IssueCode::duplicate_item), "duplicate_item");
  EXPECT_EQ(core::as_str(IssueCode::widget_missing), "widget_missing");
  EXPECT_EQ(core::as_str(IssueCode::web_clip_will_reappear), "web_clip_will_reappear");
  EXPECT_EQ(core::as_str(IssueCode::empty_page_dropped), "empty_page_dropped");
  // Pins the number as well as the name, so renumbering the codes fails here even if every name
  // still matches.
  EXPECT_EQ(static_cast<int>(IssueCode::empty_page_dropped), 23);
  // A missing widget is an error because no write can bring it back, while cleared gaps and a web
  // clip that reappears only warn.
  EXPECT_EQ(core::severity_of(IssueCode::widget_missing), core::Severity::error);
  EXPECT_EQ(core::severity_of(IssueCode::gaps_cleared), core::Severity::warning);
  EXPECT_EQ(core::severity_of(IssueCode::web_clip_will_reappear), core::Severity::warning);
}

TEST(Validation, PushIssueSortsByCode) {
  const Layout read = layout({}, {{widget("w1", "medium", "com.apple.weather")}});
  Validation v;
  // The caller gives a code and a message but no severity; push_issue takes that from the code and
  // picks the list by it. The message is built from the widget's own entry, which is where the
  // name and size in the text come from.
  core::push_issue(v, IssueCode::widget_missing, "w1", core::widget_missing_message(read.pages[0][0]));
  core::push_issue(v, IssueCode::unknown_item, std::nullopt, "x");
  // ASSERT and not EXPECT, because the lines below index the first element, which would be
  // undefined behaviour on an empty vector.
  ASSERT_EQ(v.errors.size(), 1u);
  EXPECT_EQ(v.errors[0].severity, core::Severity::error);
  EXPECT_EQ(v.errors[0].message,
            "the weather widget (medium) is missing from the layout. Widgets are removed only with remove_widget, "
            "because no write can bring one back.");
  ASSERT_EQ(v.warnings.size(), 1u);
  EXPECT_EQ(v.warnings[0].severity, core::Severity::warning);
  // One error is enough to fail, whatever the warnings hold.
  EXPECT_FALSE(v.passed());
}

TEST(Validation, JsonForms) {
  Validation v;
  // Has no item, while the next issue has one, so the two cover both shapes of the output: without
  // an item the key is left out altogether and not written as null.
  core::push_issue(v, IssueCode::dock_over_capacity, std::nullopt,
                   "The Dock holds 5 items here, but this device allows 4.");
  core::push_issue(v, IssueCode::widget_removed, "w1", "gone");
  // In the ordered form the keys keep the order they were put in: code, severity, message and then
  // item.
  EXPECT_EQ(base::compact_json(core::validation_to_ordered_json(v)),
            R"({"errors":[{"code":"dock_over_capacity","severity":"error","message":"The Dock holds 5 items here, )"
            R"(but this device allows 4."}],"warnings":[{"code":"widget_removed","severity":"warning",)"
            R"("message":"gone","item":"w1"}]})");
  // The plain form has the same content with the keys sorted by name, which is how nlohmann::json
  // stores objects by default. So item moves ahead of message, and severity comes last.
  EXPECT_EQ(base::compact_json(core::validation_to_json(v)),
            R"({"errors":[{"code":"dock_over_capacity","message":"The Dock holds 5 items here, )"
            R"(but this device allows 4.","severity":"error"}],"warnings":[{"code":"widget_removed","item":"w1",)"
            R"("message":"gone","severity":"warning"}]})");
  // An empty result still has both arrays, so a reader can count on the two keys being present.
  EXPECT_EQ(base::compact_json(core::validation_to_ordered_json(Validation{})), R"({"errors":[],"warnings":[]})");
}

}  // namespace
