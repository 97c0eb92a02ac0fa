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

#include "app/app_error.h"
#include "app/cli/cli.h"
#include "app/cli/dispatch.h"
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

// A failed command as the person or program that started it sees it: its
// message on standard error, or with --json the error object on standard
// output (and nothing on standard error).
std::uint8_t present(bool json, const app::AppError& error) {
  if (json)
    app::print_json_pretty(app::to_json(error));
  else
    app::write_stderr(error.message + "\n");
  return app::exit_status(app::exit_code_for_error(error));
}

// The top-level command future. It never fails: a failed command is
// presented here and turned into its exit code.
boost::asio::awaitable<std::uint8_t> run_command(app::Cli cli) {
  const bool json = cli.json;
  app::CommandResult result = co_await app::run(std::move(cli));
  if (result) co_return *result;
  co_return present(json, result.error());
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
