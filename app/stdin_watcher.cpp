/*
 * Ties the life of the process to its standard input through a background thread. SIGTERM must
 * already be heard by then, or it ends the process at once.
 */
#include "app/stdin_watcher.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

namespace app {

namespace {

void watch_stdin_then_terminate() {
  std::array<char, 256> buffer{};
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;  // the end, or an error, which counts the same
  }
  ::kill(::getpid(), SIGTERM);
}

}  // namespace

bool start_stdin_watcher() {
  try {
    // Detached because the read may block indefinitely; destroying a joinable thread would call
    // std::terminate.
    std::thread(watch_stdin_then_terminate).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace app
