/*
 * Checks how the words of a command line become either a filled-in Cli record or a ParseStop,
 * which carries the text to print, the stream and the exit code. In the table tests, parse() runs
 * the parser on the words of one row, and the outcome is compared with a whole record or an exact
 * text. Two steps that come after parsing are covered too, and both need a successful parse first:
 * option_check_failure judges combinations of options that the parser lets through, and
 * command_name turns a parsed command back into its typed name.
 */
#include "app/cli/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using app::Cli;
using app::ParseStop;
namespace command = app::command;

// The views borrow their characters from args. In a call such as parse({"--help"}) those strings
// are gone once the statement ends, so text that is read from the result later has to be owned by
// the result.
std::expected<Cli, ParseStop> parse(const std::vector<std::string>& args) {
  std::vector<std::string_view> views(args.begin(), args.end());
  return app::parse_cli(views);
}

// All other fields keep their defaults, so a row that uses this also checks that --port changes
// nothing else.
Cli on_port(std::uint16_t port) {
  Cli cli;
  cli.port = port;
  return cli;
}

// Takes the record by value, so a base such as json or none stays unchanged and can serve many
// rows.
Cli with(Cli cli, app::Command c) {
  cli.command = std::move(c);
  return cli;
}

// Each row compares the complete record, so an option that also sets a field it should leave alone
// fails just like one that sets nothing.
TEST(ParseCli, GivesTheRecord) {
  // The default record is also what an empty command line has to give: no command is set, and that
  // stands for the editor.
  const Cli none;
  Cli json;
  json.json = true;
  Cli demo_locked;
  demo_locked.demo = true;
  demo_locked.demo_scenario = core::DemoScenario::locked;
  Cli editor;
  editor.no_open = true;
  // Zero is the lowest port the parser accepts; the row with 65535 covers the highest.
  editor.port = 0;
  editor.exit_with_stdin = true;
  Cli device;
  device.device = "00008101-000A";
  Cli dialog;
  dialog.demo = true;
  dialog.demo_dialog = app::DemoDialogAnswer::unavailable;
  // The field demo stays at its default here on purpose: the parser accepts a scenario without
  // --demo, and option_check_failure reports it afterwards.
  Cli scenario_without_demo;
  scenario_without_demo.demo_scenario = core::DemoScenario::rolled_back;

  // The rows fix where words may stand. Global options such as --json and --device work before or
  // after the command, and even between wifi and status. A switch may be repeated without effect.
  // After a lone --, a word that begins with dashes is an ordinary argument, so --ops.json becomes
  // the file name. A value that begins with a dash needs the equals form, as in --note=-3 degrees.
  // Port 0080 is read as decimal 80, not as octal.
  const struct {
    const char* name;
    // The words as the shell would hand them over, without the program name. An empty list is
    // valid input.
    std::vector<std::string> args;
    // Values in the nested braces follow the member order of the command types, so reordering
    // those members changes what a row means. Restore{std::nullopt, true, true}, for example, is
    // no id, then --latest, then --yes.
    Cli cli;
  } cases[] = {
      {"no arguments: the editor", {}, none},
      {"editor options", {"--no-open", "--port", "0", "--exit-with-stdin"}, editor},
      {"port with equals", {"--port=65535"}, on_port(65535)},
      {"port with leading zeros", {"--port", "0080"}, on_port(80)},
      {"json before the command", {"--json", "read"}, with(json, command::Read{})},
      {"json after the command", {"read", "--json"}, with(json, command::Read{})},
      {"a switch given twice", {"--json", "read", "--json"}, with(json, command::Read{})},
      {"global between command and subcommand",
       {"wifi", "--json", "status"},
       with(json, command::Wifi{command::Wifi::Status{}})},
      {"device after the command", {"devices", "--device", "00008101-000A"}, with(device, command::Devices{})},
      {"device with equals", {"--device=00008101-000A", "devices"}, with(device, command::Devices{})},
      {"scenario", {"--demo", "--demo-scenario", "locked"}, demo_locked},
      {"scenario without demo passes the parser",
       {"backups", "--demo-scenario", "rolled-back"},
       with(scenario_without_demo, command::Backups{})},
      {"dialog answer", {"--demo", "--demo-dialog", "unavailable", "mcp"}, with(dialog, command::Mcp{})},
      {"pair", {"pair"}, with(none, command::Pair{})},
      {"resolve", {"resolve"}, with(none, command::Resolve{})},
      {"licenses", {"licenses"}, with(none, command::Licenses{})},
      {"wifi setup", {"wifi", "setup"}, with(none, command::Wifi{command::Wifi::Setup{}})},
      {"wifi forget", {"wifi", "forget"}, with(none, command::Wifi{command::Wifi::Forget{}})},
      {"wifi changes on",
       {"wifi", "changes", "on"},
       with(none, command::Wifi{command::Wifi::Changes{app::WifiChangesState::on}})},
      {"wifi changes off",
       {"wifi", "changes", "off"},
       with(none, command::Wifi{command::Wifi::Changes{app::WifiChangesState::off}})},
      {"read out", {"read", "--out", "layout.json"}, with(none, command::Read{"layout.json"})},
      {"read out as -", {"read", "--out", "-"}, with(none, command::Read{"-"})},
      {"plan", {"plan", "ops.json"}, with(none, command::Plan{"ops.json", std::nullopt})},
      {"plan out before the file",
       {"plan", "--out", "plan.json", "ops.json"},
       with(none, command::Plan{"ops.json", "plan.json"})},
      {"plan file after --", {"plan", "--", "--ops.json"}, with(none, command::Plan{"--ops.json", std::nullopt})},
      {"apply", {"apply", "plan.json"}, with(none, command::Apply{"plan.json", false})},
      {"apply yes", {"apply", "--yes", "plan.json"}, with(none, command::Apply{"plan.json", true})},
      {"restore by id",
       {"restore", "2026-12-01T10-00-00Z"},
       with(none, command::Restore{"2026-12-01T10-00-00Z", false, false})},
      {"restore latest", {"restore", "--latest", "--yes"}, with(none, command::Restore{std::nullopt, true, true})},
      {"probe with only out", {"probe", "--out", "diag"}, with(none, command::Probe{"diag", false, ""})},
      {"probe note and network",
       {"probe", "--note", "locked, screen off", "--network", "--out=diag"},
       with(none, command::Probe{"diag", true, "locked, screen off"})},
      {"probe empty note", {"probe", "--out", "d", "--note", ""}, with(none, command::Probe{"d", false, ""})},
      {"note that begins with a dash",
       {"probe", "--out", "d", "--note=-3 degrees"},
       with(none, command::Probe{"d", false, "-3 degrees"})},
      {"mcp", {"mcp"}, with(none, command::Mcp{false, false})},
      {"mcp both switches",
       {"mcp", "--allow-apply-without-confirmation", "--allow-apply"},
       with(none, command::Mcp{true, true})},
      {"skill install", {"skill", "install"}, with(none, command::Skill{command::Skill::Install{{}, false}})},
      {"skill install two dirs in order",
       {"skill", "install", "--dir", "b", "--force", "--dir=a"},
       with(none, command::Skill{command::Skill::Install{{"b", "a"}, true}})},
      {"skill path", {"skill", "path", "--dir", "x"}, with(none, command::Skill{command::Skill::Path{{"x"}}})},
      {"skill print alone", {"skill", "print"}, with(none, command::Skill{command::Skill::Print{std::nullopt, false}})},
      {"skill print file",
       {"skill", "print", "references/ops.md"},
       with(none, command::Skill{command::Skill::Print{"references/ops.md", false}})},
      {"skill print list",
       {"skill", "print", "--list"},
       with(none, command::Skill{command::Skill::Print{std::nullopt, true}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = parse(c.args);
    // Reading *result without a value is undefined, so this has to stop the test rather than just
    // note the failure. It ends the whole test, and the rows after the failing one do not run.
    ASSERT_TRUE(result.has_value()) << result.error().text;
    // A mismatch is reported only as false together with the row's name; the field that differs
    // has to be looked up by hand.
    EXPECT_TRUE(*result == c.cli);
  }
}

// Builds the complete text of a usage error from its three changing parts. The message "unknown
// option `--yes`" with the usage "plinkora read [OPTIONS]" and the command "plinkora read" gives a
// first line "plinkora: unknown option `--yes`", a blank line, "Usage: plinkora read [OPTIONS]"
// and "Run `plinkora read --help` for more." The views are turned into strings first because a
// string and a view cannot be joined with + in C++23.
std::string usage_error(std::string_view message, std::string_view usage, std::string_view command) {
  return "plinkora: " + std::string(message) + "\n\nUsage: " + std::string(usage) + "\nRun `" + std::string(command) +
         " --help` for more.\n";
}

// The usage line and the help hint have to name the command that was reached when the fault was
// found. In --device a read --device b the second --device comes after read, so the error points
// to plinkora read and not to the top level.
TEST(ParseCli, RefusesWrongUsage) {
  // Used for faults found before a command is recognised, and also for a word that should have
  // been a command but is not one.
  constexpr std::string_view top = "plinkora [OPTIONS] [COMMAND]";
  // Suggestions cover swapped letters (devcies), the beginning of a name (dev) and a single dash
  // (-json), but not a hidden option, even when one letter is missing. A port must consist of
  // digits within the range, so -1, +80, an empty value and 70000 all fail. Named values match
  // exactly, including case. An option that takes a value may be given once unless its command
  // allows more, as skill install does with --dir. Parsing stops at the first fault: --port x
  // --help reports the port and shows no help.
  const struct {
    const char* name;
    std::vector<std::string> args;
    // Compared character by character, so a change to any wording, usage line or list of values in
    // the parser needs the same change here.
    std::string text;
  } cases[] = {
      {"unknown command with a suggestion",
       {"reed"},
       usage_error("unknown command `reed` (did you mean `read`?)", top, "plinkora")},
      {"unknown command after json", {"--json", "nope"}, usage_error("unknown command `nope`", top, "plinkora")},
      {"transposed letters",
       {"devcies"},
       usage_error("unknown command `devcies` (did you mean `devices`?)", top, "plinkora")},
      {"the beginning of one name",
       {"dev"},
       usage_error("unknown command `dev` (did you mean `devices`?)", top, "plinkora")},
      {"unknown subcommand",
       {"wifi", "statsu"},
       usage_error("unknown command `statsu` (did you mean `status`?)", "plinkora wifi [OPTIONS] <COMMAND>",
                   "plinkora wifi")},
      {"unknown option", {"--colour"}, usage_error("unknown option `--colour`", top, "plinkora")},
      {"misspelt option of a command",
       {"restore", "--lastest"},
       usage_error("unknown option `--lastest` (did you mean `--latest`?)", "plinkora restore [OPTIONS] [BACKUP_ID]",
                   "plinkora restore")},
      {"hidden options are not suggested",
       {"--demo-scenari", "x"},
       usage_error("unknown option `--demo-scenari`", top, "plinkora")},
      {"long option with one dash",
       {"-json"},
       usage_error("unknown option `-json` (did you mean `--json`?)", top, "plinkora")},
      {"version only on the top level",
       {"read", "--version"},
       usage_error("unknown option `--version`", "plinkora read [OPTIONS]", "plinkora read")},
      {"-V only on the top level",
       {"read", "-V"},
       usage_error("unknown option `-V`", "plinkora read [OPTIONS]", "plinkora read")},
      {"port after the command",
       {"read", "--port", "8080"},
       usage_error("`--port` goes before the command name: it is for the editor, not for `read`",
                   "plinkora read [OPTIONS]", "plinkora read")},
      {"no-open after the command",
       {"wifi", "--no-open", "status"},
       usage_error("`--no-open` goes before the command name: it is for the editor, not for `wifi`",
                   "plinkora wifi [OPTIONS] <COMMAND>", "plinkora wifi")},
      {"exit-with-stdin after the command",
       {"mcp", "--exit-with-stdin"},
       usage_error("`--exit-with-stdin` goes before the command name: it is for the editor, not for `mcp`",
                   "plinkora mcp [OPTIONS]", "plinkora mcp")},
      {"port too large",
       {"--port", "70000"},
       usage_error("`70000` is not a valid `--port <PORT>`: give a whole number from 0 to 65535", top, "plinkora")},
      {"port negative",
       {"--port=-1"},
       usage_error("`-1` is not a valid `--port <PORT>`: give a whole number from 0 to 65535", top, "plinkora")},
      {"port with a sign",
       {"--port", "+80"},
       usage_error("`+80` is not a valid `--port <PORT>`: give a whole number from 0 to 65535", top, "plinkora")},
      {"port empty",
       {"--port="},
       usage_error("`` is not a valid `--port <PORT>`: give a whole number from 0 to 65535", top, "plinkora")},
      {"port without its value", {"--port"}, usage_error("`--port <PORT>` needs a value", top, "plinkora")},
      {"value that looks like an option",
       {"--device", "--json"},
       usage_error("`--device <UDID>` needs a value (for a value that begins with -, write --device=--json)", top,
                   "plinkora")},
      {"port given twice",
       {"--port", "1", "--port", "2"},
       usage_error("`--port` was given more than once", top, "plinkora")},
      {"device given before and after",
       {"--device", "a", "read", "--device", "b"},
       usage_error("`--device` was given more than once", "plinkora read [OPTIONS]", "plinkora read")},
      {"switch with a value", {"--json=yes"}, usage_error("`--json` takes no value", top, "plinkora")},
      {"scenario matched exactly",
       {"--demo", "--demo-scenario", "Locked"},
       usage_error("`Locked` is not a valid `--demo-scenario <SCENARIO>`; use one of: normal, ignored-write, "
                   "rolled-back, rollback-failed, unknown, locked",
                   top, "plinkora")},
      {"dialog answer outside its values",
       {"--demo-dialog", "yes"},
       usage_error("`yes` is not a valid `--demo-dialog <ANSWER>`; use one of: apply, cancel, unavailable", top,
                   "plinkora")},
      {"wifi changes state outside its values",
       {"wifi", "changes", "ON"},
       usage_error("`ON` is not a valid `<STATE>`; use one of: on, off", "plinkora wifi changes [OPTIONS] <STATE>",
                   "plinkora wifi changes")},
      {"wifi changes without its state",
       {"wifi", "changes"},
       usage_error("`wifi changes` needs `<STATE>`", "plinkora wifi changes [OPTIONS] <STATE>",
                   "plinkora wifi changes")},
      {"plan without its file",
       {"plan", "--out", "p.json"},
       usage_error("`plan` needs `<OPS>`", "plinkora plan [OPTIONS] <OPS>", "plinkora plan")},
      {"apply without its plan",
       {"apply", "--yes"},
       usage_error("`apply` needs `<PLAN>`", "plinkora apply [OPTIONS] <PLAN>", "plinkora apply")},
      {"probe without out",
       {"probe", "--network"},
       usage_error("`probe` needs `--out <DIR>`", "plinkora probe [OPTIONS] --out <DIR>", "plinkora probe")},
      {"restore alone",
       {"restore"},
       usage_error("`restore` needs `<BACKUP_ID>` or `--latest`", "plinkora restore [OPTIONS] [BACKUP_ID]",
                   "plinkora restore")},
      {"restore with both",
       {"restore", "abc", "--latest"},
       usage_error("`<BACKUP_ID>` and `--latest` cannot be used together", "plinkora restore [OPTIONS] [BACKUP_ID]",
                   "plinkora restore")},
      {"skill print with both",
       {"skill", "print", "--list", "SKILL.md"},
       usage_error("`<FILE>` and `--list` cannot be used together", "plinkora skill print [OPTIONS] [FILE]",
                   "plinkora skill print")},
      {"an argument too many",
       {"read", "extra"},
       usage_error("unexpected argument `extra`", "plinkora read [OPTIONS]", "plinkora read")},
      {"a second plan file",
       {"plan", "a.json", "b.json"},
       usage_error("unexpected argument `b.json`", "plinkora plan [OPTIONS] <OPS>", "plinkora plan")},
      {"repeatable only where it says so",
       {"read", "--out", "a", "--out", "b"},
       usage_error("`--out` was given more than once", "plinkora read [OPTIONS]", "plinkora read")},
      {"an option of another command",
       {"read", "--yes"},
       usage_error("unknown option `--yes`", "plinkora read [OPTIONS]", "plinkora read")},
      {"a command after --", {"--", "read"}, usage_error("unexpected argument `read`", top, "plinkora")},
      {"help of an unknown command",
       {"help", "raed"},
       usage_error("unknown command `raed` (did you mean `read`?)", top, "plinkora")},
      {"the first fault counts",
       {"--port", "x", "--help"},
       usage_error("`x` is not a valid `--port <PORT>`: give a whole number from 0 to 65535", top, "plinkora")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = parse(c.args);
    // Calling error() on a result that holds a value is undefined, so the test has to end here if
    // the parser accepted the row.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ParseStop::Kind::usage_error);
    EXPECT_EQ(result.error().stream(), app::OutputStream::standard_error);
    // Code 2 keeps wrong usage apart from code 1, which a declined apply gives.
    EXPECT_EQ(result.error().exit_code(), 2);
    EXPECT_EQ(result.error().text, c.text);
  }
}

// A group such as wifi does nothing by itself. Its short help page is shown, but as a usage error
// with code 2, so a script does not take the call for a success.
TEST(ParseCli, GroupsWithoutACommandShowTheirHelpAsAnError) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    // The words that ask for the same page openly. The expected text comes from the parser itself,
    // so no copy of the page has to be kept here.
    std::vector<std::string> help_args;
  } cases[] = {
      {"wifi", {"wifi"}, {"wifi", "-h"}},
      {"wifi with a global option", {"--json", "wifi", "--demo"}, {"wifi", "-h"}},
      {"skill", {"skill"}, {"skill", "-h"}},
  };
  // The row with --json and --demo shows that global options on either side of wifi do not count
  // as its missing command, and that they do not alter the page.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = parse(c.args);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ParseStop::Kind::usage_error);
    EXPECT_EQ(result.error().exit_code(), 2);
    const auto help = parse(c.help_args);
    ASSERT_FALSE(help.has_value());
    EXPECT_EQ(result.error().text, help.error().text);
    // Both texts above come from the same parser, so they would also match if both were the wrong
    // page. The opening words make sure that it is the page of one of the two groups.
    EXPECT_TRUE(result.error().text.starts_with("Use your iPhone over Wi-Fi") ||
                result.error().text.starts_with("Install or show the Plinkora Agent Skill"));
  }
}

// Asking for help or the version also ends the parse without a record, but it is a success: the
// exit code is 0, and the version text goes to standard output.
TEST(ParseCli, HelpAndVersionStopWithTheirText) {
  const auto full = parse({"--help"});
  const auto summary = parse({"-h"});
  const auto version = parse({"--version"});
  ASSERT_FALSE(full.has_value());
  ASSERT_FALSE(summary.has_value());
  ASSERT_FALSE(version.has_value());
  EXPECT_EQ(version.error().kind, ParseStop::Kind::version);
  // The version is written out in full, so this line has to change with every new version number.
  EXPECT_EQ(version.error().text, "plinkora 1.0.0-rc.1\n");
  EXPECT_EQ(version.error().stream(), app::OutputStream::standard_output);
  EXPECT_EQ(version.error().exit_code(), 0);
  // The long and the short form are separate pages. Without this check the rows below could not
  // tell whether -h and --help had been mixed up.
  EXPECT_NE(full.error().text, summary.error().text);

  // Each of these asks for the same page as the second.
  const struct {
    const char* name;
    std::vector<std::string> args;
    // The reference spelling of the request. The words help wifi changes, for example, have to
    // give exactly what wifi changes --help gives, which is the long page and not the short one.
    std::vector<std::string> same_as;
  } cases[] = {
      {"-V", {"-V"}, {"--version"}},
      {"version after options", {"--json", "--version"}, {"--version"}},
      {"help command", {"help"}, {"--help"}},
      {"help of a command", {"help", "read"}, {"read", "--help"}},
      {"help of a subcommand", {"help", "wifi", "changes"}, {"wifi", "changes", "--help"}},
      {"help inside a group", {"wifi", "help", "changes"}, {"wifi", "changes", "--help"}},
      {"help of a group", {"skill", "help"}, {"skill", "--help"}},
      {"help ends the parse", {"plan", "--help", "--bogus"}, {"plan", "--help"}},
      {"help before a missing argument is noticed", {"probe", "-h"}, {"probe", "-h"}},
      {"help with globals after the command", {"read", "--json", "-h"}, {"read", "-h"}},
  };
  // Help wins over whatever follows it or is still missing: plan --help --bogus never reaches the
  // unknown option, and probe -h does not complain about the absent --out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = parse(c.args);
    const auto expected = parse(c.same_as);
    ASSERT_FALSE(result.has_value());
    ASSERT_FALSE(expected.has_value());
    EXPECT_EQ(result.error().kind, expected.error().kind);
    // Equal kinds alone would also hold if both command lines failed in the same way. For the
    // probe row, whose two command lines are the same, this check and the exit code are what show
    // that help was given.
    EXPECT_NE(result.error().kind, ParseStop::Kind::usage_error);
    EXPECT_EQ(result.error().exit_code(), 0);
    EXPECT_EQ(result.error().text, expected.error().text);
  }
}

TEST(ParseCli, CommandHelpShowsItsArgumentsAndTheVisibleGlobals) {
  const auto read = parse({"read", "--help"});
  ASSERT_FALSE(read.has_value());
  const std::string& text = read.error().text;
  // The long page opens with the description, then a blank line, then the usage line.
  EXPECT_TRUE(
      text.starts_with("Read the Home Screen and show it. Changes nothing\n\nUsage: plinkora read [OPTIONS]\n"));
  // On the long page the explanation stands on its own line, indented by ten spaces, below the
  // option.
  EXPECT_NE(text.find("      --out <FILE>\n          Also save everything that was read to this file, as JSON\n"),
            std::string::npos);
  EXPECT_NE(text.find("Global options:"), std::string::npos);
  EXPECT_NE(text.find("--device <UDID>"), std::string::npos);
  // The next three must be absent for different reasons: --demo-scenario is a hidden option,
  // --port is valid only before a command name, and the exit codes are not repeated on a command's
  // page.
  EXPECT_EQ(text.find("--demo-scenario"), std::string::npos);
  EXPECT_EQ(text.find("--port"), std::string::npos);
  EXPECT_EQ(text.find("Exit codes:"), std::string::npos);

  const auto changes = parse({"wifi", "changes", "-h"});
  ASSERT_FALSE(changes.has_value());
  // The short page puts the allowed values on the same line as the argument. They are the same two
  // that the error for a wrong state lists.
  EXPECT_NE(changes.error().text.find("  <STATE>  [values: on, off]\n"), std::string::npos);
}

// Characters on screen: UTF-8 continuation bytes take no column.
std::size_t columns(std::string_view line) {
  std::size_t n = 0;
  // Continuation bytes have the top two bits 10, which the mask 0xC0 turns into 0x80; any other
  // byte adds one. The letter é is C3 A9: C3 gives C0 and counts, A9 gives 80 and does not, so the
  // result is 1. A character that a terminal draws two columns wide still counts as one.
  for (char ch : line) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return n;
}

TEST(ParseCli, EveryHelpPageIsTidy) {
  // Kept by hand: a new command or subcommand has to be added here, or its pages are not checked.
  // The empty entry stands for the top-level page.
  const std::vector<std::vector<std::string>> commands = {{},
                                                          {"devices"},
                                                          {"pair"},
                                                          {"wifi"},
                                                          {"wifi", "setup"},
                                                          {"wifi", "status"},
                                                          {"wifi", "changes"},
                                                          {"wifi", "forget"},
                                                          {"read"},
                                                          {"plan"},
                                                          {"apply"},
                                                          {"backups"},
                                                          {"restore"},
                                                          {"resolve"},
                                                          {"probe"},
                                                          {"mcp"},
                                                          {"skill"},
                                                          {"skill", "install"},
                                                          {"skill", "path"},
                                                          {"skill", "print"},
                                                          {"licenses"}};
  for (const auto& command : commands) {
    for (const char* flag : {"-h", "--help"}) {
      std::vector<std::string> args = command;
      args.push_back(flag);
      // The empty entry has no last word, and back() on an empty vector is undefined, so the
      // program name takes its place. For wifi changes the trace reads "changes --help".
      const std::string trace = (command.empty() ? std::string("plinkora") : command.back()) + " " + flag;
      SCOPED_TRACE(trace);
      const auto page = parse(args);
      ASSERT_FALSE(page.has_value());
      const std::string& text = page.error().text;
      // Together with the next two checks this asks for exactly one line break at the end and at
      // most one blank line in a row.
      EXPECT_TRUE(text.ends_with("\n"));
      EXPECT_FALSE(text.ends_with("\n\n"));
      EXPECT_EQ(text.find("\n\n\n"), std::string::npos);
      // These options do work, as the tables above show, but no page may mention them, not even
      // the top-level one.
      for (const char* hidden : {"--demo-scenario", "--demo-dialog", "--exit-with-stdin"})
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
      std::size_t start = 0;
      while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = std::string_view(text).substr(start, end - start);
        // The limit of 100 is in characters rather than bytes, so a dash or a curly quote that
        // takes three bytes uses up one column.
        EXPECT_LE(columns(line), 100u) << line;
        EXPECT_FALSE(line.ends_with(" ")) << line;
        start = end + 1;
      }
    }
  }
}

// The check runs on the finished record and not on the words, so --demo may come after the option
// that needs it, as in the row that starts with mcp.
TEST(OptionChecks, NeedDemoForTheDemoOptions) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    // No value means that the combination is fine. If both options lack --demo, only the scenario
    // is reported, even though the dialog option was typed first in that row.
    std::optional<std::string> failure;
  } cases[] = {
      {"nothing given", {}, std::nullopt},
      {"demo alone", {"--demo"}, std::nullopt},
      {"scenario with demo", {"--demo", "--demo-scenario", "locked", "devices"}, std::nullopt},
      {"dialog with demo", {"mcp", "--demo-dialog", "cancel", "--demo"}, std::nullopt},
      {"scenario without demo", {"--demo-scenario", "rolled-back"}, "--demo-scenario only works with --demo."},
      {"dialog without demo", {"--demo-dialog", "apply", "mcp"}, "--demo-dialog only works with --demo."},
      {"both without demo: the scenario first",
       {"--demo-dialog", "apply", "--demo-scenario", "locked"},
       "--demo-scenario only works with --demo."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cli = parse(c.args);
    // The parser has to accept these rows, the wrong ones included; a refusal here would mean that
    // the rule had moved into the parser.
    ASSERT_TRUE(cli.has_value()) << cli.error().text;
    // The optionals are compared as a whole, so an unexpected message fails just as a missing one
    // does.
    EXPECT_EQ(app::option_check_failure(*cli), c.failure);
  }
}

// The name consists of the command and its subcommand, without arguments or options: wifi changes
// on gives "wifi changes", and restore --latest gives "restore".
TEST(CommandName, NamesTheCommandAsTyped) {
  const struct {
    std::vector<std::string> args;
    std::string name;
  } cases[] = {
      {{"devices"}, "devices"},
      {{"wifi", "changes", "on"}, "wifi changes"},
      {{"wifi", "forget"}, "wifi forget"},
      {{"restore", "--latest"}, "restore"},
      {{"skill", "print"}, "skill print"},
      {{"skill", "install"}, "skill install"},
      {{"licenses"}, "licenses"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cli = parse(c.args);
    // Two things can be absent: the record, if parsing failed, and the command in it, if the words
    // mean the editor. The && keeps the second from being read when the first is missing, and
    // stopping here protects the dereference below.
    ASSERT_TRUE(cli.has_value() && cli->command.has_value());
    EXPECT_EQ(app::command_name(*cli->command), c.name);
  }
}

}  // namespace
