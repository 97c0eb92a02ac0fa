/*
 * Turns an argument list into a `Cli` record, or into the text and kind of an early stop.
 * `parse_cli` builds the definition tree, `Parser` walks the arguments once from left to right,
 * and `to_cli` converts the strings it collected into typed fields. Between the two stands
 * `Matches`: the chain of commands entered, and for each level a map from keys such as `--out` or
 * `<OPS>` to the values given. The chain points into the definition tree, so the tree has to
 * outlive both steps. `option_check_failure` is not part of `parse_cli`; the caller runs it on the
 * finished record.
 */
#include "app/cli/cli.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "app/cli/cli_internal.h"
#include "base/result.h"

namespace app {
namespace {

using cli_detail::CommandDef;
using cli_detail::Exclusive;
using cli_detail::HelpStyle;
using cli_detail::Matches;
using cli_detail::NamedValue;
using cli_detail::OptionDef;
using cli_detail::PositionalDef;
using cli_detail::ValueType;
using cli_detail::values_list;

std::string ticked(std::string_view text) { return "`" + std::string(text) + "`"; }

// An empty suggestion leaves the message as it is, so callers can pass on what `closest_name`
// returns without testing it.
std::string with_suggestion(std::string message, std::string_view suggestion) {
  if (!suggestion.empty()) message += " (did you mean " + ticked(suggestion) + "?)";
  return message;
}

// `from_chars` on an unsigned type takes digits and nothing else, so a sign, a leading space or
// `0x` is refused. It works on `unsigned`, wider than a port, so that 70000 is read in full and
// then refused by the range check instead of wrapping to 4464.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // `from_chars` stops at the first character it cannot use and still reports success, so `80a` is
  // caught by comparing `end` with the end of the text.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
      value > std::numeric_limits<std::uint16_t>::max())
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The reason `value` does not fit `type`, or nothing when it fits.
std::optional<std::string> value_problem(std::string_view value, ValueType type, const std::vector<NamedValue>& values,
                                         std::string_view shown_as) {
  switch (type) {
    case ValueType::port:
      if (parse_port(value)) return std::nullopt;
      return ticked(value) + " is not a valid " + ticked(shown_as) + ": give a whole number from 0 to 65535";
    case ValueType::named:
      // Names are compared exactly, case included: `ON` is refused where `on` is listed.
      if (std::ranges::any_of(values, [&](const NamedValue& v) { return v.name == value; })) return std::nullopt;
      return ticked(value) + " is not a valid " + ticked(shown_as) + "; use one of: " + values_list(values);
    case ValueType::none:
    case ValueType::text:
    case ValueType::path:
      return std::nullopt;
  }
  return std::nullopt;
}

// Serves one run: `run` moves the collected matches out at the end. The handlers return nothing to
// go on, or a `ParseStop` that ends the run at once, so the first problem from the left is the one
// reported.
class Parser {
 public:
  // Level 0 is the program itself. `path[i]` and `values[i]` describe the same command, so both
  // start with one element.
  Parser(const CommandDef& root, std::span<const std::string_view> args) : root_(root), args_(args) {
    matches_.path.push_back(&root);
    matches_.values.emplace_back();
  }

  std::expected<Matches, ParseStop> run() {
    for (next_ = 0; next_ < args_.size();) {
      // `next_` moves on before the argument is handled, so a handler that also needs the
      // following argument finds it at `next_` and consumes it by advancing once more.
      const std::string_view arg = args_[next_++];
      std::optional<ParseStop> stop;
      // After `--` everything goes to `word`, even `--json` or a second `--`. A lone `-` also
      // counts as a word, because the dash branches need something after the dash.
      if (!only_positionals_ && arg == "--")
        only_positionals_ = true;
      else if (!only_positionals_ && arg.starts_with("--"))
        stop = long_option(arg.substr(2));
      else if (!only_positionals_ && arg.size() > 1 && arg.starts_with("-"))
        stop = short_option(arg);
      else
        stop = word(arg);
      if (stop) return std::unexpected(std::move(*stop));
    }
    // Requirements are checked after the last argument, since options may follow positionals and
    // either may satisfy a rule.
    if (std::optional<ParseStop> stop = finish()) return std::unexpected(std::move(*stop));
    return std::move(matches_);
  }

 private:
  const CommandDef& current() const { return *matches_.path.back(); }
  bool at_top() const { return matches_.path.size() == 1; }

  // The usage line belongs to the deepest command entered so far, so a mistake after `plan` shows
  // the usage of `plan`.
  ParseStop usage_error(std::string_view message) const {
    return {ParseStop::Kind::usage_error, cli_detail::format_usage_error(matches_.path, message)};
  }

  ParseStop help(HelpStyle style) const {
    return {ParseStop::Kind::help, cli_detail::format_help(matches_.path, style)};
  }

  // Long options that may be given here, for suggestions.
  std::vector<std::string_view> option_names() const {
    // The names offered follow the lookup in `long_option`: every option of the root before a
    // command is named, afterwards the current command's own plus the root's global ones. Hidden
    // options work when typed but are not suggested.
    std::vector<std::string_view> names;
    auto add = [&](const CommandDef& c, bool globals_only) {
      for (const OptionDef& o : c.options)
        if (!o.hidden && (!globals_only || o.global)) names.push_back(o.name);
    };
    if (!at_top()) add(current(), false);
    add(root_, !at_top());
    // `help` and `version` are handled in `long_option` and do not stand in the definition, so
    // they are added by hand, under the same condition for `version`.
    names.push_back("help");
    if (at_top()) names.push_back("version");
    return names;
  }

  std::vector<std::string_view> command_names() const {
    std::vector<std::string_view> names;
    for (const CommandDef& c : current().commands) names.push_back(c.name);
    names.push_back("help");
    return names;
  }

  std::optional<ParseStop> long_option(std::string_view body) {
    // Splits at the first `=`, so `--note=a=b` gives the name `note` and the value `a=b`. Without
    // one, `substr` takes the whole body and there is no inline value, which differs from the
    // empty value of `--note=`.
    const std::size_t equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    const std::optional<std::string_view> inline_value =
        equals == std::string_view::npos ? std::nullopt : std::optional(body.substr(equals + 1));
    // Help stops the parse here, before `finish`, so `plan --help` works without its required
    // argument. Below the top, `version` falls through to the lookup and is refused as unknown.
    if (name == "help" || (name == "version" && at_top())) {
      if (inline_value) return usage_error(ticked("--" + std::string(name)) + " takes no value");
      return name == "help" ? help(HelpStyle::full) : version();
    }

    // `level` says which map the value goes to. The command's own options are tried first, then
    // the root's. For `read --json`, level starts at 1, `read` has no such option, the root does,
    // and level becomes 0; the switch therefore lands where `to_cli` looks, whether it was typed
    // before or after the command.
    const OptionDef* option = nullptr;
    std::size_t level = matches_.path.size() - 1;
    if (!at_top()) option = current().find_option(name);
    if (!option) {
      option = root_.find_option(name);
      level = 0;
      // Such an option exists but applies to the program alone, as `--port` in `read --port=80`,
      // so the message explains its place instead of calling it unknown. `subspan(1)` drops the
      // program's name; below the top the path has at least two elements.
      if (option && !option->global && !at_top())
        return usage_error(ticked(option->flag()) + " goes before the command name: it is for the editor, not for " +
                           ticked(cli_detail::command_path_text(std::span(matches_.path).subspan(1))));
    }
    if (!option) {
      const std::vector<std::string_view> names = option_names();
      const std::string_view close = cli_detail::closest_name(name, names);
      return usage_error(with_suggestion("unknown option " + ticked("--" + std::string(name)),
                                         close.empty() ? "" : "--" + std::string(close)));
    }
    // The key keeps its dashes, because `Reader` calls and exclusive pairs name options in that
    // form.
    const std::string key = option->flag();
    // A switch given twice is as good as once; a second value is refused
    // rather than one of them silently chosen.
    if (matches_.has(level, key) && !option->repeatable && option->type != ValueType::none)
      return usage_error(ticked(key) + " was given more than once");

    // Stays empty for a switch, but is still stored below: the entry in the map is what records
    // that the switch was given.
    std::string value;
    if (option->type == ValueType::none) {
      if (inline_value) return usage_error(ticked(key) + " takes no value");
    } else if (inline_value) {
      value = *inline_value;
    } else if (next_ < args_.size() && !(args_[next_].size() > 1 && args_[next_].starts_with("-"))) {
      // Consumes the next argument, so `run` does not go on to treat it as a command or
      // positional. Arguments with a leading dash are not taken, apart from a lone `-`; that way a
      // forgotten value does not swallow the option after it.
      value = args_[next_++];
    } else {
      std::string message = ticked(option->display()) + " needs a value";
      if (next_ < args_.size())
        message += " (for a value that begins with -, write " + key + "=" + std::string(args_[next_]) + ")";
      return usage_error(message);
    }
    if (std::optional<std::string> problem = value_problem(value, option->type, option->values, option->display()))
      return usage_error(*problem);
    matches_.values[level][key].push_back(std::move(value));
    return std::nullopt;
  }

  // Short options are not combined and take no values: anything but exactly `-h`, or `-V` at the
  // top, is an error.
  std::optional<ParseStop> short_option(std::string_view arg) {
    if (arg == "-h") return help(HelpStyle::summary);
    if (arg == "-V" && at_top()) return version();
    // A long option typed with one dash, such as -json.
    std::string_view close;
    if (arg.size() > 2) {
      const std::vector<std::string_view> names = option_names();
      // `-json` is compared as `json` and leads to the hint `--json`. The result views the
      // candidate's own text, not the local vector, so it can be used after `names` is gone.
      close = cli_detail::closest_name(arg.substr(1), names);
    }
    return usage_error(
        with_suggestion("unknown option " + ticked(arg), close.empty() ? "" : "--" + std::string(close)));
  }

  // Where a command has subcommands, a word names one of them; otherwise it fills the next
  // positional. After `--` a word is not taken as a command, so `plinkora -- read` is an
  // unexpected argument.
  std::optional<ParseStop> word(std::string_view arg) {
    const CommandDef& command = current();
    if (!command.commands.empty() && !only_positionals_) {
      if (arg == "help") return help_command();
      if (const CommandDef* sub = command.find_command(arg)) {
        // Path and values grow together to keep their indexes matched, and the count of
        // positionals starts again for the command just entered.
        matches_.path.push_back(sub);
        matches_.values.emplace_back();
        positionals_taken_ = 0;
        return std::nullopt;
      }
      const std::vector<std::string_view> names = command_names();
      return usage_error(with_suggestion("unknown command " + ticked(arg), cli_detail::closest_name(arg, names)));
    }
    // Has to come before the indexing below. With one positional defined, as in `plan a.json
    // b.json`, the second word finds the count at 1 and is refused.
    if (positionals_taken_ >= command.positionals.size()) return usage_error("unexpected argument " + ticked(arg));
    const PositionalDef& p = command.positionals[positionals_taken_++];
    if (std::optional<std::string> problem = value_problem(arg, p.type, p.values, p.key()))
      return usage_error(*problem);
    matches_.values.back()[p.key()].emplace_back(arg);
    return std::nullopt;
  }

  // `help` followed by the names of a command chain below the current one;
  // a word past the last command of the chain is refused, as an unknown
  // command is, rather than silently dropped.
  ParseStop help_command() {
    // Extends the path without adding a level of values. That mismatch does no harm because each
    // way out of this method is a `ParseStop`, so the matches are not read afterwards.
    while (next_ < args_.size()) {
      const std::string_view name = args_[next_];
      // An option or a second `help` ends the chain and is ignored with all that follows: `help
      // wifi --json` shows the page of `wifi`.
      if (name == "help" || name.starts_with("-")) break;
      if (current().commands.empty()) return usage_error("unexpected argument " + ticked(name));
      ++next_;
      const CommandDef* sub = current().find_command(name);
      if (!sub) {
        const std::vector<std::string_view> names = command_names();
        return usage_error(with_suggestion("unknown command " + ticked(name), cli_detail::closest_name(name, names)));
      }
      matches_.path.push_back(sub);
    }
    return help(HelpStyle::full);
  }

  ParseStop version() const {
    return {ParseStop::Kind::version, std::string(root_.name) + " " + std::string(root_.version) + "\n"};
  }

  std::optional<ParseStop> finish() const {
    const CommandDef& command = current();
    const std::size_t level = matches_.path.size() - 1;
    // A group named without a subcommand, such as `wifi`, prints its short help instead of a
    // message, but as a usage error, so it gets that kind's stream and exit code.
    if (command.command_required)
      return ParseStop{ParseStop::Kind::usage_error, cli_detail::format_help(matches_.path, HelpStyle::summary)};
    // At the top this name is empty, but no message uses it there: the root defines no
    // positionals, required options or exclusive pairs.
    const std::string name = ticked(cli_detail::command_path_text(std::span(matches_.path).subspan(1)));
    for (const PositionalDef& p : command.positionals)
      if (p.required && !matches_.has(level, p.key())) return usage_error(name + " needs " + ticked(p.key()));
    for (const OptionDef& o : command.options)
      if (o.required && !matches_.has(level, o.flag())) return usage_error(name + " needs " + ticked(o.display()));
    // The pair may mix kinds, since both are looked up by key. `restore` with neither half is
    // refused because its pair sets `one_needed`; with both it is refused in any case.
    for (const Exclusive& e : command.exclusive) {
      const bool first = matches_.has(level, e.first);
      const bool second = matches_.has(level, e.second);
      if (first && second)
        return usage_error(ticked(e.first) + " and " + ticked(e.second) + " cannot be used together");
      if (e.one_needed && !first && !second)
        return usage_error(name + " needs " + ticked(e.first) + " or " + ticked(e.second));
    }
    return std::nullopt;
  }

  // Root and arguments are borrowed, so both must outlive the parser.
  const CommandDef& root_;
  std::span<const std::string_view> args_;
  // Index of the first argument not yet consumed.
  std::size_t next_ = 0;
  bool only_positionals_ = false;
  // How many positionals of the current command are filled, and so the index of the next one.
  std::size_t positionals_taken_ = 0;
  Matches matches_;
};

// Reads one command's values out of the matches; a value the definition
// requires but the matches lack is reported as a usage error.
class Reader {
 public:
  // `level` is 0 for the program's own options, 1 for a command and 2 for a subcommand, the same
  // numbering as the path.
  Reader(const Matches& matches, std::size_t level) : matches_(matches), level_(level) {}

  bool flag(std::string_view key) const { return matches_.has(level_, key); }

  // Gives the last value. The parser refuses a second value for an option that is not repeatable,
  // so there is no choice to make for those.
  std::optional<std::string> text(std::string_view key) const {
    const std::vector<std::string>* v = matches_.find(level_, key);
    if (!v || v->empty()) return std::nullopt;
    return v->back();
  }

  std::optional<std::filesystem::path> path(std::string_view key) const {
    if (std::optional<std::string> t = text(key)) return std::filesystem::path(*t);
    return std::nullopt;
  }

  // Keeps the order given, for repeatable options; an absent option gives an empty list, not an
  // error.
  std::vector<std::filesystem::path> paths(std::string_view key) const {
    std::vector<std::filesystem::path> out;
    if (const std::vector<std::string>* v = matches_.find(level_, key))
      for (const std::string& t : *v) out.emplace_back(t);
    return out;
  }

  // A value that the parser has already checked to be present.
  std::expected<std::filesystem::path, std::string> required_path(std::string_view key) const {
    if (std::optional<std::filesystem::path> p = path(key)) return *p;
    return std::unexpected("missing " + ticked(key));
  }

 private:
  const Matches& matches_;
  std::size_t level_;
};

// `finish` already stops a bare `wifi`; the size check keeps `path[2]` within bounds independently
// of that. The names must match those in `build_subcommands`, and a name not tested here is
// treated as `changes`.
std::expected<command::Wifi, std::string> wifi_command(const Matches& m) {
  if (m.path.size() < 3) return std::unexpected("`wifi` needs a command");
  const std::string_view name = m.path[2]->name;
  if (name == "setup") return command::Wifi{command::Wifi::Setup{}};
  if (name == "status") return command::Wifi{command::Wifi::Status{}};
  if (name == "forget") return command::Wifi{command::Wifi::Forget{}};
  const std::optional<std::string> state = Reader(m, 2).text("<STATE>");
  if (!state) return std::unexpected("missing `<STATE>`");
  // The parser accepts just `on` and `off` for this argument, so whatever is not `on` is `off`.
  return command::Wifi{command::Wifi::Changes{*state == "on" ? WifiChangesState::on : WifiChangesState::off}};
}

// Same shape as `wifi_command`: a subcommand not tested by name is taken as `print`, so a new one
// needs its own branch before the last line.
std::expected<command::Skill, std::string> skill_command(const Matches& m) {
  if (m.path.size() < 3) return std::unexpected("`skill` needs a command");
  const Reader r(m, 2);
  const std::string_view name = m.path[2]->name;
  if (name == "install") return command::Skill{command::Skill::Install{r.paths("--dir"), r.flag("--force")}};
  if (name == "path") return command::Skill{command::Skill::Path{r.paths("--dir")}};
  return command::Skill{command::Skill::Print{r.text("<FILE>"), r.flag("--list")}};
}

// Needs at least two path elements, which `to_cli` checks before the call. The keys passed to
// `Reader` must be spelled as `flag` and `key` build them. A command defined without a branch here
// parses and then ends in the error at the bottom.
std::expected<Command, std::string> to_command(const Matches& m) {
  const std::string_view name = m.path[1]->name;
  const Reader r(m, 1);
  if (name == "devices") return command::Devices{};
  if (name == "pair") return command::Pair{};
  if (name == "wifi") return TRY(wifi_command(m));
  if (name == "read") return command::Read{r.path("--out")};
  if (name == "plan") return command::Plan{TRY(r.required_path("<OPS>")), r.path("--out")};
  if (name == "apply") return command::Apply{TRY(r.required_path("<PLAN>")), r.flag("--yes")};
  if (name == "backups") return command::Backups{};
  if (name == "restore") return command::Restore{r.text("<BACKUP_ID>"), r.flag("--latest"), r.flag("--yes")};
  if (name == "resolve") return command::Resolve{};
  if (name == "probe")
    return command::Probe{TRY(r.required_path("--out")), r.flag("--network"), r.text("--note").value_or("")};
  if (name == "mcp") return command::Mcp{r.flag("--allow-apply"), r.flag("--allow-apply-without-confirmation")};
  if (name == "skill") return TRY(skill_command(m));
  if (name == "licenses") return command::Licenses{};
  return std::unexpected("unknown command " + ticked(name));
}

std::expected<Cli, std::string> to_cli(const Matches& m) {
  // Level 0 also holds global options typed after the command, so one reader covers both
  // positions.
  const Reader top(m, 0);
  Cli cli;
  cli.demo = top.flag("--demo");
  cli.json = top.flag("--json");
  cli.device = top.text("--device");
  if (std::optional<std::string> s = top.text("--demo-scenario")) cli.demo_scenario = core::parse_demo_scenario(*s);
  if (std::optional<std::string> d = top.text("--demo-dialog")) {
    // Finds the answer by its name, so the texts of `demo_dialog_answer_name` and the values
    // listed for `--demo-dialog` must agree; a name missing here would leave the field empty
    // without an error.
    for (DemoDialogAnswer a : {DemoDialogAnswer::apply, DemoDialogAnswer::cancel, DemoDialogAnswer::unavailable})
      if (demo_dialog_answer_name(a) == *d) cli.demo_dialog = a;
  }
  cli.no_open = top.flag("--no-open");
  if (std::optional<std::string> p = top.text("--port")) cli.port = parse_port(*p);
  cli.exit_with_stdin = top.flag("--exit-with-stdin");
  if (m.path.size() > 1) cli.command = TRY(to_command(m));
  return cli;
}

}  // namespace

std::string_view demo_dialog_answer_name(DemoDialogAnswer answer) {
  switch (answer) {
    case DemoDialogAnswer::apply:
      return "apply";
    case DemoDialogAnswer::cancel:
      return "cancel";
    case DemoDialogAnswer::unavailable:
      return "unavailable";
  }
  return "unavailable";
}

std::string_view wifi_changes_state_name(WifiChangesState state) {
  return state == WifiChangesState::on ? "on" : "off";
}

// One overload for each alternative of `Command`: `std::visit` does not compile if an added
// alternative has none.
std::string command_name(const Command& c) {
  struct Namer {
    std::string operator()(const command::Devices&) const { return "devices"; }
    std::string operator()(const command::Pair&) const { return "pair"; }
    std::string operator()(const command::Wifi& w) const {
      // Indexed by the variant's position, so the order must follow the alternatives in
      // `command::Wifi`: index 2 is `Changes`, giving `wifi changes`. The list for `Skill` below
      // has the same tie to its variant.
      static constexpr std::string_view names[] = {"setup", "status", "changes", "forget"};
      return "wifi " + std::string(names[w.command.index()]);
    }
    std::string operator()(const command::Read&) const { return "read"; }
    std::string operator()(const command::Plan&) const { return "plan"; }
    std::string operator()(const command::Apply&) const { return "apply"; }
    std::string operator()(const command::Backups&) const { return "backups"; }
    std::string operator()(const command::Restore&) const { return "restore"; }
    std::string operator()(const command::Resolve&) const { return "resolve"; }
    std::string operator()(const command::Probe&) const { return "probe"; }
    std::string operator()(const command::Mcp&) const { return "mcp"; }
    std::string operator()(const command::Skill& s) const {
      static constexpr std::string_view names[] = {"install", "path", "print"};
      return "skill " + std::string(names[s.command.index()]);
    }
    std::string operator()(const command::Licenses&) const { return "licenses"; }
  };
  return std::visit(Namer{}, c);
}

OutputStream ParseStop::stream() const {
  return kind == Kind::usage_error ? OutputStream::standard_error : OutputStream::standard_output;
}

std::uint8_t ParseStop::exit_code() const { return kind == Kind::usage_error ? 2 : 0; }

// `/usr/bin/plinkora` gives `plinkora`; a path that is empty or ends in a slash gives the
// fallback. Otherwise the result views `path`, which must outlive it.
std::string_view program_name(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.empty() ? std::string_view("plinkora") : name;
}

// `root` lives to the end of the function because the matches point into it. The returned record
// owns its strings and paths, so it does not depend on `args` afterwards.
std::expected<Cli, ParseStop> parse_cli(std::span<const std::string_view> args, std::string_view program) {
  CommandDef root = cli_detail::build_cli_command();
  root.program = program;
  const Matches matches = TRY(Parser(root, args).run());
  std::expected<Cli, std::string> cli = to_cli(matches);
  if (!cli) {
    // Reported like any usage error, against a fresh definition.
    CommandDef fresh = cli_detail::build_cli_command();
    fresh.program = program;
    // A path of just the program, so the usage line under the message is the top-level one,
    // whichever command was typed.
    const CommandDef* top = &fresh;
    return std::unexpected(
        ParseStop{ParseStop::Kind::usage_error, cli_detail::format_usage_error(std::span(&top, 1), cli.error())});
  }
  return std::move(*cli);
}

std::expected<Cli, ParseStop> parse_cli(std::initializer_list<std::string_view> args, std::string_view program) {
  return parse_cli(std::span<const std::string_view>(args.begin(), args.size()), program);
}

std::optional<std::string> option_check_failure(const Cli& cli) {
  if (cli.demo_scenario && !cli.demo) return "--demo-scenario only works with --demo.";
  if (cli.demo_dialog && !cli.demo) return "--demo-dialog only works with --demo.";
  return std::nullopt;
}

namespace cli_detail {

// Null means the level does not exist or the key was not given. The pointer leads into `values`
// and holds as long as that entry does.
const std::vector<std::string>* Matches::find(std::size_t level, std::string_view key) const {
  if (level >= values.size()) return nullptr;
  const auto it = values[level].find(key);
  return it == values[level].end() ? nullptr : &it->second;
}

namespace {

// `std::tolower` is undefined for negative values other than EOF, which a plain `char` of a UTF-8
// text can have, hence the cast.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Levenshtein distance, ignoring case and counted in bytes, with one row kept instead of the whole
// table. After round `i`, `row[j]` is the distance from the first `i` characters of `a` to the
// first `j` of `b`. `red` to `read` gives 1, for the inserted `a`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten: the old `row[j]` is the diagonal neighbour of the next
      // column.
      const std::size_t above = row[j];
      const std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string_view closest_name(std::string_view typed, std::span<const std::string_view> candidates) {
  // A third of the typed length, rounded up, and held between 1 and 3: `raed` may differ by 2, so
  // it still finds `read`, while a one-letter word may differ by 1.
  const std::size_t limit = std::clamp<std::size_t>((typed.size() + 2) / 3, 1, 3);
  std::string_view best;
  // Starts one past the limit so that the strict comparison accepts a distance equal to it; of
  // equally close names the first listed wins.
  std::size_t best_distance = limit + 1;
  for (std::string_view c : candidates) {
    const std::size_t d = edit_distance(typed, c);
    if (d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  if (!best.empty()) return best;
  // A beginning that only one name has, such as "dev" for "devices".
  if (typed.size() < 2) return {};
  std::string_view only;
  for (std::string_view c : candidates) {
    if (!c.starts_with(typed)) continue;
    // A second match makes the beginning ambiguous: `re` fits `read`, `restore` and `resolve`, so
    // nothing is suggested.
    if (!only.empty()) return {};
    only = c;
  }
  return only;
}

}  // namespace cli_detail
}  // namespace app
