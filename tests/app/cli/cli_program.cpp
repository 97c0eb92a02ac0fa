/*
 * Starts the built program as a child process, gathers what it prints and turns its end into one
 * exit number. The overload taking a path and a mode only packs them into a RunSetting for the
 * other, which prepares arguments and environment, forks, rewires descriptors 0 to 2, executes,
 * and polls the pipes until they end. The terminal variant forks onto a pseudo-terminal and types
 * one answer when the prompt shows. Both read the output to its end before they wait for the
 * child, since a child blocked on a full pipe would never exit.
 */
#include "tests/app/cli/cli_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tests/support/child_guard.h"

extern char** environ;

namespace cli_test {
namespace {

// The pointers lead into the strings of `text`, so `text` must outlive the result and stay
// unchanged. execve finds the end of the list by the closing null.
std::vector<char*> argv_of(std::vector<std::string>& text) {
  std::vector<char*> argv;
  for (std::string& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Follows the shell's convention: a child ended by signal 9 gives 128 + 9 = 137, a plain exit with
// 2 gives 2.
int exit_code(const test_support::ChildEnd& end) { return end.signalled ? 128 + end.code : end.code; }

}  // namespace

ProgramRun run_plinkora(const std::vector<std::string>& args, const std::string& stdin_path, Stdout stdout_mode) {
  return run_plinkora(args, RunSetting{.stdin_path = stdin_path, .stdout_mode = stdout_mode});
}

ProgramRun run_plinkora(const std::vector<std::string>& args, const RunSetting& setting) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  // Everything the child needs is made before fork: between fork and exec
  // only async-signal-safe calls are allowed.
  std::vector<std::string> text = {setting.program_name.value_or(PLINKORA_PROGRAM)};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv = argv_of(text);
  std::vector<std::string> environment_text;
  // An inherited variable named in the setting is dropped here whether or not it has a new value;
  // the next loop adds back only those with one. So {"HOME", nullopt} removes HOME, and no name
  // appears twice through an override.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : setting.environment) replaced = replaced || key == name;
    if (!replaced) environment_text.push_back(entry);
  }
  for (const auto& [key, value] : setting.environment)
    if (value) environment_text.push_back(key + "=" + *value);
  std::vector<char*> envp = argv_of(environment_text);
  const std::string folder = setting.folder ? setting.folder->string() : std::string();
  const std::string program = setting.program ? setting.program->string() : std::string(PLINKORA_PROGRAM);
  const std::string stdout_path = setting.stdout_path.value_or("");

  // Closed before the child starts, so its first write already finds no
  // reader.
  if (setting.stdout_mode == Stdout::reader_gone) ::close(out[0]);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Both stream paths are opened before chdir, so relative ones count from the parent's folder,
    // while a relative program path counts from the new one.
    const int in = ::open(setting.stdin_path.c_str(), O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0) ::_exit(126);
    if (setting.stdout_path) {
      const int to = ::open(stdout_path.c_str(), O_WRONLY);
      if (to < 0 || ::dup2(to, 1) < 0) ::_exit(126);
    } else if (setting.stdout_mode == Stdout::closed) {
      ::close(1);
    } else {
      if (::dup2(out[1], 1) < 0) ::_exit(126);
    }
    if (::dup2(err[1], 2) < 0) ::_exit(126);
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
    // The limit outlasts execve, and with soft and hard limit equal an unprivileged program cannot
    // raise it again.
    if (setting.address_space_limit) {
      const rlimit limit{*setting.address_space_limit, *setting.address_space_limit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // A run cut short by a throw ends the program too.
  test_support::ChildGuard child(pid);
  ::close(out[1]);
  ::close(err[1]);

  ProgramRun run;
  std::vector<pollfd> open_ends = {{err[0], POLLIN, 0}};
  if (setting.stdout_mode != Stdout::reader_gone) open_ends.push_back({out[0], POLLIN, 0});
  // Both pipes are watched together: reading one to its end first could hang while the child waits
  // for room in the other.
  while (!open_ends.empty()) {
    if (::poll(open_ends.data(), open_ends.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (std::size_t i = 0; i < open_ends.size();) {
      if (open_ends[i].revents == 0) {
        ++i;
        continue;
      }
      char chunk[4096];
      const ssize_t n = ::read(open_ends[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        (open_ends[i].fd == out[0] ? run.out : run.err).append(chunk, static_cast<std::size_t>(n));
        ++i;
      } else if (n < 0 && errno == EINTR) {
        ++i;
      } else {
        ::close(open_ends[i].fd);
        // The next entry moves into slot i, so i stays as it is.
        open_ends.erase(open_ends.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  run.exit_code = exit_code(child.wait());
  return run;
}

ProgramRun run_plinkora_in_terminal(const std::vector<std::string>& args, const std::string& prompt,
                                    const std::string& answer) {
  std::vector<std::string> text = {PLINKORA_PROGRAM};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv = argv_of(text);

  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  test_support::ChildGuard child(pid);

  std::string shown;
  bool answered = false;
  for (;;) {
    char chunk[4096];
    const ssize_t n = ::read(terminal, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // The child's side closing reads as EIO on Linux.
    if (n <= 0) break;
    shown.append(chunk, static_cast<std::size_t>(n));
    // The search covers all text so far, so a prompt split over two reads is still found.
    if (!answered && shown.find(prompt) != std::string::npos) {
      answered = true;
      const std::string typed = answer + "\n";
      if (::write(terminal, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
        throw std::runtime_error("cannot type the answer");
    }
  }
  ::close(terminal);

  ProgramRun run;
  run.exit_code = exit_code(child.wait());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // Only a '\r' right before '\n' goes: "a\r\nb\rc" becomes "a\nb\rc".
    if (shown[i] == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n') continue;
    run.out.push_back(shown[i]);
  }
  return run;
}

}  // namespace cli_test
