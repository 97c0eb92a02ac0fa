// The entry point of `plinkora`: parse the command line, build the
// asynchronous runtime, run the command to its end, exit with its code.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "app/app_error.h"
#include "app/cli/cli.h"
#include "app/cli/dispatch.h"
#include "app/exit_codes.h"
#include "app/output.h"
#include "base/async.h"
#include "base/display_text.h"
#include "base/platform.h"

namespace {

// A standard stream that the parent closed would otherwise be reused by the
// next file the program opens, and a stray print would land in that file.
void open_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// A failed command as the person or program that started it sees it: its
// message on standard error, or with --json the error object on standard
// output (and nothing on standard error).
std::uint8_t present(bool json, const app::AppError& error) {
  if (json)
    app::print_json_pretty(app::to_json(error));
  else
    app::write_stderr(base::clean_line(error.message) + "\n");
  return app::exit_status(app::exit_code_for_error(error));
}

// The top-level command future. It never fails: a failed command is
// presented here and turned into its exit code.
boost::asio::awaitable<std::uint8_t> run_command(app::Cli cli, base::Runtime& runtime) {
  const bool json = cli.json;
  app::CommandResult result = co_await app::run(std::move(cli), runtime);
  if (result) co_return *result;
  co_return present(json, result.error());
}

// The servers take requests side by side and keep a worker per core; a
// one-shot command awaits one thing at a time, and one worker spares it the
// start of a thread per core.
base::Runtime::Options runtime_options(const app::Cli& cli) {
  const bool server = !cli.command || std::holds_alternative<app::command::Mcp>(*cli.command);
  return {.workers = server ? 0u : 1u};
}

// A write to the phone has its outcome's exit code, which stays the answer
// when only the report was lost; any other command whose output was lost
// has failed.
bool writes_to_phone(const app::Cli& cli) {
  return cli.command && (std::holds_alternative<app::command::Apply>(*cli.command) ||
                         std::holds_alternative<app::command::Restore>(*cli.command));
}

// Tells of output that a full disk or an I/O error swallowed; the caller
// decides the exit code.
bool output_was_lost() {
  const std::optional<std::error_code> error = app::standard_output_error();
  if (!error) return false;
  app::write_stderr("Could not write the output (" + error->message() + ").\n");
  return true;
}

int run_program(int argc, char** argv) {
  std::vector<std::string_view> args(argv, argv + argc);
  const std::string_view program = args.empty() ? std::string_view() : args.front();
  if (!args.empty()) args.erase(args.begin());
  std::expected<app::Cli, app::ParseStop> cli = app::parse_cli(args, app::program_name(program));
  if (!cli) {
    const app::ParseStop& stop = cli.error();
    if (stop.stream() == app::OutputStream::standard_output)
      app::write_stdout(stop.text);
    else
      app::write_stderr(stop.text);
    if (output_was_lost()) return app::exit_status(app::ExitCode::failure);
    return stop.exit_code();
  }

  auto runtime = base::Runtime::create(runtime_options(*cli));
  if (!runtime) {
    app::write_stderr("Could not start: " + runtime.error().message + "\n");
    return app::exit_status(app::ExitCode::failure);
  }
  const bool write = writes_to_phone(*cli);
  std::uint8_t code = (*runtime)->run(run_command(std::move(*cli), **runtime));
  // Tasks still pending are dropped with the runtime. Its blocking pool,
  // which the context and the probe borrowed, stops after the workers and
  // before the tasks go, so none of them outlives the pool it posts to.
  runtime->reset();
  if (output_was_lost() && !write) code = app::exit_status(app::ExitCode::failure);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  open_closed_standard_streams();
  base::tune_allocator();
  // A write to a closed pipe then fails with EPIPE instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);
  // Nothing is meant to throw but an allocation that fails; whatever does
  // ends the run with one line rather than an abort.
  try {
    return run_program(argc, argv);
  } catch (const std::bad_alloc&) {
    app::write_stderr("Could not finish: out of memory.\n");
  } catch (const std::exception& e) {
    app::write_stderr(std::string("Could not finish: ") + e.what() + "\n");
  } catch (...) {
    app::write_stderr("Could not finish: an unexpected error.\n");
  }
  return app::exit_status(app::ExitCode::failure);
}
