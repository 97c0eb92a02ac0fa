#pragma once
// The command definition that the parser checks arguments against, and the
// help pages made from it. Shared by cli.cpp (parsing) and cli_help.cpp
// (the definition's texts and the help layout).

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app::cli_detail {

enum class ValueType {
  none,   // a switch
  text,   // any text, the empty text included
  path,   // a file or folder path, taken as typed
  port,   // a whole number from 0 to 65535
  named,  // one of `values`, matched exactly
};

struct NamedValue {
  std::string_view name;
  std::string_view help;  // may be empty
};

struct OptionDef {
  std::string_view name;        // without the dashes, such as "port"
  std::string_view value_name;  // such as "PORT"; empty for a switch
  ValueType type = ValueType::none;
  std::vector<NamedValue> values;
  std::string_view help;
  // May stand before or after a command name (top level only).
  bool global = false;
  // Works but is not listed by the help nor offered as a suggestion.
  bool hidden = false;
  bool repeatable = false;
  bool required = false;

  // "--port"; the key of its matches.
  std::string flag() const;
  // "--port <PORT>" or "--json".
  std::string display() const;
};

struct PositionalDef {
  std::string_view value_name;  // such as "OPS"
  ValueType type = ValueType::text;
  std::vector<NamedValue> values;
  std::string_view help;
  bool required = false;

  // "<OPS>"; the key of its matches.
  std::string key() const;
};

// Two arguments (keys such as "<BACKUP_ID>" and "--latest") that exclude
// each other; with `one_needed` one of them must be given.
struct Exclusive {
  std::string_view first;
  std::string_view second;
  bool one_needed = false;
};

struct CommandDef {
  std::string_view name;
  std::string_view about;       // shown by -h
  std::string_view long_about;  // shown by --help; empty means `about`
  std::string_view after_long_help;
  std::string_view version;  // the top level only
  // The top level only: the program as invoked, shown in usage lines and
  // errors in place of `name`; empty means `name`.
  std::string_view program;
  std::vector<OptionDef> options;
  std::vector<PositionalDef> positionals;
  std::vector<Exclusive> exclusive;
  std::vector<CommandDef> commands;
  bool command_required = false;

  const CommandDef* find_command(std::string_view command_name) const;
  const OptionDef* find_option(std::string_view option_name) const;
};

// The top level with its options, commands, version and texts.
CommandDef build_cli_command();
// Adds the thirteen commands with their own commands and arguments.
void build_subcommands(CommandDef& root);

// What a parse matched: the chain of commands from the top level down, and
// per level the values given, by key ("--port", "<OPS>"); a switch has one
// empty value per time it was given. Global options are kept at level 0.
struct Matches {
  std::vector<const CommandDef*> path;
  std::vector<std::map<std::string, std::vector<std::string>, std::less<>>> values;

  const std::vector<std::string>* find(std::size_t level, std::string_view key) const;
  bool has(std::size_t level, std::string_view key) const { return find(level, key) != nullptr; }
};

enum class HelpStyle { summary, full };

// The help page of the last command of `path` (the top level first).
std::string format_help(std::span<const CommandDef* const> path, HelpStyle style);
// "plinkora wifi changes [OPTIONS] <STATE>".
std::string usage_line(std::span<const CommandDef* const> path);
// "plinkora wifi changes", the program as invoked first.
std::string command_path_text(std::span<const CommandDef* const> path);
// A usage error: the message, the usage line and where to read more.
std::string format_usage_error(std::span<const CommandDef* const> path, std::string_view message);

// The values' names joined by ", ", such as "on, off".
std::string values_list(const std::vector<NamedValue>& values);

// The closest of `candidates` to a misspelt `typed`, or empty when none is
// close: an edit distance of about a third of its length (at least 1, at
// most 3), ignoring case, else the only candidate that it begins.
std::string_view closest_name(std::string_view typed, std::span<const std::string_view> candidates);

}  // namespace app::cli_detail
