/*
 * Turns a parsed command line into one running command and passes back its result. The run
 * coroutine first rejects options that do not fit together, then handles the commands that need no
 * context opened here: the MCP server, skill, licenses and probe. For the rest it opens a demo or
 * a real context and hands it to the matching handler, or to the editor when no command was given.
 * The order matters: the early branches return before a context is opened, and the demo banner
 * waits until opening has succeeded.
 */
#include "app/cli/dispatch.h"

#include <utility>
#include <variant>

#include "app/app_context.h"
#include "app/demo_app.h"
#include "app/mcp/serve.h"
#include "app/cli/dispatch_internal.h"
#include "app/cli/probe_command.h"
#include "app/output.h"
#include "app/server/editor.h"
#include "base/async.h"
#include "base/result.h"

namespace app {
namespace {

constexpr std::string_view demo_banner =
    "Demo mode: a pretend iPhone with made-up data. No real phone is read or changed.\n\n";

// The commands that never list, read or write a backup; for them a demo run
// need not seed its sample.
bool looks_at_backups(const Cli& cli) {
  // No command means the editor, which counts as looking at backups. A command not named here
  // counts too, so a new one gets the sample backups in a demo unless it is added to this list.
  return !cli.command || !(std::holds_alternative<command::Read>(*cli.command) ||
                           std::holds_alternative<command::Devices>(*cli.command));
}

std::expected<AppContext, AppError> open_context(const Cli& cli, base::BlockingExecutor blocking) {
  // The scenario and the backup sample matter only in a demo; without --demo the real app is
  // opened and both are ignored.
  if (cli.demo)
    return open_demo_app(cli.demo_scenario.value_or(core::DemoScenario::normal), std::move(blocking),
                         core::system_clock(), looks_at_backups(cli) ? core::DemoBackups::sample : core::DemoBackups::none);
  return open_app(std::move(blocking));
}

mcp::McpOptions mcp_options(const Cli& cli, const command::Mcp& command) {
  mcp::McpOptions options{.demo = cli.demo,
                          .demo_scenario = cli.demo_scenario.value_or(core::DemoScenario::normal),
                          .allow_apply = command.allow_apply,
                          .allow_apply_without_confirmation = command.allow_apply_without_confirmation};
  // Without a chosen answer, demo_dialog keeps the default from McpOptions. The switch has no
  // default branch, so a new DemoDialogAnswer value needs its own case or it would be dropped
  // silently.
  if (cli.demo_dialog) {
    switch (*cli.demo_dialog) {
      case DemoDialogAnswer::apply:
        options.demo_dialog = mcp::DialogAnswer::apply;
        break;
      case DemoDialogAnswer::cancel:
        options.demo_dialog = mcp::DialogAnswer::cancel;
        break;
      case DemoDialogAnswer::unavailable:
        options.demo_dialog = mcp::DialogAnswer::unavailable;
        break;
    }
  }
  return options;
}

}  // namespace

// Takes the command line by value, so it lives in the coroutine's frame across each wait. The
// runtime is held by reference, and the caller must keep it alive until the result is there.
boost::asio::awaitable<CommandResult> run(Cli cli, base::Runtime& runtime) {
  // Runs before anything is opened or printed, so a bad combination of options has no side effects
  // from the commands below.
  if (std::optional<std::string> problem = option_check_failure(cli))
    co_return std::unexpected(AppError::bad_request(std::move(*problem)));
  // The MCP server builds its own context and never prints the demo banner:
  // its standard output carries only protocol messages.
  if (auto* c = cli.command ? std::get_if<command::Mcp>(&*cli.command) : nullptr) {
    mcp::McpOptions options = mcp_options(cli, *c);
    co_return co_await mcp::serve_mcp(std::move(options), runtime.blocking());
  }
  // Skill and licenses run without waiting and before open_context, so a failure to open the app
  // cannot stop them.
  if (auto* c = cli.command ? std::get_if<command::Skill>(&*cli.command) : nullptr) co_return run_skill(*c, cli.json);
  if (cli.command && std::holds_alternative<command::Licenses>(*cli.command)) co_return run_licenses();
  if (auto* c = cli.command ? std::get_if<command::Probe>(&*cli.command) : nullptr) {
    ProbeCommandOptions options{
        .json = cli.json, .demo = cli.demo, .device = cli.device, .host = std::nullopt, .blocking = std::nullopt};
    // A demo probe gets no executor for blocking work; a real one gets the runtime's.
    if (!cli.demo) options.blocking = runtime.blocking();
    co_return co_await run_probe_command(std::move(*c), std::move(options));
  }

  CO_TRY(AppContext context, open_context(cli, runtime.blocking()));
  // Left out with JSON, where the banner would break the document on standard output.
  if (context.demo() && !cli.json) write_stdout(demo_banner);

  // Must come before the command is taken out of the optional below, since reading an empty
  // optional there would be undefined.
  if (!cli.command) {
    server::EditorOptions editor{
        .port = cli.port, .json = cli.json, .no_open = cli.no_open, .exit_with_stdin = cli.exit_with_stdin};
    co_return co_await server::run_editor(std::move(context), std::move(editor));
  }
  // The demo flag is taken from the opened context, so the handlers agree with what was really
  // opened.
  const CommandOptions options{.json = cli.json, .demo = context.demo(), .device = cli.device};
  // The command moves into a local of the coroutine. The pointers from get_if below point into it
  // and stay valid while a handler is awaited. Each branch that moves a payload out also returns,
  // so no later test meets a moved-from value.
  Command command = std::move(*cli.command);
  if (std::holds_alternative<command::Devices>(command)) co_return co_await run_devices(context, options);
  if (auto* c = std::get_if<command::Read>(&command)) co_return co_await run_read(context, options, std::move(*c));
  if (auto* c = std::get_if<command::Plan>(&command)) co_return co_await run_plan(context, options, std::move(*c));
  if (std::holds_alternative<command::Backups>(command)) co_return co_await run_backups(context, options);
  if (auto* c = std::get_if<command::Apply>(&command)) co_return co_await run_apply(context, options, std::move(*c));
  if (auto* c = std::get_if<command::Restore>(&command))
    co_return co_await run_restore(context, options, std::move(*c));
  if (std::holds_alternative<command::Resolve>(command)) co_return co_await run_resolve(context, options);
  if (std::holds_alternative<command::Pair>(command)) co_return co_await run_pair(context, options);
  if (auto* c = std::get_if<command::Wifi>(&command)) {
    if (std::holds_alternative<command::Wifi::Setup>(c->command)) co_return co_await run_wifi_setup(context, options);
    if (std::holds_alternative<command::Wifi::Status>(c->command)) co_return co_await run_wifi_status(context, options);
    if (std::holds_alternative<command::Wifi::Forget>(c->command)) co_return co_await run_wifi_forget(context, options);
    // The on or off state becomes a bool here: WifiChangesState::on gives true, and anything else
    // is treated as turning changes off.
    if (auto* changes = std::get_if<command::Wifi::Changes>(&c->command))
      co_return co_await run_wifi_changes(context, options, changes->state == WifiChangesState::on);
  }
  // Reached when no branch above took the command, including a wifi command of an unlisted kind;
  // it ends in an error that names the command.
  co_return std::unexpected(app_error_not_available("`" + command_name(command) + "`"));
}

}  // namespace app
