// The entry point of `plinkora`: parse the command line, build the
// asynchronous runtime, run the command to its end, exit with its code.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.h"
#include "app/exit_codes.h"
#include "app/output.h"
#include "base/async.h"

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

// A failure of a command as the person or program that started it sees it:
// its message on standard error, or with --json the error object on
// standard output.
struct Failure {
  std::string code;
  std::string message;
  app::ExitCode exit_code;
};

std::uint8_t present(const app::Cli& cli, const Failure& failure, std::string_view text_prefix) {
  if (cli.json) {
    nlohmann::ordered_json object;
    object["error"] = failure.code;
    object["message"] = failure.message;
    app::print_json_pretty(object);
  } else {
    app::write_stderr(std::string(text_prefix) + failure.message + "\n");
  }
  return app::exit_status(failure.exit_code);
}

// The top-level command future. It never fails: a failed command is
// presented here and turned into its exit code.
boost::asio::awaitable<std::uint8_t> run_command(app::Cli cli) {
  if (std::optional<std::string> problem = app::option_check_failure(cli))
    co_return present(cli, {"bad_request", *problem, app::ExitCode::usage}, "");
  // The commands, the editor and the MCP server are not part of this build
  // yet; every one of them parses and then ends here.
  const std::string what = cli.command ? "`" + app::command_name(*cli.command) + "`" : "the editor";
  co_return present(cli, {"not_available", what + " is not available in this build yet.", app::ExitCode::failure},
                    "plinkora: ");
}

}  // namespace

int main(int argc, char** argv) {
  open_closed_standard_streams();
  // A write to a closed pipe then fails with EPIPE instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::expected<app::Cli, app::ParseStop> cli = app::parse_cli(args);
  if (!cli) {
    const app::ParseStop& stop = cli.error();
    if (stop.stream() == app::OutputStream::standard_output)
      app::write_stdout(stop.text);
    else
      app::write_stderr(stop.text);
    return stop.exit_code();
  }

  auto runtime = base::Runtime::create();
  if (!runtime) {
    app::write_stderr("Could not start: " + runtime.error().message + "\n");
    return app::exit_status(app::ExitCode::failure);
  }
  const std::uint8_t code = (*runtime)->run(run_command(std::move(*cli)));
  // Tasks still pending are dropped with the runtime.
  runtime->reset();
  return code;
}
