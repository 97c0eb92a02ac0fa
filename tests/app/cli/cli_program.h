#pragma once
// The built `plinkora` program run as a child process, for the command and
// program tests: with its standard input from a file (/dev/null by default)
// or from a pseudo-terminal, its output collected and its exit status.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cli_test {

struct ProgramRun {
  std::string out;
  std::string err;
  int exit_code = -1;
};

// Where the program's standard output goes: a pipe that is read, no stream
// at all, or a pipe whose reading end is closed before the program starts.
enum class Stdout { pipe, closed, reader_gone };

// Runs `plinkora` with the arguments to its end, standard input read from
// `stdin_path`.
ProgramRun run_plinkora(const std::vector<std::string>& args, const std::string& stdin_path = "/dev/null",
                        Stdout stdout_mode = Stdout::pipe);

// The conditions of a run beyond its arguments.
struct RunSetting {
  std::string stdin_path = "/dev/null";
  Stdout stdout_mode = Stdout::pipe;
  // Standard output opened for writing on this file (such as /dev/full)
  // in place of the pipe; `out` stays empty.
  std::optional<std::string> stdout_path;
  // Variables set (a value) or removed (none) for the child only.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  // The child's current folder.
  std::optional<std::filesystem::path> folder;
  // argv[0] as the child sees it; the program's path by default.
  std::optional<std::string> program_name;
  // Another copy of the program to run in place of the built one.
  std::optional<std::filesystem::path> program;
  // RLIMIT_AS for the child, so that an allocation fails.
  std::optional<std::size_t> address_space_limit;
};

ProgramRun run_plinkora(const std::vector<std::string>& args, const RunSetting& setting);

// The data folder of a run with HOME at `home` and no XDG base folders set.
inline std::filesystem::path data_folder_in(const std::filesystem::path& home) {
#ifdef __APPLE__
  return home / "Library" / "Application Support" / "Plinkora";
#else
  return home / ".local" / "share" / "plinkora";
#endif
}

// Runs `plinkora` on a pseudo-terminal (standard input, output and error
// all on it). Once the terminal has shown `prompt`, `answer` is typed. The
// output is everything the terminal showed, the typed answer's echo
// included, with the terminal's "\r\n" turned back into "\n".
ProgramRun run_plinkora_in_terminal(const std::vector<std::string>& args, const std::string& prompt,
                                    const std::string& answer);

}  // namespace cli_test
