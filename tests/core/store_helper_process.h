#pragma once
// Runs the store helper program as a child process with pipes on its
// standard input and output, so tests can hold a lock or a marker in a
// second process and say when to let go.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace core_test {

class HelperProcess {
public:
  // Starts the helper with these arguments (after the program name).
  explicit HelperProcess(const std::vector<std::string>& args);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // The next line the helper prints, without its newline; nullopt at end of
  // output (a safety limit keeps a broken helper from hanging the tests).
  std::optional<std::string> read_line();
  void write_line(const std::string& line);
  // Closing its input tells the helper to finish.
  void close_input();
  void kill(int signal);
  // Waits for the helper to end; its exit code, or 128 + the signal.
  int wait();

private:
  pid_t pid_ = -1;
  int in_ = -1;   // the helper's standard input
  int out_ = -1;  // the helper's standard output
  std::string buffer_;
};

}  // namespace core_test
