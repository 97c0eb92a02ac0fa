/*
 * Starts the system's opener as a child process and returns without waiting for it, leaving a
 * detached thread to collect its exit status.
 */
#include "app/server/browser_opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <thread>

extern char** environ;

namespace app::server {

void open_in_browser(const std::string& address) {
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return;
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // posix_spawn takes writable char pointers, so both strings are local copies that live until the
  // call returns.
  std::string program = browser_opener_program();
  std::string argument = address;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return;
  try {
    // The pid is captured by value because the thread outlives this call.
    std::thread([pid] {
      int status = 0;
      // A signal can interrupt the wait, which must then be repeated or the ended child would stay
      // a zombie.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Left for the system to reap when the program ends.
  }
}

}  // namespace app::server
