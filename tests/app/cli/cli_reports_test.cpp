/*
 * Checks the texts and exit codes the command line makes from core results. The tests fill plain
 * structs in memory and call the app functions directly, with no phone and no child process. Small
 * builders make the items, issues and reports, and most tests walk a table of named cases, putting
 * the name into the failure trace. Texts are compared whole, so a changed space or line break
 * fails too.
 */
#include "app/cli/reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/display_text.h"
#include "tests/support/hostile_names.h"

namespace {

// Leaves pages, widget size and bundle id at their defaults; a case that needs them sets them
// afterwards.
core::ItemView item(core::ItemKind kind, std::string id, std::string name) {
  core::ItemView view;
  view.kind = kind;
  view.id = std::move(id);
  view.name = std::move(name);
  return view;
}

// Sets the message alone, as that is the part the reports are expected to print.
core::Issue issue(std::string message) {
  core::Issue i;
  i.message = std::move(message);
  return i;
}

TEST(ItemLabel, EveryKind) {
  // Pages of 3 and 2 apps must give "(5)" in the label: the count runs over the apps of both
  // pages, not over the 2 pages.
  core::ItemView games = item(core::ItemKind::folder, "folder:Games", "Games");
  games.pages.resize(2);
  for (int i = 0; i < 3; ++i) games.pages[0].push_back(item(core::ItemKind::app, "a", "A"));
  for (int i = 0; i < 2; ++i) games.pages[1].push_back(item(core::ItemKind::app, "b", "B"));

  core::ItemView named_widget = item(core::ItemKind::widget, "widget:x", "Weather");
  named_widget.widget_size = core::WidgetSize("small");
  // The name equals the id here, which is how an item without a real name looks. The label then
  // has to fall back to the bundle id.
  core::ItemView bundle_widget = item(core::ItemKind::widget, "widget:y", "widget:y");
  bundle_widget.bundle_id = "com.example.clock";
  bundle_widget.widget_size = core::WidgetSize("extraLarge");
  // With neither a real name nor a bundle id, only the size is left to show; the raw id must not
  // reach the label.
  core::ItemView bare_widget = item(core::ItemKind::widget, "widget:z", "widget:z");
  bare_widget.widget_size = core::WidgetSize("medium");
  // No size is set, so the size word and its space both go, giving "[widget]".
  core::ItemView unsized_widget = item(core::ItemKind::widget, "widget:w", "widget:w");
  // A stack's name is not shown, and a size word such as "tall" has to come through unchanged.
  core::ItemView stack = item(core::ItemKind::stack, "widget:s", "Stack");
  stack.widget_size = core::WidgetSize("tall");

  // `items` is a list because item_label joins several labels with ", ", and an empty list must
  // still give visible text.
  const struct {
    const char* name;
    std::vector<core::ItemView> items;
    std::string label;
  } cases[] = {
      {"empty list", {}, "(empty)"},
      {"app", {item(core::ItemKind::app, "com.apple.mobilesafari", "Safari")}, "Safari"},
      {"folder counts every page", {games}, "“Games” folder (5)"},
      {"web clip", {item(core::ItemKind::web_clip, "clip", "News")}, "News (web clip)"},
      {"widget named", {named_widget}, "[small widget: Weather]"},
      {"widget by bundle id", {bundle_widget}, "[extraLarge widget: com.example.clock]"},
      {"widget without name or bundle", {bare_widget}, "[medium widget]"},
      {"widget without size", {unsized_widget}, "[widget]"},
      {"stack with the phone's own size word", {stack}, "[tall widget stack]"},
      {"unknown", {item(core::ItemKind::unknown, "unknown:0a", "Thing")}, "Thing (unrecognised item)"},
      {"joined", {item(core::ItemKind::app, "a", "Mail"), item(core::ItemKind::app, "b", "Notes")}, "Mail, Notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT lets the loop go on, so one wrong label does not hide the cases after it.
    EXPECT_EQ(app::item_label(c.items), c.label);
  }
}

TEST(PlanReport, Sections) {
  const std::vector<std::string> lines = {"Moves Mail to the Dock.", "Renames the “Work” folder."};
  // Errors and warnings are filled apart because they land under different headings, and only the
  // errors' heading says that nothing will be written.
  core::Validation warnings_only;
  warnings_only.warnings.push_back(issue("Page 3 is empty."));
  core::Validation both;
  both.errors.push_back(issue("The Dock holds at most 4 items."));
  both.warnings.push_back(issue("Page 3 is empty."));

  // Sections come in the order changes, problems, good to know, with a blank line only between two
  // of them. A section without entries leaves out its heading, except that an empty change list
  // gets a sentence of its own. When `op_error` has a value, it replaces all of this: the last
  // case passes lines, errors and warnings and expects one line.
  const struct {
    const char* name;
    std::vector<std::string> lines;
    core::Validation validation;
    std::optional<std::string> op_error;
    std::string text;
  } cases[] = {
      {"changes only",
       lines,
       {},
       std::nullopt,
       "Changes:\n  - Moves Mail to the Dock.\n  - Renames the “Work” folder.\n"},
      {"no change with a warning",
       {},
       warnings_only,
       std::nullopt,
       "These changes leave the Home Screen as it is.\n\nGood to know:\n  - Page 3 is empty.\n"},
      {"errors before warnings", lines, both, std::nullopt,
       "Changes:\n  - Moves Mail to the Dock.\n  - Renames the “Work” folder.\n"
       "\nProblems (nothing will be written until they are fixed):\n  - The Dock holds at most 4 items.\n"
       "\nGood to know:\n  - Page 3 is empty.\n"},
      {"an op error hides the rest", lines, both, "step 1 (move): There is no item x.",
       "This change cannot be made: step 1 (move): There is no item x.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::plan_report_text(c.lines, c.validation, c.op_error), c.text);
  }
}

// Names from the phone or an agent reach the terminal cleaned: no escape
// sequence, line break, reordering or hidden character gets through, in
// labels, sentences, messages, notes and step details alike.
TEST(TerminalText, HostileNamesAreCleaned) {
  for (const test_support::HostileName& c : test_support::hostile_names()) {
    SCOPED_TRACE(c.what);
    // The same name goes on the folder and on the app inside it, so a single label covers both the
    // quoted and the plain form.
    core::ItemView folder = item(core::ItemKind::folder, "folder:x", c.name);
    folder.pages.push_back({item(core::ItemKind::app, "a", c.name)});
    // The app is copied out of the folder's first page to stand beside it in the list, hence "(1)"
    // and then the shown name once more.
    EXPECT_EQ(app::item_label(std::vector<core::ItemView>{folder, folder.pages[0][0]}),
              "“" + c.shown + "” folder (1), " + c.shown);
    // Inside a sentence a name keeps the white space at its ends, which the
    // name cleaner trims; the rest holds for names without it.
    if (c.name != base::trim_white_space(c.name)) continue;
    core::Validation validation;
    // One call covers both places: the name stands at the start of the problem and in the middle
    // of the change sentence.
    validation.errors.push_back(issue(c.name + " is not installed on this device."));
    const std::vector<std::string> sentences = {"Moved " + c.name + " to the Dock"};
    EXPECT_EQ(app::plan_report_text(sentences, validation, std::nullopt),
              "Changes:\n  - Moved " + c.shown + " to the Dock\n\nProblems (nothing will be written until they are "
              "fixed):\n  - " + c.shown + " is not installed on this device.\n");
    // The fixed words before the name must survive the cleaning as they are, including the
    // underscore in the step's name.
    EXPECT_EQ(app::plan_report_text({}, {}, "step 1 (rename_folder): " + c.name),
              "This change cannot be made: step 1 (rename_folder): " + c.shown + "\n");
    // Notes are printed behind "Note: " and the advice on a line of its own, so the cleaned name
    // is expected twice.
    core::ApplyReport written;
    written.outcome = core::Outcome::verified;
    written.notes = {c.name};
    written.advice = c.name;
    EXPECT_EQ(app::write_outcome_text(false, written),
              "\nDone: the phone shows the new layout.\nNote: " + c.shown + "\n" + c.shown + "\n");
    // A failed step shows its detail in brackets, one more way for a name to reach the terminal.
    EXPECT_EQ(app::step_line(core::Step{.name = "read", .ok = false, .ms = 0, .detail = c.name}),
              "  FAIL  Read the phone (" + c.shown + ")\n");
  }
}

// Advice is set in every report made here, so the expected texts all hold an "Advice." line.
// Without a refusal argument the field stays empty, which the "refused without reason" case relies
// on.
core::ApplyReport report(core::Outcome outcome, std::optional<core::Refusal> refusal = std::nullopt) {
  core::ApplyReport r;
  r.udid = "u";
  r.kind = "apply";
  r.outcome = outcome;
  r.refusal = std::move(refusal);
  r.advice = "Advice.";
  return r;
}

TEST(WriteExitCode, OutcomesAndRefusals) {
  using core::Outcome;
  using core::Refusal;
  // The outcome alone decides the code unless it is `refused`; then the reason does. A phone that
  // could not be read or is locked gives no_device, a failed op or an invalid plan gives
  // invalid_plan, and a pending write gives unknown, the same code as an unknown outcome. Busy, an
  // incomplete list, running out of time and a missing reason all give the plain failure.
  const struct {
    const char* name;
    core::ApplyReport report;
    app::ExitCode code;
  } cases[] = {
      {"verified", report(Outcome::verified), app::ExitCode::done},
      {"no changes", report(Outcome::no_changes), app::ExitCode::done},
      {"ignored", report(Outcome::ignored_write), app::ExitCode::ignored_write},
      {"rolled back", report(Outcome::rolled_back), app::ExitCode::rolled_back},
      {"rollback failed", report(Outcome::rollback_failed), app::ExitCode::rollback_failed},
      {"unknown", report(Outcome::unknown), app::ExitCode::unknown},
      {"refused without reason", report(Outcome::refused), app::ExitCode::failure},
      {"busy", report(Outcome::refused, Refusal{Refusal::Busy{}}), app::ExitCode::failure},
      {"pending write", report(Outcome::refused, Refusal{Refusal::PendingWriteFound{}}), app::ExitCode::unknown},
      {"read failed", report(Outcome::refused, Refusal{Refusal::ReadFailed{}}), app::ExitCode::no_device},
      {"locked", report(Outcome::refused, Refusal{Refusal::DeviceLocked{}}), app::ExitCode::no_device},
      {"stale", report(Outcome::refused, Refusal{Refusal::StalePlan{}}), app::ExitCode::stale_plan},
      {"op failed", report(Outcome::refused, Refusal{Refusal::OpFailed{}}), app::ExitCode::invalid_plan},
      {"invalid plan", report(Outcome::refused, Refusal{Refusal::InvalidPlan{}}), app::ExitCode::invalid_plan},
      {"incomplete list", report(Outcome::refused, Refusal{Refusal::InstalledListIncomplete{}}),
       app::ExitCode::failure},
      {"out of time", report(Outcome::refused, Refusal{Refusal::OutOfTime{}}), app::ExitCode::failure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::write_exit_code(c.report), c.code);
  }
}

TEST(WriteOutcomeText, HeadlinesSectionsAndUndoLines) {
  core::ApplyReport verified = report(core::Outcome::verified);
  verified.backup_id = "B1";
  // Copied after the backup id is set, so it has B1 too. Its case still expects no restore
  // command, because in demo mode the note takes the place of the undo line.
  core::ApplyReport restored = verified;
  restored.kind = "restore";
  // Differences, notes, advice and backup are all present here, which fixes their order:
  // differences, then notes, then advice, then the backup line.
  core::ApplyReport rolled = report(core::Outcome::rolled_back);
  rolled.backup_id = "B2";
  rolled.landed_differences = {"Mail is on page 2."};
  rolled.notes = {"The phone was slow."};
  // An unknown result must send the person to `plinkora resolve` before it offers backup B3.
  core::ApplyReport unknown = report(core::Outcome::unknown);
  unknown.backup_id = "B3";
  // It has a backup id as well, yet no undo line may follow: the phone kept its old layout.
  core::ApplyReport ignored = report(core::Outcome::ignored_write);
  ignored.backup_id = "B4";
  core::ApplyReport invalid = report(core::Outcome::refused, core::Refusal{core::Refusal::InvalidPlan{}});
  // The optional needs a value before `->errors` may be used.
  invalid.validation = core::Validation{};
  invalid.validation->errors.push_back(issue("The Dock holds at most 4 items."));

  const std::string demo_note =
      "(Demo mode: each command starts again from the same pretend iPhone, so this change and its backup are gone "
      "when it ends. In the demo editor, `plinkora --demo`, they last until you stop it.)\n";
  const struct {
    const char* name;
    bool demo;
    core::ApplyReport report;
    std::string text;
  } cases[] = {
      {"verified apply", false, verified,
       "\nDone: the phone shows the new layout.\nAdvice.\nTo undo it: plinkora restore B1\n"},
      {"verified restore in demo mode", true, restored,
       "\nDone: the phone shows the restored layout.\nAdvice.\n" + demo_note},
      {"rolled back with differences and notes", false, rolled,
       "\nThe change did not land as planned, so the old layout was put back.\n"
       "What the phone showed instead:\n  - Mail is on page 2.\nNote: The phone was slow.\nAdvice.\n"
       "If the phone still looks wrong, the layout from before this change is backup B2: plinkora restore B2\n"},
      {"unknown", false, unknown,
       "\nThe result is unknown.\nAdvice.\nThe layout from before this change is backup B3. After `plinkora "
       "resolve`, if the phone looks wrong: plinkora restore B3\n"},
      {"ignored has no undo line", false, ignored, "\nThe phone ignored the change.\nAdvice.\n"},
      {"refused lists the rule errors", false, invalid,
       "\nNothing was written.\n  - The Dock holds at most 4 items.\nAdvice.\n"},
      {"no changes", false, report(core::Outcome::no_changes),
       "\nNothing to change: the phone already shows this layout.\nAdvice.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::write_outcome_text(c.demo, c.report), c.text);
  }
}

TEST(StepLine, StatusWordsAndDetail) {
  // Step names are turned into sentences, and the number ending "write_readback_2" becomes "(try
  // 2)". "started" gives an empty string, not an empty line. The status words are padded to the
  // same width, so "  ok    " and "  FAIL  " both take eight characters. The time does not show:
  // 40 ms appears nowhere in the expected line.
  const struct {
    const char* name;
    core::Step step;
    std::string line;
  } cases[] = {
      {"started is silent", {.name = "started", .ok = true, .ms = 0, .detail = ""}, ""},
      {"ok without detail", {.name = "read", .ok = true, .ms = 40, .detail = ""}, "  ok    Read the phone\n"},
      {"failure with detail",
       {.name = "lock", .ok = false, .ms = 1, .detail = "busy"},
       "  FAIL  Made sure nothing else is writing to this phone (busy)\n"},
      {"ok with detail",
       {.name = "write_readback_2", .ok = true, .ms = 9, .detail = "matches"},
       "  ok    Read the phone back to check (try 2) (matches)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::step_line(c.step), c.line);
  }
}

}  // namespace
