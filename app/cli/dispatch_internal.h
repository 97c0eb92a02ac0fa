#pragma once
// The commands that `run` hands over to, each with the context `run` built.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/cli/cli.h"
#include "app/cli/dispatch.h"

namespace app {

// What every command reads of the global options.
struct CommandOptions {
  bool json = false;
  // The context serves the demo phone: the "--demo" hints and notes.
  bool demo = false;
  // --device: a udid, or none for the only phone connected.
  std::optional<std::string> device;
};

// The path as the commands' messages show it.
std::string path_text(const std::filesystem::path& path);

// The whole file named on the command line (a plan or a list of changes);
// the error is the bad request "Could not read <path> (<reason>)."
std::expected<std::string, AppError> read_command_file(const std::filesystem::path& path);

// The bad request "<path> is not in the expected format (<reason>)."
AppError not_in_expected_format(const std::filesystem::path& path, std::string_view reason);

boost::asio::awaitable<CommandResult> run_devices(AppContext context, CommandOptions options);
boost::asio::awaitable<CommandResult> run_read(AppContext context, CommandOptions options, command::Read read);
boost::asio::awaitable<CommandResult> run_plan(AppContext context, CommandOptions options, command::Plan plan);
boost::asio::awaitable<CommandResult> run_backups(AppContext context, CommandOptions options);

boost::asio::awaitable<CommandResult> run_apply(AppContext context, CommandOptions options, command::Apply apply);
boost::asio::awaitable<CommandResult> run_restore(AppContext context, CommandOptions options, command::Restore restore);
boost::asio::awaitable<CommandResult> run_resolve(AppContext context, CommandOptions options);
boost::asio::awaitable<CommandResult> run_pair(AppContext context, CommandOptions options);
boost::asio::awaitable<CommandResult> run_wifi_setup(AppContext context, CommandOptions options);
// `on` asks the person at the terminal first; a refusal exits 1.
boost::asio::awaitable<CommandResult> run_wifi_changes(AppContext context, CommandOptions options, bool on);
// "allow", trimmed, in any case.
bool answer_is_allow(std::string_view answer);
// The phones with Wi-Fi records, each looked for on the network.
boost::asio::awaitable<CommandResult> run_wifi_status(AppContext context, CommandOptions options);
// Deletes this Mac's key and record for one phone and turns its changes off.
boost::asio::awaitable<CommandResult> run_wifi_forget(AppContext context, CommandOptions options);

// Needs no context: the skill's documents are built in.
CommandResult run_skill(const command::Skill& skill, bool json);
// Needs no context: prints the notices file that ships with the program.
CommandResult run_licenses();

}  // namespace app
