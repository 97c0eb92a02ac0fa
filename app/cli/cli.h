#pragma once
// The command line of `plinkora`: the record that a successful parse gives,
// and the parser that makes it. The parser is pure: it reads the argument
// list and answers either the record or an early stop (help, version, or a
// usage error) with the text to print, the stream it goes to and the exit
// code. Printing is left to `main`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/demo_scenario.h"

namespace app {

// The answer the MCP server's confirmation dialog gives in demo mode without
// being shown.
enum class DemoDialogAnswer { apply, cancel, unavailable };
// `wifi changes on` or `wifi changes off`.
enum class WifiChangesState { on, off };

std::string_view demo_dialog_answer_name(DemoDialogAnswer answer);
std::string_view wifi_changes_state_name(WifiChangesState state);

namespace command {

struct Devices {
  bool operator==(const Devices&) const = default;
};
struct Pair {
  bool operator==(const Pair&) const = default;
};
struct Wifi {
  struct Setup {
    bool operator==(const Setup&) const = default;
  };
  struct Status {
    bool operator==(const Status&) const = default;
  };
  struct Changes {
    WifiChangesState state = WifiChangesState::off;
    bool operator==(const Changes&) const = default;
  };
  struct Forget {
    bool operator==(const Forget&) const = default;
  };
  std::variant<Setup, Status, Changes, Forget> command;
  bool operator==(const Wifi&) const = default;
};
struct Read {
  std::optional<std::filesystem::path> out;
  bool operator==(const Read&) const = default;
};
struct Plan {
  std::filesystem::path ops;
  std::optional<std::filesystem::path> out;
  bool operator==(const Plan&) const = default;
};
struct Apply {
  std::filesystem::path plan;
  bool yes = false;
  bool operator==(const Apply&) const = default;
};
struct Backups {
  bool operator==(const Backups&) const = default;
};
struct Restore {
  // Exactly one of `backup_id` and `latest` is set after a parse.
  std::optional<std::string> backup_id;
  bool latest = false;
  bool yes = false;
  bool operator==(const Restore&) const = default;
};
struct Resolve {
  bool operator==(const Resolve&) const = default;
};
struct Probe {
  std::filesystem::path out;
  bool network = false;
  std::string note;
  bool operator==(const Probe&) const = default;
};
struct Mcp {
  bool allow_apply = false;
  bool allow_apply_without_confirmation = false;
  bool operator==(const Mcp&) const = default;
};
struct Skill {
  struct Install {
    // In the order given; empty means the two usual skills folders.
    std::vector<std::filesystem::path> dir;
    bool force = false;
    bool operator==(const Install&) const = default;
  };
  struct Path {
    std::vector<std::filesystem::path> dir;
    bool operator==(const Path&) const = default;
  };
  struct Print {
    // Not both: the parser refuses `file` together with `list`.
    std::optional<std::string> file;
    bool list = false;
    bool operator==(const Print&) const = default;
  };
  std::variant<Install, Path, Print> command;
  bool operator==(const Skill&) const = default;
};
struct Licenses {
  bool operator==(const Licenses&) const = default;
};

}  // namespace command

using Command = std::variant<command::Devices, command::Pair, command::Wifi, command::Read, command::Plan,
                             command::Apply, command::Backups, command::Restore, command::Resolve, command::Probe,
                             command::Mcp, command::Skill, command::Licenses>;

// The parsed command line. Switches that are not given are false.
struct Cli {
  bool demo = false;
  bool json = false;
  std::optional<std::string> device;
  std::optional<core::DemoScenario> demo_scenario;
  std::optional<DemoDialogAnswer> demo_dialog;
  bool no_open = false;
  std::optional<std::uint16_t> port;
  bool exit_with_stdin = false;
  // None starts the editor.
  std::optional<Command> command;
  bool operator==(const Cli&) const = default;
};

// The command as typed, such as "read" or "wifi changes".
std::string command_name(const Command& command);

enum class OutputStream { standard_output, standard_error };

// Why parsing ended without a record, and what to print.
struct ParseStop {
  enum class Kind { help, version, usage_error };
  Kind kind = Kind::usage_error;
  // Printed as it is; it ends with a newline.
  std::string text;

  // Help and version go to standard output, usage errors (a command group's
  // help among them) to standard error.
  OutputStream stream() const;
  // 0 for help and version, 2 for a usage error.
  std::uint8_t exit_code() const;
};

// The name the usage lines and usage errors show for the program: the file
// name of its path as invoked (argv[0]), or "plinkora" when there is none.
std::string_view program_name(std::string_view path);

// Parses the arguments that follow the program's path (argv[1] onwards);
// `program` is the name from program_name.
std::expected<Cli, ParseStop> parse_cli(std::span<const std::string_view> args,
                                        std::string_view program = "plinkora");
std::expected<Cli, ParseStop> parse_cli(std::initializer_list<std::string_view> args,
                                        std::string_view program = "plinkora");

// The checks of options that only work together, in order; the message of
// the first that fails, such as "--demo-scenario only works with --demo.".
// They run before any command, the editor included; a failure is a bad
// request (exit code 2).
std::optional<std::string> option_check_failure(const Cli& cli);

}  // namespace app
