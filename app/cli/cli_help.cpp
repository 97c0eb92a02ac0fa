// The command definition's texts and the layout of the help pages.

#include "app/cli/cli_internal.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "app/version.h"
#include "core/demo_scenario.h"
#include "device/wifi/key_store.h"

namespace app::cli_detail {
namespace {

constexpr std::string_view about = "Plinkora: edit your iPhone or iPad Home Screen from your computer.";
constexpr std::string_view long_about =
    "Plinkora: edit your iPhone or iPad Home Screen from your computer.\n\nWith no command, it opens the editor in "
    "your browser. Every change is checked first, backed up, read back from the phone afterwards, and undone "
    "automatically if it did not land.";
// Printed without wrapping by `format_help`, since `append_wrapped` would collapse the spaces that
// align this table. Its lines are therefore broken by hand and must stay within `page_width`.
constexpr std::string_view exit_codes_text =
    "Exit codes:\n"
    "  0  Done: the phone shows the new layout, or there was nothing to change\n"
    "  1  Something else went wrong, or you answered no (see the message)\n"
    "  2  The command was used wrongly (bad arguments, a file that cannot be read, no such\n"
    "     backup), or it needs your yes: run it in a terminal, or add --yes\n"
    "  3  The changes break Home Screen rules or cannot be made; nothing was written\n"
    "  4  The phone changed since the plan was made; read it again and redo the plan\n"
    "  5  No phone found, not trusted, locked, or not answering\n"
    "  6  The phone ignored the write (a locked phone is expected to); nothing to undo\n"
    "  7  The phone ended up wrong, so the old layout was put back and checked\n"
    "  8  The phone ended up wrong, and putting the old layout back was not confirmed\n"
    "  9  The result of a write is unknown; run `plinkora resolve` before writing again\n"
    " 10  The phone is reachable only over Wi-Fi and changes over Wi-Fi are off: plug in the\n"
    "     cable, or run `plinkora wifi changes on`. Nothing was sent\n"
    "\n"
    "Run `plinkora --demo` to try everything on a pretend iPhone.";

constexpr std::string_view yes_help = "Do not ask before writing";

// Help pages wrap at this many columns: wide enough for the exit-code
// table, narrow enough for an ordinary terminal.
constexpr std::size_t page_width = 100;
// Full help indents the text of an option under its name by this much.
constexpr std::size_t full_indent = 10;
// Texts beside names start no further right than this, so that one long
// option name does not squeeze every text of its section.
constexpr std::size_t max_text_column = 30;

// Built from the core's own list, so the accepted names, the help text and the error messages
// follow that list without a second copy here.
std::vector<NamedValue> scenario_values() {
  std::vector<NamedValue> values;
  for (core::DemoScenario s : core::demo_scenarios())
    values.push_back({core::demo_scenario_name(s), core::demo_scenario_help(s)});
  return values;
}

// Sets no `value_name`, so `display` shows the bare flag; the remaining fields keep their
// defaults.
OptionDef switch_option(std::string_view name, std::string_view help) { return {.name = name, .help = help}; }

// `value_name` is the placeholder shown after the flag, as in `--out <FILE>`; the type makes the
// parser ask for a value.
OptionDef path_option(std::string_view name, std::string_view value_name, std::string_view help) {
  return {.name = name, .value_name = value_name, .type = ValueType::path, .help = help};
}

CommandDef plain_command(std::string_view name, std::string_view help) { return {.name = name, .about = help}; }

// Texts that name the platform's key store; built once, as the command
// definitions keep views of them.
std::string_view wifi_setup_about() {
  static const std::string text =
      "With the iPhone on a USB cable and unlocked: let this computer reach it over Wi-Fi from now on. The phone "
      "already trusts this computer, so it does not ask anything; it does start accepting this computer's Wi-Fi key. "
      "The key is kept in " +
      std::string(device::wifi::key_store_name());
  return text;
}
std::string_view wifi_forget_about() {
  static const std::string text = "Delete this computer's Wi-Fi key (from " +
                                  std::string(device::wifi::key_store_name()) +
                                  ") and record for a phone. The phone cannot be told to forget this computer from "
                                  "here; the output says how to do that on the phone";
  return text;
}

// Characters on screen: UTF-8 continuation bytes take no column.
std::size_t display_width(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Appends `text` to `out`, whose last line already has `column` characters,
// breaking at spaces before `page_width`; continued lines start at `indent`.
// Line breaks in the text are kept, each new line starting at `indent`.
void append_wrapped(std::string& out, std::string_view text, std::size_t column, std::size_t indent) {
  std::size_t line_start = 0;
  bool first_line = true;
  // `<=` rather than `<` lets a text that ends in a line break produce its last, empty line. An
  // empty text passes once, adds nothing and leaves at the break below.
  while (line_start <= text.size()) {
    const std::size_t line_end = std::min(text.find('\n', line_start), text.size());
    const std::string_view line = text.substr(line_start, line_end - line_start);
    if (!first_line) {
      out += '\n';
      column = 0;
      // Empty lines get no indent, so blank lines between paragraphs carry no trailing spaces.
      if (!line.empty()) {
        out.append(indent, ' ');
        column = indent;
      }
    }
    first_line = false;
    // Starts again for each line of the text, so the first word is placed where the line begins,
    // with no space before it and no break even when it is too wide.
    bool line_has_word = false;
    std::size_t pos = 0;
    while (pos < line.size()) {
      const std::size_t word_end = std::min(line.find(' ', pos), line.size());
      const std::string_view word = line.substr(pos, word_end - pos);
      pos = word_end + 1;
      // Two spaces in a row, or one at the start of a line, give an empty word, which is skipped.
      if (word.empty()) continue;
      // The 1 is the space before the word. At column 95 a word of four characters ends exactly at
      // 100 and stays; one of five would reach 101 and moves to the next line.
      if (line_has_word && column + 1 + display_width(word) > page_width) {
        out += '\n';
        out.append(indent, ' ');
        column = indent;
      } else if (line_has_word) {
        out += ' ';
        ++column;
      }
      out += word;
      column += display_width(word);
      line_has_word = true;
    }
    if (line_end == text.size()) break;
    line_start = line_end + 1;
  }
}

bool values_have_help(const std::vector<NamedValue>& values) {
  return std::ranges::any_of(values, [](const NamedValue& v) { return !v.help.empty(); });
}

// Puts the values in brackets on the same line as the help. The argument of `wifi changes` has no
// help text, so it shows just `[values: on, off]`, without a leading space.
std::string summary_text(std::string_view help, const std::vector<NamedValue>& values) {
  std::string text(help);
  if (!values.empty()) {
    if (!text.empty()) text += ' ';
    text += "[values: " + values_list(values) + "]";
  }
  return text;
}

// Gives the values one line each as soon as one of them has a help text, and a comma-separated
// list otherwise: `on` and `off` become `Possible values: on, off`. The blank line before the list
// is kept by `append_wrapped`.
std::string full_text(std::string_view help, const std::vector<NamedValue>& values) {
  std::string text(help);
  if (values.empty()) return text;
  if (!text.empty()) text += "\n\n";
  if (!values_have_help(values)) return text + "Possible values: " + values_list(values);
  text += "Possible values:";
  for (const NamedValue& v : values) {
    text += "\n- ";
    text += v.name;
    if (!v.help.empty()) text += ": " + std::string(v.help);
  }
  return text;
}

// One row of a help page. `left` includes its own indentation, which counts towards the column
// width; `summary` is used by the short page and `full` by the long one.
struct Entry {
  std::string left;
  std::string summary;
  std::string full;
};

// A titled group of entries. The title is a view, given from literals in `page_sections`; the
// colon after it is added by `format_help`.
struct Section {
  std::string_view title;
  std::vector<Entry> entries;
  // Commands stay one line per entry in the full help too.
  bool one_line = false;
};

// Takes either the global options or the others, so calling it once with each value lists every
// visible option of the root exactly once.
void add_option_entries(std::vector<Entry>& entries, const CommandDef& command, bool globals) {
  for (const OptionDef& o : command.options) {
    if (o.hidden || o.global != globals) continue;
    // Six spaces are the width of `  -h, `, so the long names line up with `--help` in the same
    // section.
    entries.push_back({"      " + o.display(), summary_text(o.help, o.values), full_text(o.help, o.values)});
  }
}

// Collects the sections in page order: commands, arguments, options, global options. `path` must
// not be empty: its front is the root, which holds the global options, and its back is the command
// the page is about. At the top both are the same object.
std::vector<Section> page_sections(std::span<const CommandDef* const> path) {
  const CommandDef& root = *path.front();
  const CommandDef& command = *path.back();
  const bool top = path.size() == 1;
  std::vector<Section> sections;

  if (!command.commands.empty()) {
    Section s{.title = "Commands", .one_line = true};
    for (const CommandDef& c : command.commands)
      s.entries.push_back({"  " + std::string(c.name), std::string(c.about), std::string(c.about)});
    // The parser handles `help` itself, so it is not among the defined commands and is listed by
    // hand.
    const std::string help_help = "Show this help, or the help of the given command";
    s.entries.push_back({"  help", help_help, help_help});
    sections.push_back(std::move(s));
  }
  if (!command.positionals.empty()) {
    Section s{.title = "Arguments"};
    for (const PositionalDef& p : command.positionals) {
      // Angle brackets mark a required argument and square ones an optional one, as in
      // `usage_line`: `<OPS>` but `[BACKUP_ID]`.
      const std::string left =
          p.required ? "<" + std::string(p.value_name) + ">" : "[" + std::string(p.value_name) + "]";
      s.entries.push_back({"  " + left, summary_text(p.help, p.values), full_text(p.help, p.values)});
    }
    sections.push_back(std::move(s));
  }
  Section options{.title = "Options"};
  // On the top page the global options come first in the same section as the rest; below the top
  // they get a section of their own, further down.
  if (top) add_option_entries(options.entries, root, true);
  add_option_entries(options.entries, command, false);
  options.entries.push_back({"  -h, --help", "Show help (more with --help)", "Show help (a summary with -h)"});
  // `build_cli_command` sets a version on the root alone, so this line appears just where the
  // parser accepts `-V` and `--version`.
  if (!command.version.empty()) options.entries.push_back({"  -V, --version", "Show the version", "Show the version"});
  sections.push_back(std::move(options));
  if (!top) {
    Section globals{.title = "Global options"};
    add_option_entries(globals.entries, root, true);
    // The title is dropped when there is nothing to list under it.
    if (!globals.entries.empty()) sections.push_back(std::move(globals));
  }
  return sections;
}

// Name and text side by side, the texts of a section in one column; a name
// too long for that column has its text on the next line.
void append_one_line_entries(std::string& page, const std::vector<Entry>& entries, HelpStyle style) {
  std::size_t left_width = 0;
  for (const Entry& e : entries) left_width = std::max(left_width, e.left.size());
  // Two more than the widest name, at most 30. In `mcp`, `--allow-apply-without-confirmation` with
  // its indent is 40 wide, so the column would be 42 and is held at 30.
  const std::size_t column = std::min(left_width + 2, max_text_column);
  for (const Entry& e : entries) {
    const std::string& text = style == HelpStyle::summary ? e.summary : e.full;
    page += e.left;
    if (!text.empty()) {
      // Demands at least two spaces between name and text. With the column at 30, a name of 28
      // characters still has its text beside it, while one of 29 sends the text to the next line.
      if (e.left.size() + 2 > column) {
        page += '\n';
        page.append(column, ' ');
      } else {
        page.append(column - e.left.size(), ' ');
      }
      // Column and indent are equal, so wrapped lines start under the first word of the text.
      append_wrapped(page, text, column, column);
    }
    page += '\n';
  }
}

}  // namespace

// Keeps the order of the definition. The parser's error messages use it as well as the help pages,
// so a refused value is answered with the same list.
std::string values_list(const std::vector<NamedValue>& values) {
  std::string list;
  for (const NamedValue& v : values) {
    if (!list.empty()) list += ", ";
    list += v.name;
  }
  return list;
}

// Also the key under which the parser stores the option's values, so this format must agree with
// the keys in `to_cli`, `to_command` and the exclusive pairs.
std::string OptionDef::flag() const { return "--" + std::string(name); }

// For messages and help pages, not for lookups: `--port <PORT>` here, `--port` as the key.
std::string OptionDef::display() const {
  return value_name.empty() ? flag() : flag() + " <" + std::string(value_name) + ">";
}

// Angle brackets even for an optional argument, unlike on the help page, so `restore` stores its
// argument as `<BACKUP_ID>` although the usage shows `[BACKUP_ID]`.
std::string PositionalDef::key() const { return "<" + std::string(value_name) + ">"; }

// Exact match, case included; misspellings are left to `closest_name`. The pointer leads into
// `commands` and the parser keeps it in its path, so the tree must not be changed during a parse.
const CommandDef* CommandDef::find_command(std::string_view command_name) const {
  for (const CommandDef& c : commands)
    if (c.name == command_name) return &c;
  return nullptr;
}

// Expects the name without its dashes, as `long_option` cuts it. Hidden options are found too:
// `hidden` affects help and suggestions, not parsing.
const OptionDef* CommandDef::find_option(std::string_view option_name) const {
  for (const OptionDef& o : options)
    if (o.name == option_name) return &o;
  return nullptr;
}

// Builds a new tree on each call, so a caller may set `program` on its own copy without touching
// another's. The texts are views of literals, constants and function statics, not of temporary
// strings made here.
CommandDef build_cli_command() {
  CommandDef root{.name = "plinkora", .about = about, .long_about = long_about};
  // `global` lets an option stand after a command name too; the last three are for starting the
  // editor and are refused there. A name changed here must be changed in `to_cli` as well, which
  // asks for it by text.
  root.options = {
      {.name = "demo", .help = "Use a pretend iPhone with made-up data. Nothing touches a real phone", .global = true},
      {.name = "json", .help = "Print JSON for programs instead of text for people", .global = true},
      {.name = "device",
       .value_name = "UDID",
       .type = ValueType::text,
       .help = "Which iPhone or iPad, by UDID. Not needed when only one is connected",
       .global = true},
      {.name = "demo-scenario",
       .value_name = "SCENARIO",
       .type = ValueType::named,
       .values = scenario_values(),
       .help = "How the pretend phone treats writes (for testing; needs --demo)",
       .global = true,
       .hidden = true},
      {.name = "demo-dialog",
       .value_name = "ANSWER",
       .type = ValueType::named,
       .values = {{"apply", ""}, {"cancel", ""}, {"unavailable", "As if no dialog could be shown here"}},
       .help = "Answer the MCP server's confirmation dialog without showing it (for testing; needs --demo)",
       .global = true,
       .hidden = true},
      switch_option("no-open", "Do not open the browser when starting the editor"),
      {.name = "port",
       .value_name = "PORT",
       .type = ValueType::port,
       .help = "Port for the editor (default: any free port)"},
      {.name = "exit-with-stdin",
       .help = "Stop the editor (finishing any write first, as on Ctrl-C) when stdin closes. The tray app starts "
               "the editor this way, so it never outlives the app, even if the app crashes",
       .hidden = true},
  };
  build_subcommands(root);
  // Set on the root alone; it is both the text that `--version` prints and the sign for the help
  // page to list that option.
  root.version = app::version;
  root.after_long_help = exit_codes_text;
  return root;
}

// Defines each command's arguments and options, then hands them to the root. The names tie this
// function to `to_command`, `wifi_command` and `skill_command`, which choose by comparing them as
// text, so the two sides have to change together.
void build_subcommands(CommandDef& root) {
  CommandDef wifi =
      plain_command("wifi", "Use your iPhone over Wi-Fi: set it up once over USB, check, allow changes, or forget it");
  // `wifi` does nothing by itself: without a subcommand the parser stops with its summary help as
  // a usage error.
  wifi.command_required = true;
  wifi.commands = {
      plain_command("setup", wifi_setup_about()),
      plain_command("status",
                    "Which phones are set up for Wi-Fi, whether each is on this network now, and whether changes "
                    "over Wi-Fi are on"),
      plain_command("changes",
                    "Allow or stop writing changes (apply, restore) over Wi-Fi when the cable is out. Off by "
                    "default: reading over Wi-Fi works, changes over Wi-Fi are new and the cable is the tested "
                    "route. Turning them on asks you to confirm in a terminal; programs and agents cannot turn "
                    "them on"),
      plain_command("forget", wifi_forget_about()),
  };
  // Index 2 is `changes` in the list just above. A command inserted before it would receive this
  // argument instead, so the index has to follow the order.
  wifi.commands[2].positionals = {
      {.value_name = "STATE", .type = ValueType::named, .values = {{"on", ""}, {"off", ""}}, .required = true}};

  CommandDef read = plain_command("read", "Read the Home Screen and show it. Changes nothing");
  read.options = {path_option("out", "FILE", "Also save everything that was read to this file, as JSON")};

  CommandDef plan =
      plain_command("plan", "Check a list of changes against the phone and show what they would do. Writes nothing");
  plan.positionals = {{.value_name = "OPS",
                       .type = ValueType::path,
                       .help = "A JSON file with the changes: a list of ops, or an object with an \"ops\" list",
                       .required = true}};
  plan.options = {path_option("out", "FILE", "Save the checked plan here, to write it later with `plinkora apply`")};

  CommandDef apply = plain_command(
      "apply", "Write a saved plan to the phone: backup first, check afterwards, undo if it did not land");
  // Required, so `finish` refuses `apply` without a plan; the reader in `to_command` asks for it
  // as `<PLAN>`, the key made from this `value_name`.
  apply.positionals = {{.value_name = "PLAN",
                        .type = ValueType::path,
                        .help = "A plan saved by `plinkora plan --out`",
                        .required = true}};
  apply.options = {switch_option("yes", yes_help)};

  CommandDef restore = plain_command("restore", "Put a backup back on the phone, with the same checks as any change");
  // Not marked as required, because `--latest` can take its place; the pair below makes sure that
  // one of the two is given.
  restore.positionals = {{.value_name = "BACKUP_ID", .help = "Which backup (see `plinkora backups`)"}};
  restore.options = {
      switch_option("latest", "Use the newest backup: the layout from just before the last change"),
      switch_option("yes", yes_help),
  };
  // Written as keys, the form in which the parser stores them. With `one_needed`, giving neither
  // is an error as well as giving both, so exactly one remains.
  restore.exclusive = {{.first = "<BACKUP_ID>", .second = "--latest", .one_needed = true}};

  CommandDef probe =
      plain_command("probe", "Save read-only diagnostics from a real phone into a folder. Never changes the phone");
  // A required option: `finish` refuses `probe` without it, and `usage_line` writes it out as
  // `--out <DIR>` after `[OPTIONS]`.
  probe.options = {
      {.name = "out",
       .value_name = "DIR",
       .type = ValueType::path,
       .help = "Folder for the results (created if missing)",
       .required = true},
      switch_option("network", "Use the Wi-Fi connection instead of USB"),
      {.name = "note",
       .value_name = "NOTE",
       .type = ValueType::text,
       .help = "A note saved with the results, e.g. \"locked, screen off\""},
  };

  CommandDef mcp = plain_command("mcp",
                                 "Run as an MCP server on stdin/stdout, for AI agents (Claude, Codex, Gemini, "
                                 "Cursor…). Reading is always allowed; writing to the phone only with --allow-apply");
  // No exclusive pair is declared for these two, so both may be given at once; `to_command` passes
  // each on as its own field and decides nothing between them.
  mcp.options = {
      switch_option("allow-apply",
                    "Let agents write changes to the phone. You confirm every write yourself: in the agent's app "
                    "when it can ask you, otherwise in a Plinkora dialog on this computer (Cancel, or no answer within "
                    "60 seconds, means no). If neither is possible, nothing is written. Setting the environment "
                    "variable PLINKORA_ALLOW_APPLY=1 does the same"),
      switch_option("allow-apply-without-confirmation",
                    "At your own risk: let agents write changes to the phone with no confirmation from you at "
                    "all; the agent's own word is enough. Only for a fully unattended agent you trust. Each write "
                    "is still checked, backed up, read back and put back if it did not land"),
  };

  CommandDef skill =
      plain_command("skill", "Install or show the Plinkora Agent Skill, which teaches agents to use Plinkora");
  skill.command_required = true;
  CommandDef install = plain_command("install",
                                     "Install the skill to ~/.claude/skills/plinkora and ~/.agents/skills/plinkora "
                                     "(or to <DIR>/plinkora for each --dir). Never overwrites a copy you edited "
                                     "unless --force");
  // `repeatable` lifts the refusal of a second value: `--dir a --dir b` keeps both in that order,
  // and `Reader::paths` returns them all.
  install.options = {
      {.name = "dir",
       .value_name = "DIR",
       .type = ValueType::path,
       .help = "A skills folder to install into instead, e.g. .agents/skills in a project. Repeatable",
       .repeatable = true},
      switch_option("force", "Overwrite copies that were edited"),
  };
  CommandDef path = plain_command("path", "Show where the skill is installed and whether each copy is current");
  path.options = {{.name = "dir",
                   .value_name = "DIR",
                   .type = ValueType::path,
                   .help = "Skills folders to check instead of the usual two. Repeatable",
                   .repeatable = true}};
  CommandDef print = plain_command("print", "Print one of the skill's files (default SKILL.md); --list names them");
  print.positionals = {{.value_name = "FILE", .help = "A file inside the skill, e.g. references/ops.md"}};
  print.options = {switch_option("list", "List the files instead")};
  // Leaves `one_needed` unset, unlike `restore`: the help text names a default file for when
  // neither is given.
  print.exclusive = {{.first = "<FILE>", .second = "--list"}};
  // The locals are moved from here, so further settings on them must come before this line. The
  // same holds for the list of the root below.
  skill.commands = {std::move(install), std::move(path), std::move(print)};

  // This order is the order on the top help page, and it also decides which of two equally close
  // names is suggested.
  root.commands = {
      plain_command("devices", "List connected iPhones and iPads and whether they are ready"),
      plain_command("pair", "Ask your iPhone to trust this computer (it shows \"Trust This Computer?\"). USB only"),
      std::move(wifi),
      std::move(read),
      std::move(plan),
      std::move(apply),
      plain_command("backups", "List the backups taken before each change, newest first"),
      std::move(restore),
      plain_command("resolve",
                    "After a write whose result is unknown, or whose undo could not be confirmed: read the phone, "
                    "say which layout it shows, and allow writing again"),
      std::move(probe),
      std::move(mcp),
      std::move(skill),
      plain_command("licenses", "Print the licenses of the open-source components Plinkora includes"),
  };
}

// `program`, set by `parse_cli` on the root, stands in for the defined name, so a binary invoked
// as `pk` shows `pk wifi changes`. An empty path gives an empty text.
std::string command_path_text(std::span<const CommandDef* const> path) {
  std::string text;
  for (const CommandDef* c : path) {
    if (!text.empty()) text += ' ';
    text += c->program.empty() ? c->name : c->program;
  }
  return text;
}

// For `plan` this gives `plinkora plan [OPTIONS] <OPS>`. Required options are written out because
// `[OPTIONS]` would make them look optional. A group that cannot stand alone ends in `<COMMAND>`,
// while the root, which may run without one, ends in `[COMMAND]`.
std::string usage_line(std::span<const CommandDef* const> path) {
  const CommandDef& command = *path.back();
  std::string line = command_path_text(path) + " [OPTIONS]";
  for (const OptionDef& o : command.options)
    if (o.required) line += " " + o.display();
  for (const PositionalDef& p : command.positionals)
    line += p.required ? " <" + std::string(p.value_name) + ">" : " [" + std::string(p.value_name) + "]";
  if (!command.commands.empty()) line += command.command_required ? " <COMMAND>" : " [COMMAND]";
  return line;
}

// Lays out the page for the last command in `path`. The summary puts names and texts side by side;
// the full page puts each text under its name, except in one-line sections.
std::string format_help(std::span<const CommandDef* const> path, HelpStyle style) {
  const CommandDef& command = *path.back();
  std::string page;
  // Commands without a longer description use the short one on the full page too.
  const std::string_view intro =
      style == HelpStyle::full && !command.long_about.empty() ? command.long_about : command.about;
  append_wrapped(page, intro, 0, 0);
  // The first newline ends the introduction, which `append_wrapped` leaves open, and the second
  // makes the blank line.
  page += "\n\nUsage: " + usage_line(path) + "\n";

  for (const Section& s : page_sections(path)) {
    page += "\n" + std::string(s.title) + ":\n";
    if (style == HelpStyle::summary || s.one_line) {
      append_one_line_entries(page, s.entries, style);
      continue;
    }
    bool first = true;
    for (const Entry& e : s.entries) {
      // Separates entries with a blank line but puts none before the first, which follows its
      // title directly.
      if (!first) page += '\n';
      first = false;
      page += e.left + "\n";
      if (!e.full.empty()) {
        // The indent is written here because `append_wrapped` indents the lines it starts itself,
        // not the one it continues.
        page.append(full_indent, ' ');
        append_wrapped(page, e.full, full_indent, full_indent);
        page += '\n';
      }
    }
  }
  if (style == HelpStyle::full && !command.after_long_help.empty()) {
    page += '\n';
    // Added as it stands, with its own line breaks and alignment.
    page += command.after_long_help;
    page += '\n';
  }
  return page;
}

// `path` must not be empty: its first element gives the prefix, and the whole of it gives the
// usage line and the hint. An error in `plan` starts with `plinkora: ` and ends with the advice to
// run `plinkora plan --help`.
std::string format_usage_error(std::span<const CommandDef* const> path, std::string_view message) {
  // Prefixed with the program's name as invoked, as a shell tool's errors are.
  return command_path_text(path.first(1)) + ": " + std::string(message) + "\n\nUsage: " + usage_line(path) +
         "\nRun `" + command_path_text(path) + " --help` for more.\n";
}

}  // namespace app::cli_detail
