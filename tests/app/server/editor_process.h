#pragma once
// The built `plinkora` run as the editor in a child process, and the
// independent HTTP clients (curl, Python's http.client) that talk to it.
// All traffic stays on the loopback.

#include <sys/types.h>

#include <string>
#include <vector>

namespace server_test {

struct ToolRun {
  std::string out;
  int exit_code = -1;
};

// Runs the program (looked up on PATH) to its end with standard input from
// /dev/null; standard output collected, standard error thrown away.
ToolRun run_tool(const std::vector<std::string>& argv);

// curl with the arguments, quiet, answering the response head and body
// ("-i"), or what the arguments ask for.
ToolRun curl(const std::vector<std::string>& args);

// Python 3 running `script` with the arguments in sys.argv[1:].
ToolRun python(const std::string& script, const std::vector<std::string>& args);

class EditorProcess {
public:
  // Starts `plinkora --demo --json --no-open` and the extra arguments, its
  // standard input a pipe held open by this object, and reads the start line.
  explicit EditorProcess(const std::vector<std::string>& extra = {});
  ~EditorProcess();
  EditorProcess(const EditorProcess&) = delete;
  EditorProcess& operator=(const EditorProcess&) = delete;

  const std::string& start_line() const { return start_line_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  pid_t pid() const { return pid_; }
  void signal(int number) const;
  void close_stdin();
  // Waits for the end; the exit code (or 128 + signal), with the rest of
  // standard output and all of standard error kept.
  int wait();
  const std::string& rest_of_stdout() const { return out_; }
  const std::string& stderr_text() const { return err_; }

private:
  pid_t pid_ = -1;
  int in_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::string start_line_, token_, out_, err_;
  int port_ = 0;
  int exit_code_ = -1;
};

}  // namespace server_test
